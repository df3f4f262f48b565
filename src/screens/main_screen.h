#pragma once

#include "models/waveform_data.h"
#include "views/lyrics_editor.h"
#include "views/timeline_waveform.h"
#include "views/toolbar_area.h"
#include "widgets/bottom_sheet.h"
#include "widgets/circular_spinner.h"
#include "widgets/navigation_drawer.h"
#include "widgets/page_scaffold.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ColorPresetLibraryService;
class FileDialogs;
class FontLibraryService;
class SingerAvatarLibraryService;
class TaggingButton;
class LyricsStateService;
class MediaPlayerService;

// The home screen: owns the long-lived services and the pages' view state,
// shows one page at a time with the navigation drawer, and runs the file
// flows (open media, open and save lyrics) and the About dialog.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    // The smallest size at which every control of the timing page stays usable.
    static constexpr QSize minimumScreenSize{760, 600};

    explicit MainScreen(std::shared_ptr<FileDialogs> fileDialogs = nullptr, QWidget *parent = nullptr);
    ~MainScreen() override;

    MediaPlayerService *mediaPlayer() const { return _mediaPlayer; }
    LyricsStateService *lyricsState() const { return _lyricsState; }
    ColorPresetLibraryService *colorPresetLibrary() const { return _colorPresetLibrary; }
    SingerAvatarLibraryService *avatarLibrary() const { return _avatarLibrary; }
    FontLibraryService *fontLibrary() const { return _fontLibrary; }
    int selectedPageIndex() const { return _selectedPageIndex; }
    bool isTextMode() const { return _isTextMode; }
    bool isLoadingMedia() const { return _isLoadingMedia; }
    const std::optional<QString> &mediaFilePath() const { return _mediaFilePath; }
    WaveformDataPtr waveformData() const { return _waveformData; }

    NavigationDrawer *drawer() const { return _drawer; }
    PageScaffold *currentPage() const { return _page; }
    TimelineWaveform *timeline() const { return _timeline; }
    ToolbarArea *toolbar() const { return _toolbar; }
    LyricsEditor *lyricsEditor() const { return _lyricsEditor; }
    KaraokeGrid *karaokeGrid() const { return _lyricsEditor ? _lyricsEditor->grid() : nullptr; }
    TaggingButton *taggingButton() const;
    BottomSheet *filesSheet() const { return _filesSheet; }
    QWidget *filesButton() const;

    // The name offered when saving lyrics: the media file's name without its
    // last extension, or "lyrics", followed by ".txt".
    static QString suggestedLyricsFileName(const std::optional<QString> &mediaPath);
    QWidget *textModeButton() const;

private:
    friend struct MainScreenTestAccess;

    void _rebuild();
    void _showPage();
    NavigationDrawer *_buildDrawer();
    PageScaffold *_buildTimingScreen();
    PageScaffold *_buildEmptyPage(int index);
    void _toggleMode();
    QCoro::Task<> _onDestinationSelected(int index);

    void _showFilesBottomSheet();
    QCoro::Task<> _openMedia();
    QCoro::Task<> _openLrc();
    QCoro::Task<> _exportLrc();
    void _showAboutDialog();
    void _showEscapePodDialog();

    // Whether a flow that resumes after a wait may still touch the screen.
    static bool isMounted(const QPointer<MainScreen> &screen);

    std::shared_ptr<FileDialogs> _fileDialogs;
    bool _mounted = true;

    bool _isTextMode = false;
    MediaPlayerService *_mediaPlayer = nullptr;
    LyricsStateService *_lyricsState = nullptr;
    SingerAvatarLibraryService *_avatarLibrary = nullptr;
    FontLibraryService *_fontLibrary = nullptr;
    ColorPresetLibraryService *_colorPresetLibrary = nullptr;
    TimelineWaveformPageState _timelinePageState;
    LyricsEditorPageState _lyricsEditorPageState;
    ToolbarAreaPageState _toolbarPageState;
    PageStorageBucket _pageStorageBucket;
    WaveformDataPtr _waveformData;
    bool _isLoadingMedia = false;
    std::optional<QString> _mediaFilePath;
    int _selectedPageIndex = 0;

    QPointer<PageScaffold> _page;
    QPointer<NavigationDrawer> _drawer;
    QPointer<BottomSheet> _filesSheet;
    QPointer<TimelineWaveform> _timeline;
    QPointer<ToolbarArea> _toolbar;
    QPointer<LyricsEditor> _lyricsEditor;
    QPointer<TaggingButton> _taggingButton;
    QPointer<CircularSpinner> _spinner;
    QPointer<RoundToolButton> _filesButton;
    QPointer<RoundToolButton> _textModeButton;
    QWidget *_timelineHolder = nullptr;
};
