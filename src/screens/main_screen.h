#pragma once

#include "models/waveform_data.h"
#include "views/lyrics_editor.h"
#include "services/ass/ass_export_settings.h"
#include "screens/ass_export_screen.h"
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

#include <functional>
#include <memory>
#include <optional>

class AssExportPageState;
class AssPreviewLauncher;
class ColorPresetLibraryService;
class EscapePodService;
class QDateTime;
class SpinnerDialog;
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
    // The media file's name (after the last slash or backslash) without its
    // last extension; none without media. The suggested names build on it.
    static std::optional<QString> mediaBaseName(const std::optional<QString> &mediaPath);

    // Whether the lyrics' raw text differs from the text last opened or saved:
    // closing the window then asks first.
    bool hasUnsavedLyrics() const;

    // True while an export flow runs; a flow started meanwhile ends at once.
    bool isExportBusy() const { return _isExportBusy; }
    AssExportScreen *assExportPage() const { return _assExportPage; }

signals:
    void exportBusyChanged(bool busy);

public:
    QWidget *textModeButton() const;

    // The clock that names a saved escape pod, for tests; none restores the real one.
    static void setEscapePodClockForTesting(std::function<QDateTime()> clock);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct MainScreenTestAccess;

    void _rebuild();
    void _showPage();
    NavigationDrawer *_buildDrawer();
    PageScaffold *_buildTimingScreen();
    PageScaffold *_buildAssExportPage();
    void _toggleMode();
    QCoro::Task<> _onDestinationSelected(int index);

    void _showFilesBottomSheet();
    QCoro::Task<> _openMedia();
    QCoro::Task<> _openLrc();
    // True when the lyrics were written.
    QCoro::Task<bool> _exportLrc();
    // Whether the window may close now; otherwise asks about the unsaved
    // lyrics and closes the window itself once the answer allows it.
    bool _mayClose();
    QCoro::Task<> _askBeforeClosing();
    void _watchWindowClose();
    // The export page's actions: the subtitle file and the hard-subbed video.
    QCoro::Task<> _onExport(AssExportSettings settings);
    QCoro::Task<> _onExportVideo(AssExportSettings settings);
    // The subtitle preview over the open media; one at a time, and never
    // beside an export (they share the render-font folder).
    QCoro::Task<> _previewAss(AssExportSettings settings);
    void _setExportBusy(bool busy);
    void _showAboutDialog();
    void _showEscapePodDialog();
    // The escape pod flows report everything themselves and never fail.
    QCoro::Task<> _exportEscapePod();
    QCoro::Task<> _importEscapePod();
    void _showEscapePodProgress(const QString &message);
    void _closeEscapePodProgress();
    EscapePodService _escapePodService() const;

    // Whether a flow that resumes after a wait may still touch the screen.
    static bool isMounted(const QPointer<MainScreen> &screen);

    std::shared_ptr<FileDialogs> _fileDialogs;
    QPointer<SpinnerDialog> _escapePodProgress;
    bool _mounted = true;

    // The raw text last opened or saved, and the window whose closing asks.
    QString _savedRawText;
    QPointer<QWidget> _closeWatchedWindow;
    bool _askingToClose = false;
    bool _closeAnswered = false;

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
    std::unique_ptr<AssExportPageState> _assExportPageState;
    bool _isExportBusy = false;
    AssPreviewLauncher *_previewLauncher = nullptr;
    // Runs between writing a subtitle file and committing it (tests make it fail there).
    std::function<void()> _beforeAssCommit;

    QPointer<PageScaffold> _page;
    QPointer<NavigationDrawer> _drawer;
    QPointer<BottomSheet> _filesSheet;
    QPointer<TimelineWaveform> _timeline;
    QPointer<ToolbarArea> _toolbar;
    QPointer<LyricsEditor> _lyricsEditor;
    QPointer<AssExportScreen> _assExportPage;
    QPointer<TaggingButton> _taggingButton;
    QPointer<CircularSpinner> _spinner;
    QPointer<RoundToolButton> _filesButton;
    QPointer<RoundToolButton> _textModeButton;
    QWidget *_timelineHolder = nullptr;
};
