/*
 * Builds the pages of the home screen, keeps what must outlast them, and runs the file flows as
 * coroutines. _showPage replaces the page and the drawer, while the services, media path, waveform
 * and view state stay on the screen for the next page to pick up. _rebuild refreshes the current
 * page in place after a flow has changed that state. A flow that waits holds a QPointer to the
 * screen and tests isMounted on resuming, since the screen can be destroyed meanwhile. Closing
 * goes through _mayClose, which compares the lyrics with _savedRawText, the baseline set on
 * construction, loading and saving.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens/ass_export_screen.h"
#include "l10n/error_text.h"
#include "models/text_rules.h"
#include "screens/font_library_screen.h"
#include "screens/singer_avatar_library_screen.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/font_library_service.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "services/service_errors.h"
#include "services/media/waveform_extractor.h"
#include "views/about_dialog.h"
#include "views/save_changes_dialog.h"
#include "views/tagging_button.h"
#include "widgets/bottom_sheet.h"
#include "widgets/card.h"
#include "widgets/circular_spinner.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"
#include "widgets/navigation_drawer.h"
#include "widgets/page_scaffold.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

// Handed to the file dialog by _openMedia, written without a leading dot.
const QStringList mediaExtensions = {
    QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mkv"),
    QStringLiteral("avi"), QStringLiteral("aac"), QStringLiteral("opus"), QStringLiteral("webm"), QStringLiteral("ogg"),
    QStringLiteral("mov"), QStringLiteral("flv"), QStringLiteral("wmv"), QStringLiteral("ts"), QStringLiteral("m4v"),
};

// One drawer entry. Both languages are stored, and l10nText chooses between them when the drawer
// is built.
struct Destination {
    IconKind icon;
    const char16_t *ja;
    const char16_t *zh;
};

// The position in this array is the index the drawer reports: 0 to 3 are pages in _showPage, 4
// opens the About dialog. Reordering or adding a row means changing the loop in _buildDrawer, the
// switch in _showPage and the checks in _onDestinationSelected as well.
const Destination destinations[] = {
    {IconKind::Timer, u"タイムタグ編集", u"时间标签编辑"},
    {IconKind::Film, u"ASS 出力", u"ASS 导出"},
    {IconKind::PhotoLibrary, u"素材ライブラリ", u"素材库"},
    {IconKind::Font, u"フォントライブラリ", u"字体库"},
    {IconKind::Info, u"アプリ情報", u"关于应用"},
};

} // namespace

// The pointer alone is not enough: while ~MainScreen runs its body the QPointer is still set, and
// disposing a service there can resume a waiting flow. _mounted is cleared first, so such a flow
// already sees the screen as gone.
bool MainScreen::isMounted(const QPointer<MainScreen> &screen)
{
    return screen && screen->_mounted;
}

std::optional<QString> MainScreen::mediaBaseName(const std::optional<QString> &mediaPath)
{
    if (!mediaPath)
        return std::nullopt;
    // Splits at both separators whatever the platform, so "C:\songs\a.b.mp3" gives "C:", "songs"
    // and "a.b.mp3", of which the last counts.
    const QStringList parts = mediaPath->split(QRegularExpression(QStringLiteral("[/\\\\]")));
    const QString name = parts.isEmpty() ? QString() : parts.last();
    // Only the last dot cuts: "a.b.mp3" becomes "a.b", and a name without a dot stays whole. A
    // name that begins with its only dot, such as ".mp3", becomes empty.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

QString MainScreen::suggestedLyricsFileName(const std::optional<QString> &mediaPath)
{
    // The fallback applies only when there is no media path at all: "/m/song.flac" gives
    // "song.txt", no path gives "lyrics.txt".
    return mediaBaseName(mediaPath).value_or(QStringLiteral("lyrics")) + QStringLiteral(".txt");
}

// The services must exist before _showPage, because the pages are built with pointers and
// references to them. Without file dialogs from the caller the Qt ones are used.
MainScreen::MainScreen(std::shared_ptr<FileDialogs> fileDialogs, QWidget *parent)
    : QWidget(parent), _fileDialogs(fileDialogs ? std::move(fileDialogs) : std::make_shared<QtFileDialogs>())
{
    // The style sheet below selects the screen by this object name, so the two must change
    // together. WA_StyledBackground is what makes a plain QWidget subclass paint a style sheet
    // background.
    setObjectName(QStringLiteral("mainScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#mainScreen { background: %1; }").arg(Theme::background().name()));
    setMinimumSize(minimumScreenSize);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The long-lived services, in this order; they are disposed in the same order.
    _mediaPlayer = new MediaPlayerService(this);
    _lyricsState = new LyricsStateService(this);
    _avatarLibrary = new SingerAvatarLibraryService(this);
    _fontLibrary = new FontLibraryService(this);
    _colorPresetLibrary = new ColorPresetLibraryService(this);
    connect(_mediaPlayer, &MediaPlayerService::audioOutputMissing, this, [this] {
        SnackBar::show(this, l10nText(u"音声出力デバイスが見つからないため、音声なしで再生します", u"未找到音频输出设备，将无声播放"));
    });
    connect(_lyricsState, &LyricsStateService::refused, this, [this] {
        SnackBar::show(this, l10nText(u"この操作は歌詞の中の記号（{ } | [ ]）と衝突するため実行できません",
                                      u"此操作与歌词中的符号（{ } | [ ]）冲突，无法执行"));
    });
    _assExportPageState = std::make_unique<AssExportPageState>();
    // The baseline for hasUnsavedLyrics; taken here, a fresh screen closes without a question.
    _savedRawText = _lyricsState->rawText();

    // Started without waiting; the pages follow the library's notifications
    // and a failure is the library's own business.
    _avatarLibrary->refresh();
    _fontLibrary->refresh();
    _colorPresetLibrary->load();

    _showPage();
    _watchWindowClose();
}

// The order matters: first the flag, then the widgets that use the services, then the services.
// The services are deleted by hand although they are children of the screen, since QObject would
// otherwise delete them only after this body and the members are gone.
MainScreen::~MainScreen()
{
    // Flows resumed by the disposal below must see the screen as gone.
    _mounted = false;
    // Pages go first: they follow the services.
    delete _page;
    delete _drawer;
    _mediaPlayer->dispose();
    delete _mediaPlayer;
    delete _lyricsState;
    // A scan still running resumes into a guard and leaves it alone.
    _avatarLibrary->dispose();
    delete _avatarLibrary;
    _fontLibrary->dispose();
    delete _fontLibrary;
    delete _colorPresetLibrary;
}

// Compares the text itself rather than counting edits, so changes that are taken back to the saved
// text no longer count as unsaved.
bool MainScreen::hasUnsavedLyrics() const
{
    return _lyricsState->rawText() != _savedRawText;
}

// A screen put into another window must watch that window instead, so the filter is moved on a
// change of parent.
bool MainScreen::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        _watchWindowClose();
    return QWidget::event(event);
}

// Keeps the event filter on at most one window, the one that currently contains the screen. When
// that has not changed nothing is done; otherwise the filter leaves the old window before it goes
// to the new one.
void MainScreen::_watchWindowClose()
{
    QWidget *top = window();
    if (top == _closeWatchedWindow)
        return;
    if (_closeWatchedWindow)
        _closeWatchedWindow->removeEventFilter(this);
    // As a window of its own the screen hears its closing in closeEvent.
    _closeWatchedWindow = top != this ? top : nullptr;
    if (_closeWatchedWindow)
        _closeWatchedWindow->installEventFilter(this);
}

// _mayClose stands last in the condition because it can open the question; it must run only for a
// close event of the watched window. Ignoring the event refuses the close, and returning true
// keeps it from the window's own handler.
bool MainScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _closeWatchedWindow && event->type() == QEvent::Close && !_mayClose()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainScreen::closeEvent(QCloseEvent *event)
{
    if (!_mayClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Answers at once, as a close event cannot wait for a dialog. With unsaved lyrics this close is
// refused, and _askBeforeClosing later starts a second one, which passes because _closeAnswered is
// set by then.
bool MainScreen::_mayClose()
{
    if (_closeAnswered || !hasUnsavedLyrics())
        return true;
    // A close asked for again while the question (or its save) is open waits for it.
    if (!_askingToClose)
        _askBeforeClosing();
    return false;
}

// Runs detached from the close event that started it. Discard closes the window, save closes it
// only if _exportLrc returns true, and any other answer leaves it open. _askingToClose stays set
// through the save as well, so that repeated closes do not stack questions.
QCoro::Task<> MainScreen::_askBeforeClosing()
{
    QPointer<MainScreen> self(this);
    _askingToClose = true;
    QCoro::Task<SaveChangesDialog::Answer> asking = SaveChangesDialog::ask(this);
    const SaveChangesDialog::Answer answer = co_await std::move(asking);
    if (!isMounted(self))
        co_return;
    bool close = answer == SaveChangesDialog::Answer::discard;
    if (answer == SaveChangesDialog::Answer::save) {
        // A cancelled or failed save keeps the window open (the flow tells why).
        QCoro::Task<bool> saving = _exportLrc();
        close = co_await std::move(saving);
        if (!isMounted(self))
            co_return;
    }
    _askingToClose = false;
    if (!close)
        co_return;
    // Must be set before close(), whose event comes back into _mayClose while the lyrics may still
    // differ from the baseline, as they do after discard.
    _closeAnswered = true;
    window()->close();
    // Shown again (or the close refused elsewhere), the window asks again.
    if (self)
        self->_closeAnswered = false;
}

QWidget *MainScreen::filesButton() const
{
    return _filesButton;
}

TaggingButton *MainScreen::taggingButton() const
{
    return _taggingButton;
}

QWidget *MainScreen::textModeButton() const
{
    return _textModeButton;
}

// Rebuilds the page for _selectedPageIndex, even if that page is already showing. View state
// survives because the pages get it from members of the screen.
void MainScreen::_showPage()
{
    // Deletion is deferred because this can run inside a signal sent by a widget that is being
    // replaced. The page is hidden now so that it does not show beside its successor.
    if (_page) {
        _page->hide();
        _page->deleteLater();
    }
    // The old widgets live until the deferred deletion, so their QPointers would not be null yet
    // and _rebuild would still update the old page. _timelineHolder is a raw pointer and would
    // never clear itself.
    _timeline = nullptr;
    _toolbar = nullptr;
    _spinner = nullptr;
    _filesButton = nullptr;
    _textModeButton = nullptr;
    _timelineHolder = nullptr;
    _taggingButton = nullptr;
    _lyricsEditor = nullptr;

    _assExportPage = nullptr;

    // Index 0 is the timing page and shares the default branch, so an unexpected index also ends
    // there.
    switch (_selectedPageIndex) {
    case 1:
        _page = _buildAssExportPage();
        break;
    case 2:
        _page = new SingerAvatarLibraryScreen(*_avatarLibrary, _fileDialogs, &_pageStorageBucket, this);
        break;
    case 3:
        _page = new FontLibraryScreen(*_fontLibrary, _fileDialogs, &_pageStorageBucket, this);
        break;
    default:
        _page = _buildTimingScreen();
        break;
    }
    layout()->addWidget(_page);
    // Looks up _drawer when the signal arrives, because the drawer of that moment is made only
    // further down.
    connect(_page, &PageScaffold::menuRequested, this, [this] {
        if (_drawer)
            _drawer->openDrawer();
    });

    // The drawer is made anew after the page, so as the younger child it stacks above it, and it
    // marks the new selection. If the old one was open the new one opens too, which leaves the
    // closing to _onDestinationSelected.
    const bool drawerWasOpen = _drawer && _drawer->isOpen();
    if (_drawer)
        _drawer->deleteLater();
    _drawer = _buildDrawer();
    if (drawerWasOpen)
        _drawer->openDrawer();
}

// Brings the widgets of the current page in line with the screen's state. Each part is tested
// first, since the pointers are null on pages that do not have it.
void MainScreen::_rebuild()
{
    if (_spinner)
        _spinner->setVisible(_isLoadingMedia);
    // The timeline is replaced when it is missing, when its waveform is not the current one, or
    // when its hint does not fit: a hint belongs there exactly when there is no waveform. With no
    // waveform and an empty hint the last test is true != false, so it is rebuilt; with no
    // waveform and a hint it is kept.
    if (_timelineHolder && (!_timeline || _timeline->painter().waveformData != _waveformData
                            || (!_waveformData) != !_timeline->hintText().isEmpty())) {
        // A new timeline for new data; its view state lives in the page state.
        delete _timeline;
        _timeline = new TimelineWaveform(_waveformData, _mediaPlayer, _lyricsState, &_timelinePageState, _timelineHolder);
        _timelineHolder->layout()->addWidget(_timeline);
    }
    if (_textModeButton) {
        _textModeButton->setIconKind(_isTextMode ? IconKind::Code : IconKind::EditNote);
    }
    if (_assExportPage)
        _assExportPage->setMediaFilePath(_mediaFilePath);
}

NavigationDrawer *MainScreen::_buildDrawer()
{
    auto *drawer = new NavigationDrawer(this, QStringLiteral("corvane"));
    // The bound must match the length of destinations. The divider goes in before index 4, which
    // sets the About entry apart from the four pages.
    for (int i = 0; i < 5; ++i) {
        if (i == 4)
            drawer->addDivider();
        drawer->addDestination(destinations[i].icon, l10nText(destinations[i].ja, destinations[i].zh));
    }
    drawer->setSelectedIndex(_selectedPageIndex);
    connect(drawer, &NavigationDrawer::destinationSelected, this, [this](int index) { _onDestinationSelected(index); });
    return drawer;
}

// Started by the drawer's signal and not awaited. About leaves the current page as it is; the
// other entries switch pages, after a pause if the timing page is left during playback.
QCoro::Task<> MainScreen::_onDestinationSelected(int index)
{
    if (index == 4) {
        if (_drawer)
            _drawer->closeDrawer();
        _showAboutDialog();
        co_return;
    }
    QPointer<MainScreen> self(this);
    // Only leaving the timing page for another one pauses; choosing it again while it shows lets
    // playback go on.
    if (_selectedPageIndex == 0 && index != 0 && _mediaPlayer->isPlaying()) {
        try {
            co_await _mediaPlayer->pause();
        } catch (const std::exception &) {
            // The switch goes ahead; the player reports its own state.
        }
        if (!isMounted(self))
            co_return;
    }
    // Anything outside 0 to 3 falls back to the timing page: 2 stays 2, while 7 and -1 become 0.
    _selectedPageIndex = (index >= 0 && index <= 3) ? index : 0;
    _showPage();
    // This is already the new drawer from _showPage, which took over the open state of the old
    // one.
    if (_drawer)
        _drawer->closeDrawer();
}

// Assembles the page from the screen's lasting state, so leaving and returning restores mode,
// waveform and view state. The widgets that _rebuild or the accessors need are stored in members,
// which _showPage has just cleared.
PageScaffold *MainScreen::_buildTimingScreen()
{
    auto *page = new PageScaffold(QStringLiteral("corvane"), this);

    _spinner = new CircularSpinner(20, 2.0, page);
    _spinner->setObjectName(QStringLiteral("loadingSpinner"));
    // A load goes on while other pages are shown, so a page built during it must start with the
    // spinner visible.
    _spinner->setVisible(_isLoadingMedia);
    page->actions()->addWidget(_spinner);
    page->actions()->addSpacing(8);
    _filesButton = new RoundToolButton(IconKind::FileOpen, l10nText(u"ファイル", u"文件"), page);
    _filesButton->setObjectName(QStringLiteral("filesButton"));
    _filesButton->setHighlight(Theme::onSurface());
    connect(_filesButton, &RoundToolButton::clicked, this, &MainScreen::_showFilesBottomSheet);
    page->actions()->addWidget(_filesButton);
    _textModeButton = new RoundToolButton(_isTextMode ? IconKind::Code : IconKind::EditNote,
                                          l10nText(u"テキスト編集モードを切り替え", u"切换文本编辑模式"), page);
    _textModeButton->setObjectName(QStringLiteral("textModeButton"));
    _textModeButton->setHighlight(Theme::onSurface());
    connect(_textModeButton, &RoundToolButton::clicked, this, &MainScreen::_toggleMode);
    page->actions()->addWidget(_textModeButton);

    _timelineHolder = new QWidget;
    _timelineHolder->setObjectName(QStringLiteral("timelineHost"));
    auto *timelineBox = new QVBoxLayout(_timelineHolder);
    timelineBox->setContentsMargins(0, 0, 0, 0);
    _timeline = new TimelineWaveform(_waveformData, _mediaPlayer, _lyricsState, &_timelinePageState, _timelineHolder);
    timelineBox->addWidget(_timeline);
    auto *timelineCard = new Card(_timelineHolder, true, false, page);
    timelineCard->setObjectName(QStringLiteral("timelineCard"));
    // Stretch 2 here against 5 for the editor, with 0 for the two rows below: of 700 spare pixels
    // the timeline takes about 200 and the editor 500.
    page->body()->addWidget(timelineCard, 2);

    // The lyrics editor goes into this card.
    auto *editorHost = new QWidget;
    editorHost->setObjectName(QStringLiteral("lyricsEditorHost"));
    auto *editorBox = new QVBoxLayout(editorHost);
    editorBox->setContentsMargins(0, 0, 0, 0);
    _lyricsEditor = new LyricsEditor(_isTextMode, _lyricsState, _mediaPlayer, _colorPresetLibrary, &_lyricsEditorPageState, editorHost);
    editorBox->addWidget(_lyricsEditor);
    auto *editorCard = new Card(editorHost, false, true, page);
    editorCard->setObjectName(QStringLiteral("lyricsEditorCard"));
    page->body()->addWidget(editorCard, 5);

    _toolbar = new ToolbarArea(_mediaPlayer, _lyricsState, _colorPresetLibrary, &_toolbarPageState, &_pageStorageBucket, page);
    auto *toolbarRow = new QHBoxLayout;
    toolbarRow->setContentsMargins(10, 0, 10, 0);
    toolbarRow->addWidget(_toolbar);
    page->body()->addLayout(toolbarRow, 0);

    _taggingButton = new TaggingButton(*_lyricsState, *_mediaPlayer, page);
    _taggingButton->setObjectName(QStringLiteral("taggingButton"));
    auto *taggingRow = new QHBoxLayout;
    // Less than the toolbar row's 10 by the shadow margin, so the button's widget reaches that
    // much further out on both sides.
    taggingRow->setContentsMargins(10 - TaggingButton::shadowMargin, 0, 10 - TaggingButton::shadowMargin, 0);
    taggingRow->addWidget(_taggingButton);
    page->body()->addLayout(taggingRow, 0);
    return page;
}

// The mode is kept on the screen for pages built later, and the existing editor is switched in
// place rather than recreated.
void MainScreen::_toggleMode()
{
    _isTextMode = !_isTextMode;
    if (_lyricsEditor)
        _lyricsEditor->setTextMode(_isTextMode);
    _rebuild();
}

void MainScreen::_showFilesBottomSheet()
{
    // One sheet at a time. _filesSheet is a QPointer, so it turns null by itself once the sheet is
    // deleted and the button works again.
    if (_filesSheet)
        return;
    auto *sheet = new BottomSheet(this);
    _filesSheet = sheet;
    auto *openMedia = new ListTile(IconKind::Film, l10nText(u"メディアファイルを開く", u"打开媒体文件"),
                                   l10nText(u"タイムタグを付ける音声または動画を読み込みます", u"载入需要添加时间标签的音频或视频"),
                                   sheet->panel());
    openMedia->setObjectName(QStringLiteral("openMediaEntry"));
    openMedia->setEnabled(!_isLoadingMedia);
    auto *openLyrics = new ListTile(IconKind::Document, l10nText(u"歌詞ファイルを開く", u"打开歌词文件"),
                                    l10nText(u"LRC などの歌詞ファイルを読み込みます", u"载入 LRC 等歌词文件"), sheet->panel());
    openLyrics->setObjectName(QStringLiteral("openLyricsEntry"));
    auto *divider = new QFrame(sheet->panel());
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::outlineVariant().name()));
    auto *save = new ListTile(IconKind::Save, l10nText(u"タイムタグ付き歌詞を出力", u"导出带时间标签的歌词"),
                              l10nText(u"編集中の歌詞を LRC 形式で保存します", u"将正在编辑的歌词保存为 LRC 格式"), sheet->panel());
    save->setObjectName(QStringLiteral("saveLyricsEntry"));
    sheet->contentLayout()->addWidget(openMedia);
    sheet->contentLayout()->addWidget(openLyrics);
    sheet->contentLayout()->addSpacing(4);
    sheet->contentLayout()->addWidget(divider);
    sheet->contentLayout()->addSpacing(4);
    sheet->contentLayout()->addWidget(save);

    // The sheet closes before the flow puts up its file dialog. The loading flag is tested again
    // at the click, so the answer does not rest on the entry's state when the sheet was built.
    connect(openMedia, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        if (!_isLoadingMedia)
            _openMedia();
    });
    connect(openLyrics, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        _openLrc();
    });
    connect(save, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        _exportLrc();
    });
    sheet->open();
}

// Opens the file in the player, then extracts its waveform. The two steps fail differently: if the
// player fails the earlier path comes back, if only the waveform fails the media stays open
// without one. _isLoadingMedia is reset on every way out on which the screen still exists.
QCoro::Task<> MainScreen::_openMedia()
{
    const std::optional<QString> path = _fileDialogs->openFile(this, QString(), mediaExtensions);
    if (!path || path->isEmpty())
        co_return;
    QPointer<MainScreen> self(this);
    // Kept for the failure case, because the new path is shown before the player has opened the
    // file.
    const std::optional<QString> previousPath = _mediaFilePath;
    _mediaFilePath = *path;
    _isLoadingMedia = true;
    _rebuild();

    // A coroutine cannot co_await inside a catch block, so failures are
    // carried out of it.
    std::exception_ptr openFailure;
    try {
        co_await _mediaPlayer->openMedia(*path);
    } catch (...) {
        openFailure = std::current_exception();
    }
    if (!isMounted(self))
        co_return;
    if (openFailure) {
        // The file is not open: the screen keeps naming the one before.
        _mediaFilePath = previousPath;
        _isLoadingMedia = false;
        _rebuild();
        SnackBar::show(this, l10nText(u"メディアファイルを開けませんでした：", u"无法打开媒体文件：") + snackBarErrorText(openFailure));
        co_return;
    }

    // Stays empty if the extraction fails, which below becomes a null _waveformData and makes
    // _rebuild replace the timeline. The message can be shown inside the catch block because
    // nothing is awaited there.
    std::optional<WaveformData> waveform;
    try {
        waveform = co_await WaveformExtractorRouter::extractWaveform(*path);
    } catch (...) {
        if (isMounted(self)) {
            SnackBar::show(this, SnackBarMessage{l10nText(u"波形の解析に失敗しました：", u"波形分析失败：")
                                                     + snackBarErrorText(std::current_exception()),
                                                 Theme::errorContainer(), 5000});
        }
        waveform.reset();
    }
    if (!isMounted(self))
        co_return;
    _waveformData = waveform ? std::make_shared<const WaveformData>(std::move(*waveform)) : nullptr;
    _isLoadingMedia = false;
    _rebuild();
}

// Reads and decodes the whole file before touching the lyrics, so any failure leaves the current
// text and its baseline alone. Nothing is awaited, so the flow is finished when the call returns
// and needs no isMounted test.
QCoro::Task<> MainScreen::_openLrc()
{
    const std::optional<QString> path =
        _fileDialogs->openFile(this, QString(), {QStringLiteral("lrc"), QStringLiteral("txt")});
    if (!path || path->isEmpty())
        co_return;
    const QString lead = l10nText(u"歌詞ファイルを読み込めませんでした：", u"无法读取歌词文件：");
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        SnackBar::show(this, lead + FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(*path, file.errorString())).textForm());
        co_return;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even after a failure, so only the error state tells a short read
    // from a complete one.
    if (file.error() != QFileDevice::NoError) {
        SnackBar::show(this, lead + FileSystemError(QStringLiteral("Cannot read file, path = '%1' (%2)").arg(*path, file.errorString())).textForm());
        co_return;
    }
    // A strict decoder: invalid bytes are an error, not replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    // Stateless makes a sequence cut off at the end of the file an error instead of holding it for
    // a next call. ConvertInitialBom keeps a leading byte order mark in the text as U+FEFF.
    // hasError is meaningful only after this call.
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        SnackBar::show(this, lead + FormatError(QStringLiteral("Invalid UTF-8 byte")).textForm());
        co_return;
    }
    _lyricsState->loadLrcText(text);
    // Read back from the service rather than taken from the file: should loading reshape the text,
    // the file's version would count as unsaved at once.
    _savedRawText = _lyricsState->rawText();
}

// Also the save step of _askBeforeClosing, which closes the window only on true. Blank lyrics, a
// cancelled dialog and a failed write all give false; the first and last show a message.
QCoro::Task<bool> MainScreen::_exportLrc()
{
    const AppLocalizations &l10n = AppLocalizations::of(this);
    // One copy serves for both the file and the new baseline, so the baseline is exactly what was
    // written, even if the lyrics change in between.
    const QString rawText = _lyricsState->rawText();
    if (TextRules::isBlank(rawText)) {
        SnackBar::show(this, l10n.text(u"歌詞が空のため、出力できません。", u"歌词为空，无法导出。"));
        co_return false;
    }
    const QString suggested = suggestedLyricsFileName(_mediaFilePath);
    QPointer<MainScreen> self(this);
    try {
        const std::optional<QString> path =
            _fileDialogs->saveFile(this, l10n.text(u"歌詞ファイルの保存先を選択", u"选择歌词文件保存位置"), suggested);
        if (!path || path->isEmpty())
            co_return false;
        // Written to a temporary file and renamed over the old one, so a
        // failed write leaves the old file whole.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly))
            throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(*path, file.errorString()));
        const QByteArray bytes = rawText.toUtf8();
        // A short write skips commit, and the QSaveFile then drops its temporary file when it is
        // destroyed. The size compared is that of the UTF-8 bytes, which differs from the
        // character count for Japanese or Chinese text.
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(*path, file.errorString()));
        // The file is written by now, so the result is true even if the screen is gone; only the
        // baseline and the message are skipped.
        if (!isMounted(self))
            co_return true;
        _savedRawText = rawText;
        SnackBar::show(this, l10n.text(u"歌詞ファイルを保存しました：", u"歌词文件已保存：") + *path);
        co_return true;
    } catch (const std::exception &error) {
        if (isMounted(self))
            SnackBar::show(this, l10n.text(u"歌詞ファイルの出力に失敗しました：", u"歌词文件导出失败：") + errorText(error));
    }
    co_return false;
}

// The dialog deletes itself on closing. Its callback leads on to the escape pod dialog and checks
// the screen first, as it runs at some later moment.
void MainScreen::_showAboutDialog()
{
    QPointer<MainScreen> self(this);
    auto *dialog = new AboutDialog(AboutLinks::fromBuild(), [self] {
        if (isMounted(self))
            self->_showEscapePodDialog();
    }, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

