#pragma once

#include "views/char_cells.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class ColorPresetLibraryService;
class LyricsStateService;
class MediaPlayerService;
class QTimer;
class QTouchEvent;
struct TaggingSlot;

// The lyrics as rows of character cells, one row a line, painted in one
// piece: rubies over their characters, the sung-colour wipe while the media
// plays, slot markers under each cell and a "|" for each active colour
// preset's name. A press selects a cell, a press on a slot marker puts the
// tagging cursor there, a double click or long press on a timed cell plays
// from it.
//
// Geometry: rows are laid out once per rebuild in unscaled content units;
// one zoom factor maps them to the viewport (layout at a minimum width of
// viewport / zoom, content size × zoom, painting scaled, presses at pos /
// zoom). The queries below answer in viewport coordinates.
class KaraokeGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Layout constants, in unscaled units.
    static constexpr qreal rubyLineHeight = 14;
    static constexpr qreal charFontSize = 24;
    static constexpr qreal charLineHeight = 24 * 1.1;
    static constexpr qreal markerGap = 2;
    static constexpr qreal markerRowHeight = 8;
    static constexpr qreal cellHeight = rubyLineHeight + charLineHeight + markerGap + markerRowHeight;
    static constexpr qreal emptyRowHeight = 8;
    static constexpr QSizeF blankLineBar = QSizeF(32, 4);

    KaraokeGrid(LyricsStateService *lyricsState, MediaPlayerService *mediaPlayer, ColorPresetLibraryService *colorPresetLibrary,
                QWidget *parent = nullptr);
    ~KaraokeGrid() override;

    // The playing line (-1 for none); its row and the two next to it follow
    // the player. Setting another line rebuilds the rows.
    int currentActiveLine() const { return _currentActiveLine; }
    void setCurrentActiveLine(int lineIndex);
    qreal lyricsScale() const { return _scale; }
    // The zoom: scales the layout's extent, the picture and the hit tests.
    void setLyricsScale(qreal scale);
    // While paused (hidden behind the raw text), notifications only mark the
    // rows stale; resuming rebuilds them once.
    void setRebuildsPaused(bool paused);

    // Rebuilds every row from the document (cells, then layout) and repaints.
    void rebuild();

    // True when there are no lines to show: the hint stands in the middle.
    bool isShowingHint() const { return _showHint; }
    static QString hintText();

    // Geometry in viewport coordinates; none when the row, cell or marker is
    // not part of the current layout.
    std::optional<QRectF> rowRect(int lineIndex) const;
    // A cell by its line, node and offset inside the node.
    std::optional<QRectF> cellRect(int lineIndex, int nodeIndex, int charOffset) const;
    // Slot marker k of that cell (the bar itself; presses reach a bit further).
    std::optional<QRectF> markerRect(int lineIndex, int nodeIndex, int charOffset, int slotIndex) const;
    // The cell under the tagging cursor with that signature, and its number
    // of code points (at least 1).
    std::optional<QRectF> cursorCellRect(const QString &signature) const;
    std::optional<int> cursorCellTextLength(const QString &signature) const;
    // "line:node:slot".
    static QString cursorSignature(const TaggingSlot &slot);
    // The union of the near rows (which the player's notifications repaint);
    // empty without a playing line.
    QRect nearRowsRect() const;
    // The content's size at the current zoom.
    QSizeF contentSize() const;

    // Paints the part of the grid that falls in the rectangle (viewport
    // coordinates); the paint event's work.
    void paintContent(QPainter &painter, const QRect &exposed);

signals:
    // After every rebuild of the rows: geometry read now is current.
    void rowsRebuilt();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend struct KaraokeGridTestAccess;

    struct CellBox {
        CharCell cell;
        QRectF rect;
        qreal charWidth = 0;
        bool active = false;
        bool selected = false;
        QList<QRectF> markers;
        std::optional<QRectF> endTagDot;
    };
    enum class RowKind { gap, blankBar, cells };
    struct Row {
        int lineIndex = 0;
        RowKind kind = RowKind::gap;
        QRectF rect;
        bool isNear = false;
        QList<CellBox> cells;
    };
    struct Hit {
        int row = -1;
        int cell = -1;
        int marker = -1;
    };

    void _onPlayerChanged();
    void _onSourceChanged();
    bool _handleTouch(QTouchEvent *event);
    void _updateScrollBars();
    QPointF _contentOrigin() const;
    QRectF _toViewport(const QRectF &content) const;
    Hit _hitTest(const QPointF &viewportPos) const;
    const CellBox *_findCell(int lineIndex, int nodeIndex, int charOffset) const;
    void _pressCell(const Hit &hit);
    void _playFromCell(const CharCell &cell);
    void _cancelLongPress();
    void _keepLongPress();
    qreal _textWidth(const QFont &font, int cacheIndex, const QString &text);
    const QImage &_cursorGlow(qreal devicePixelRatio);

    void _paintRow(QPainter &painter, const Row &row, qint64 livePositionMs);
    void _paintCell(QPainter &painter, const CellBox &box, qint64 positionMs);

    QPointer<LyricsStateService> _lyricsState;
    QPointer<MediaPlayerService> _mediaPlayer;
    QPointer<ColorPresetLibraryService> _colorPresetLibrary;

    int _currentActiveLine = -1;
    qreal _scale = 1.0;
    bool _showHint = true;
    QList<Row> _rows;
    QSizeF _contentSize;
    // The player position when the rows were built (whole milliseconds):
    // rows that are not near paint with it.
    qint64 _builtPositionMs = 0;
    std::optional<int> _cursorSlotIndex;
    // Cursor signature to the cell under the cursor (row, cell) and its length.
    QHash<QString, QPair<int, int>> _activeCursorCells;
    QHash<QString, int> _activeCursorTextLengths;

    QFont _charFont;
    QFont _selectedCharFont;
    QFont _markerFont;
    QFont _rubyFont;
    QFont _hintFont;
    qreal _charBaseline = 0;
    qreal _rubyBaseline = 0;
    QHash<QString, qreal> _widthCaches[4];
    QImage _glow;

    bool _rebuildsPaused = false;
    bool _rowsStale = false;

    // Press bookkeeping for the long press.
    QTimer *_longPressTimer = nullptr;
    QPointF _pressPosition;
    std::optional<CharCell> _longPressCell;
    // One-finger touch: presses, double taps and drag scrolling.
    bool _touchDragging = false;
    bool _touchMultiple = false;
    QPointF _touchStart;
    QPoint _touchStartOffsets;
    qint64 _lastTapTime = -1;
    QPointF _lastTapPosition;
};
