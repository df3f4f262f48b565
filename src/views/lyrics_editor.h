#pragma once

#include "views/karaoke_grid.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>

class ColorPresetLibraryService;
class LrcSyntaxController;
class LrcTextField;
class LyricDocument;
class LyricsStateService;
class MediaPlayerService;
class QPropertyAnimation;
class QScrollBar;
class QStackedLayout;
struct TaggingSlot;

// A text selection as offsets into the raw text: where it began and where
// it ends (equal when collapsed).
struct LyricsTextSelection {
    int base = 0;
    int extent = 0;
    friend bool operator==(const LyricsTextSelection &, const LyricsTextSelection &) = default;
};

// The lyrics editor's view state, kept by the main screen across page
// switches so that the editor comes back as it was.
class LyricsEditorPageState {
public:
    double standardVerticalOffset() const { return _standardVerticalOffset; }
    double standardHorizontalOffset() const { return _standardHorizontalOffset; }
    double textVerticalOffset() const { return _textVerticalOffset; }
    double lyricsScale() const { return _lyricsScale; }
    const LyricsTextSelection &textSelection() const { return _textSelection; }

private:
    friend class LyricsEditor;
    friend struct LyricsEditorTestAccess;
    double _standardVerticalOffset = 0;
    double _standardHorizontalOffset = 0;
    double _textVerticalOffset = 0;
    double _lyricsScale = 1.0;
    LyricsTextSelection _textSelection;
};

// The timing page's middle pane: the karaoke grid (following the playing
// line, or the tagging cursor while tagging; zoomed by pinch, trackpad pinch
// or Ctrl+wheel) or, in text mode, the raw text with line numbers and syntax
// colouring. The selection carries across a switch of mode.
class LyricsEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr double minLyricsScale = 0.6;
    static constexpr double maxLyricsScale = 2.0;

    LyricsEditor(bool isTextMode, LyricsStateService *lyricsState, MediaPlayerService *mediaPlayer,
                 ColorPresetLibraryService *colorPresetLibrary, LyricsEditorPageState *pageState, QWidget *parent = nullptr);
    ~LyricsEditor() override;

    bool isTextMode() const { return _isTextMode; }
    void setTextMode(bool isTextMode);
    KaraokeGrid *grid() const { return _grid; }
    LrcTextField *textField() const { return _textField; }
    int currentActiveLine() const { return _currentActiveLine; }
    double lyricsScale() const { return _lyricsScale; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend struct LyricsEditorTestAccess;

    void _onStateChanged();
    void _onPositionChanged();
    void _onTextChanged();
    void _syncGutterScroll();
    void _saveStandardVerticalOffset();
    void _saveStandardHorizontalOffset();
    void _saveLyricsScale();
    void _restoreOffsets();

    void _scrollToLine(int lineIndex, double alignment);
    void _scheduleActiveCursorReveal();
    void _revealActiveCursor();
    static QString _cursorSignature(const TaggingSlot &slot);
    void _animate(QScrollBar *bar, QPointer<QPropertyAnimation> &running, double target, int durationMs);

    // Offsets in the field's text: each line's start and length come from
    // the field, the nodes inside a line count as in the text form.
    static int _getOffsetForNode(const QString &fieldText, const LyricDocument &document, int lineIndex, int nodeIndex);
    static std::optional<std::pair<int, int>> _getNodeForOffset(const QString &fieldText, const LyricDocument &document, int offset);
    // The horizontal offset that brings the cursor's cell into view, or none
    // when it needs no scroll. Viewport left V and width W, cell edges L and R.
    static std::optional<double> _revealTarget(double viewportLeft, double viewportWidth, double cellLeft, double cellRight,
                                               int characters, double scale, double offset, double maxOffset);

    // Zoom.
    void _handleScalePointerDown(int id, const QPointF &position);
    void _handleScalePointerMove(int id, const QPointF &position);
    void _handleScalePointerEnd(int id);
    void _beginPointerScale();
    void _handlePanZoomStart(const QPointF &position);
    void _handlePanZoomUpdate(double scale);
    void _beginLyricsScale(const QPointF &focalPoint);
    void _applyLyricsScale(double requested);

    bool _isTextMode;
    QPointer<LyricsStateService> _lyricsState;
    QPointer<MediaPlayerService> _mediaPlayer;
    QPointer<ColorPresetLibraryService> _colorPresetLibrary;
    LyricsEditorPageState *_pageState;

    QStackedLayout *_stack = nullptr;
    QWidget *_gridPage = nullptr;
    KaraokeGrid *_grid = nullptr;
    LrcTextField *_textField = nullptr;
    LrcSyntaxController *_textController = nullptr;

    double _lyricsScale = 1.0;
    QList<QPair<int, QPointF>> _scalePointers;
    std::optional<double> _pinchStartDistance;
    double _pinchStartScale = 1.0;
    double _pinchStartHorizontalOffset = 0;
    double _pinchStartVerticalOffset = 0;
    QPointF _pinchFocalPoint;
    int _scaleRevision = 0;
    bool _nativeZooming = false;
    double _nativeZoomProduct = 1.0;

    int _currentActiveLine = -1;
    int _lastActiveCursorLine = -1;
    std::optional<QString> _lastActiveCursorSignature;
    QString _lastRawText;
    QList<std::optional<qint64>> _cachedLineStartTimes;

    bool _restored = false;
    bool _restoreScheduled = false;
    QPointer<QPropertyAnimation> _verticalAnimation;
    // The line and alignment the view last scrolled to, kept until the view
    // is scrolled another way, so that a resize (a toolbar strip opening)
    // keeps that line where it was put.
    std::optional<std::pair<int, double>> _followTarget;
    int _followValue = 0;
    QPointer<QPropertyAnimation> _horizontalAnimation;
};
