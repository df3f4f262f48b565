#pragma once

#include "views/toolbar_dialogs.h"

#include <QPointer>
#include <QWidget>

class ColorPresetLibraryService;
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
// (playback, tagging, offset, time shift, speed, haptic), with room for the
// editing buttons and the strips below the row.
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
    QScrollArea *scrollArea() const { return _scroll; }

    // The open dialog, if any (tests drive it).
    OffsetDialog *offsetDialog() const { return _offsetDialog; }
    SpeedDialog *speedDialog() const { return _speedDialog; }

    void _showOffsetDialog();
    void _showSpeedDialog();

private:
    RoundToolButton *_buildToolBtn(int iconKind, const QString &toolTip, void (ToolbarArea::*press)());
    void _refreshPlayer();
    void _refreshLyrics();
    void _onPlayPressed();
    void _onTaggingPressed();
    void _onTimeShiftPressed();
    void _onHapticPressed();

    QPointer<MediaPlayerService> _mediaPlayer;
    QPointer<LyricsStateService> _lyricsState;
    ColorPresetLibraryService *_colorPresetLibrary;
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
    QPointer<OffsetDialog> _offsetDialog;
    QPointer<SpeedDialog> _speedDialog;
};
