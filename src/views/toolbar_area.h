#pragma once

#include "models/color_preset_asset.h"
#include "views/preview_color_value.h"
#include "views/toolbar_dialogs.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class AnimatedHeightBox;
class ColorPresetLibraryService;
class ColorPresetValue;
class PresetSwatch;
class QLabel;
class QLineEdit;
class LyricsStateService;
class MediaPlayerService;
class PageStorageBucket;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class RoundToolButton;

// The toolbar's view state, kept by the main screen across page switches.
class ToolbarAreaPageState {
public:
    bool showColorPalette() const { return _showColorPalette; }

private:
    friend class ToolbarArea;
    bool _showColorPalette = false;
};

// The bar under the lyrics editor: one scrolling row of round tool buttons
// (playback, tagging, editing, automatic readings, offset, time shift, speed,
// haptic, colour presets) and, below it, the colour preset strip and the ruby
// reading field of the selection.
class ToolbarArea : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *scrollStorageKey = "timing-toolbar-scroll";

    ToolbarArea(MediaPlayerService *mediaPlayer, LyricsStateService *lyricsState, ColorPresetLibraryService *colorPresetLibrary,
                ToolbarAreaPageState *pageState, PageStorageBucket *storage, QWidget *parent = nullptr);

    RoundToolButton *playButton() const { return _play; }
    RoundToolButton *taggingButton() const { return _tagging; }
    RoundToolButton *offsetButton() const { return _offset; }
    RoundToolButton *timeShiftButton() const { return _timeShift; }
    RoundToolButton *speedButton() const { return _speed; }
    RoundToolButton *hapticButton() const { return _haptic; }
    RoundToolButton *addCursorButton() const { return _addCursor; }
    RoundToolButton *removeCursorButton() const { return _removeCursor; }
    RoundToolButton *mergeButton() const { return _merge; }
    RoundToolButton *splitButton() const { return _split; }
    RoundToolButton *endTagButton() const { return _endTag; }
    RoundToolButton *autoRubyButton() const { return _autoRuby; }
    RoundToolButton *colorPaletteButton() const { return _palette; }
    QScrollArea *scrollArea() const { return _scroll; }

    // The strips below the row (tests read and drive them).
    AnimatedHeightBox *colorPaletteBox() const { return _paletteBox; }
    AnimatedHeightBox *rubyEditorBox() const { return _rubyBox; }
    QLabel *colorPaletteHint() const { return _paletteHint; }
    QList<PresetSwatch *> presetSwatches() const { return _swatches; }
    QLineEdit *rubyField() const { return _rubyCtrl; }
    QLabel *rubyLabel() const { return _rubyLabel; }
    bool showRubyEditor() const { return _showRubyEditor; }
    const QList<ColorPresetAsset> &colorPresets() const { return _colorPresets; }
    // The automatic readings' view side (its dialog while a run goes on).
    ToolbarAutoRubyContext *autoRubyContext() const { return _autoRubyContext; }

    // The open dialog, if any (tests drive it).
    OffsetDialog *offsetDialog() const { return _offsetDialog; }
    SpeedDialog *speedDialog() const { return _speedDialog; }

    void _showOffsetDialog();
    void _showSpeedDialog();
    void _toggleColorPalette();
    void _applyColorPreset(const ColorPresetAsset &preset);
    static PreviewColorValue _previewColor(const ColorPresetValue &value);

private:
    RoundToolButton *_buildToolBtn(int iconKind, const QString &toolTip, void (ToolbarArea::*press)());
    void _refreshPlayer();
    void _refreshLyrics();
    void _onPlayPressed();
    void _onTaggingPressed();
    void _onTimeShiftPressed();
    void _onHapticPressed();
    void _onAddCursorPressed();
    void _onRemoveCursorPressed();
    void _onMergePressed();
    void _onSplitPressed();
    void _onEndTagPressed();
    void _onAutoRubyPressed();
    void _onStateChanged();
    void _onColorPresetsChanged();
    void _onRubySubmitted();
    QWidget *_buildRubyEditor();
    QWidget *_buildColorPalette();
    void _rebuildColorPalette();
    void _refreshPaletteState();
    // The field's text for the selected node: its reading without join markers.
    QString _selectedReading() const;
    QString _rubyLabelText() const;
    QStringList _presetNames() const;

    QPointer<MediaPlayerService> _mediaPlayer;
    QPointer<LyricsStateService> _lyricsState;
    QPointer<ColorPresetLibraryService> _colorPresetLibrary;
    ToolbarAreaPageState *_pageState;
    PageStorageBucket *_storage;

    QScrollArea *_scroll = nullptr;
    QHBoxLayout *_row = nullptr;
    RoundToolButton *_play = nullptr;
    RoundToolButton *_tagging = nullptr;
    RoundToolButton *_offset = nullptr;
    RoundToolButton *_timeShift = nullptr;
    RoundToolButton *_speed = nullptr;
    RoundToolButton *_haptic = nullptr;
    RoundToolButton *_addCursor = nullptr;
    RoundToolButton *_removeCursor = nullptr;
    RoundToolButton *_merge = nullptr;
    RoundToolButton *_split = nullptr;
    RoundToolButton *_endTag = nullptr;
    RoundToolButton *_autoRuby = nullptr;
    RoundToolButton *_palette = nullptr;

    QLineEdit *_rubyCtrl = nullptr;
    bool _showRubyEditor = false;
    QList<ColorPresetAsset> _colorPresets;
    // What the field was given by the last state change: Enter on it unchanged does nothing.
    QString _rubyShownText;
    QLabel *_rubyLabel = nullptr;
    AnimatedHeightBox *_rubyBox = nullptr;
    AnimatedHeightBox *_paletteBox = nullptr;
    QWidget *_paletteStrip = nullptr;
    QLabel *_paletteHint = nullptr;
    QScrollArea *_paletteScroll = nullptr;
    QList<PresetSwatch *> _swatches;
    ToolbarAutoRubyContext *_autoRubyContext = nullptr;
    QPointer<OffsetDialog> _offsetDialog;
    QPointer<SpeedDialog> _speedDialog;
};
