/*
 * Tests the main screen as a user meets it: opening media, loading and saving lyrics, switching
 * pages, and the messages shown when something fails. The fixture gives each test a fresh screen
 * in Japanese, with a scripted dialog object that returns queued paths and records what was asked.
 * Tests start an action through the access helper or a click, wait for its task or poll for the
 * result, then read the screen's state and the snack bar's history. Language and audio output are
 * settings of the whole process, so tests that change them depend on their being put back. An
 * answer must be queued before the action that asks for it.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/about_dialog.h"
#include "views/tagging_button.h"
#include "views/timeline_waveform.h"
#include "views/toolbar_area.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QDialog>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using Access = MainScreenTestAccess;

namespace {

class MainScreenTest : public ::testing::Test {
protected:
    // Runs once, before the first screen of the suite is built, so the tests need no sound device.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    // The language is set before the screen is built, because labels such as the drawer's take
    // their text during construction.
    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        dialogs = std::make_shared<ScriptedFileDialogs>();
        screen = std::make_unique<MainScreen>(dialogs);
        screen->resize(1000, 700);
        screen->show();
    }

    void TearDown() override
    {
        // Dialogs are separate top-level windows that a test may leave open. deleteLater() defers
        // the deletion to the event loop, so the list being walked stays valid. If a dialog goes
        // earlier together with its parent, Qt drops the pending deletion.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top))
                top->deleteLater();
        }
        // The screen goes before the wait below, since that wait is for work which continues after
        // its page is destroyed.
        screen.reset();
        // The export page's resolution probe outlives the page: let it end.
        EXPECT_TRUE(task_wait::until([] { return AssExportScreen::runningProbeCount() == 0; }, 60000));
        // The current language outlives the test, so one that switched to Chinese must not pass it
        // on.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    SnackBar *snackBar() { return SnackBar::of(screen.get()); }
    // Returns the texts in the order the history holds them, so back() is the latest message.
    // Messages no longer on display count too, which lets tests check what was said earlier and
    // that nothing was added.
    QStringList snackTexts()
    {
        QStringList texts;
        for (const SnackBarMessage &m : snackBar()->history())
            texts << m.text;
        return texts;
    }

    // An existing file of that name is replaced. The QFile closes as the function returns, so the
    // bytes are written out before the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = folders.root() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file that cannot be opened gives the same empty result as an empty file, so callers should
    // compare with contents that are not empty.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    // Returns after the whole open has finished, waveform included. A test that looks at the
    // loading state has to start the task itself.
    void openMedia(const QString &path)
    {
        dialogs->queueAnswer(path);
        task_wait::wait(Access::openMedia(*screen));
    }

    // Gives null both when no sheet is open and when the sheet has no such entry. Look the entry
    // up again after reopening, because the sheet is a new object each time.
    ListTile *sheetEntry(const char *name)
    {
        return screen->filesSheet() ? screen->filesSheet()->findChild<ListTile *>(QString::fromLatin1(name)) : nullptr;
    }

    // Opens the files sheet with the app bar's button and taps one entry.
    void tapFilesEntry(const char *name)
    {
        QTest::mouseClick(screen->filesButton(), Qt::LeftButton);
        ASSERT_TRUE(task_wait::until([&] { return sheetEntry(name) && sheetEntry(name)->isVisible(); }));
        task_wait::pump(250);
        QTest::mouseClick(sheetEntry(name), Qt::LeftButton);
    }

    // Members are destroyed in reverse order, so the folders are removed last, after the screen
    // and dialogs that may still use files in them.
    TempFolders folders;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<MainScreen> screen;
};

// Finds a dialog by object name among the top-level windows. Hidden ones are passed over, because
// a closed dialog can remain in the list until it is deleted.
QDialog *openDialog(const char *name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String(name) && top->isVisible())
            return qobject_cast<QDialog *>(top);
    }
    return nullptr;
}

} // namespace

TEST_F(MainScreenTest, ColorPresetLibraryIsLoadedAtTheStart)
{
    // Loading writes an empty table where there is none.
    EXPECT_TRUE(task_wait::until([&] { return QFile::exists(folders.documents() + QStringLiteral("/corvane/color_presets.md")); }));
    // The file that loading creates holds no presets, so the active list stays empty.
    EXPECT_TRUE(screen->colorPresetLibrary()->activePresets().isEmpty());
}

TEST_F(MainScreenTest, DrawerHasFiveDestinationsInEitherLanguage)
{
    // The order matters: a label's place in the list is the index that selectDestination() takes,
    // so 0 is the timing page and 4 the About entry.
    const QStringList ja = {QStringLiteral("タイムタグ編集"), QStringLiteral("ASS 出力"), QStringLiteral("素材ライブラリ"),
                            QStringLiteral("フォントライブラリ"), QStringLiteral("アプリ情報")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(screen->drawer()->destinationLabel(i), ja[i]);
    EXPECT_EQ(screen->drawer()->selectedIndex(), 0);

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // A second screen is needed because the first one was built with the Japanese labels.
    MainScreen chinese(dialogs);
    const QStringList zh = {QStringLiteral("时间标签编辑"), QStringLiteral("ASS 导出"), QStringLiteral("素材库"),
                            QStringLiteral("字体库"), QStringLiteral("关于应用")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(chinese.drawer()->destinationLabel(i), zh[i]);
    EXPECT_EQ(chinese.filesButton()->toolTip(), QStringLiteral("文件"));
    EXPECT_EQ(chinese.textModeButton()->toolTip(), QStringLiteral("切换文本编辑模式"));
}

TEST_F(MainScreenTest, LeavingTheTimingPageWhilePlayingPausesFirst)
{
    // At 6 s the tone is long enough that playback should not end by itself before the page
    // switch, which would make the pause check pass for the wrong reason.
    openMedia(generateTone(folders.root(), QStringLiteral("tone.wav"), 6));
    task_wait::wait(screen->mediaPlayer()->play());
    // Without this the later check for a stopped player would prove nothing.
    ASSERT_TRUE(task_wait::until([&] { return screen->mediaPlayer()->isPlaying(); }));

    screen->drawer()->openDrawer();
    screen->drawer()->destinationButton(1)->click();
    // The click only starts the switch. The player is paused first, so the page index changes
    // later and has to be polled.
    ASSERT_TRUE(task_wait::until([&] { return screen->selectedPageIndex() == 1; }));
    EXPECT_FALSE(screen->mediaPlayer()->isPlaying());
    EXPECT_EQ(screen->drawer()->selectedIndex(), 1);
    EXPECT_EQ(screen->currentPage()->title(), QStringLiteral("ASS 出力"));
    EXPECT_FALSE(screen->drawer()->isOpen());

    // The About entry opens the dialog and leaves page and highlight alone.
    task_wait::wait(Access::selectDestination(*screen, 4));
    QDialog *about = openDialog("aboutDialog");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(screen->selectedPageIndex(), 1);
    EXPECT_EQ(screen->drawer()->selectedIndex(), 1);
    about->close();

    task_wait::wait(Access::selectDestination(*screen, 3));
    EXPECT_EQ(screen->selectedPageIndex(), 3);
    // Every page carries the drawer.
    screen->currentPage()->menuButton()->click();
    EXPECT_TRUE(screen->drawer()->isOpen());
    EXPECT_EQ(screen->drawer()->selectedIndex(), 3);
    // Returning does not resume playback.
    task_wait::wait(Access::selectDestination(*screen, 0));
    EXPECT_EQ(screen->selectedPageIndex(), 0);
    // A resume could arrive late, so the event loop runs for a moment before the player is
    // checked.
    task_wait::pump(100);
    EXPECT_FALSE(screen->mediaPlayer()->isPlaying());
    // Any other index shows the timing page.
    task_wait::wait(Access::selectDestination(*screen, 7));
    EXPECT_EQ(screen->selectedPageIndex(), 0);
}

// Leaving the timing page destroys the timeline widget, so its zoom and waveform must be kept
// elsewhere and handed to the new widget on return. The test changes text mode and zoom, goes to
// another page and back, and expects the same values.
TEST_F(MainScreenTest, ViewStateSurvivesPageSwitches)
{
    openMedia(generateTone(folders.root(), QStringLiteral("tone.wav"), 3));
    ASSERT_NE(screen->timeline(), nullptr);
    QTest::mouseClick(screen->textModeButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->isTextMode());
    // A trackpad pinch is made of three events: begin, one zoom step and end. The events are sent
    // straight to the timeline and handled before sendEvent() returns, so the new scale can be
    // read right after.
    QNativeGestureEvent begin(Qt::BeginNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 20), QPointF(50, 20),
                              QPointF(50, 20), 0, QPointF());
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 20), QPointF(50, 20),
                             QPointF(50, 20), 1.0, QPointF());
    QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 20), QPointF(50, 20),
                            QPointF(50, 20), 0, QPointF());
    QApplication::sendEvent(screen->timeline(), &begin);
    QApplication::sendEvent(screen->timeline(), &zoom);
    QApplication::sendEvent(screen->timeline(), &end);
    EXPECT_DOUBLE_EQ(screen->timeline()->painter().pixelsPerSecond, 200);

    task_wait::wait(Access::selectDestination(*screen, 2));
    // Null while another page is shown. Code that holds the timeline pointer across a page switch
    // would be left with a dangling one, so it is fetched again below.
    EXPECT_EQ(screen->timeline(), nullptr);
    task_wait::wait(Access::selectDestination(*screen, 0));
    ASSERT_NE(screen->timeline(), nullptr);
    EXPECT_DOUBLE_EQ(screen->timeline()->painter().pixelsPerSecond, 200);
    EXPECT_TRUE(screen->isTextMode());
    // The waveform comes back without the media being opened again.
    EXPECT_NE(screen->timeline()->painter().waveformData, nullptr);
}

TEST_F(MainScreenTest, FilesSheetDisablesOpenMediaWhileLoading)
{
    const QString tone = generateTone(folders.root(), QStringLiteral("tone.wav"), 20);
    dialogs->queueAnswer(tone);
    // The task is kept and not awaited. It runs up to its first suspension before returning, so
    // the loading state is already set on the next line, and the checks that follow see the screen
    // in the middle of a load.
    auto loading = Access::openMedia(*screen);
    ASSERT_TRUE(screen->isLoadingMedia());
    // The chosen path shows while loading is still going on; a failed open has to put the earlier
    // one back.
    EXPECT_EQ(screen->mediaFilePath(), std::optional<QString>(tone));
    EXPECT_TRUE(screen->findChild<CircularSpinner *>(QStringLiteral("loadingSpinner"))->isVisible());
    QTest::mouseClick(screen->filesButton(), Qt::LeftButton);
    ASSERT_NE(sheetEntry("openMediaEntry"), nullptr);
    EXPECT_FALSE(sheetEntry("openMediaEntry")->isEnabled());
    // Lyrics can still be opened during a load; the media entry is the one that is blocked.
    EXPECT_TRUE(sheetEntry("openLyricsEntry")->isEnabled());
    EXPECT_EQ(sheetEntry("openMediaEntry")->title(), QStringLiteral("メディアファイルを開く"));
    EXPECT_EQ(sheetEntry("saveLyricsEntry")->subtitle(), QStringLiteral("編集中の歌詞を LRC 形式で保存します"));
    screen->filesSheet()->close();
    // Moving hands the task over to the wait, after which loading must be over and the spinner
    // hidden.
    task_wait::wait(std::move(loading));
    EXPECT_FALSE(screen->isLoadingMedia());
    EXPECT_FALSE(screen->findChild<CircularSpinner *>(QStringLiteral("loadingSpinner"))->isVisible());
    ASSERT_NE(screen->waveformData(), nullptr);
    // Here 3200 samples cover 20 s, which comes to 160 for a second of sound.
    EXPECT_EQ(screen->waveformData()->samples.size(), 3200u);
    // The sheet does not vanish at once after close(). Waiting for null makes sure that the next
    // click builds a new sheet with the entry's present state.
    ASSERT_TRUE(task_wait::until([&] { return screen->filesSheet() == nullptr; }));
    QTest::mouseClick(screen->filesButton(), Qt::LeftButton);
    EXPECT_TRUE(sheetEntry("openMediaEntry")->isEnabled());
}

TEST_F(MainScreenTest, SaveSuggestionsEmptyTextAndCancel)
{
    // Only blanks and line ends: the message and no dialog.
    screen->lyricsState()->loadLrcText(QStringLiteral(" \n\t\n\u3000\n"));
    // The text includes U+3000, the full-width space common in Japanese text, which must count as
    // blank like a space or tab.
    task_wait::wait(Access::exportLrc(*screen));
    EXPECT_EQ(snackTexts(), QStringList{QStringLiteral("歌詞が空のため、出力できません。")});
    EXPECT_TRUE(dialogs->requests().empty());

    screen->lyricsState()->loadLrcText(QStringLiteral("[00:01.00]あ\n"));
    // An answer of nullopt stands for a cancelled dialog.
    dialogs->queueAnswer(std::nullopt);
    task_wait::wait(Access::exportLrc(*screen));
    // Exactly one request proves that the empty text above never reached the dialog.
    ASSERT_EQ(dialogs->requests().size(), 1u);
    EXPECT_EQ(dialogs->requests()[0].title, QStringLiteral("歌詞ファイルの保存先を選択"));
    EXPECT_EQ(dialogs->requests()[0].suggestedName, QStringLiteral("lyrics.txt"));
    // Cancelling says nothing.
    EXPECT_EQ(snackBar()->history().size(), 1u);

    openMedia(generateMedia(folders.root(), QStringLiteral("song.flac"),
                            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:duration=1")}));
    dialogs->queueAnswer(std::nullopt);
    task_wait::wait(Access::exportLrc(*screen));
    // The suggestion follows the open media: the song's name with its extension replaced by .txt.
    EXPECT_EQ(dialogs->requests().back().suggestedName, QStringLiteral("song.txt"));

    struct Case {
        std::optional<QString> media;
        const char *expected;
    };
    // Both slash and backslash end the folder part on whatever system the test runs. The name is
    // then cut at its last dot, so "live.take2.mp4" keeps "live.take2". For ".hidden" the last dot
    // is the first character, which leaves an empty stem and gives ".txt". A name without a dot is
    // kept whole.
    const Case cases[] = {
        {std::nullopt, "lyrics.txt"},
        {QStringLiteral("/music/song.flac"), "song.txt"},
        {QStringLiteral("C:\\Users\\a\\live.take2.mp4"), "live.take2.txt"},
        {QStringLiteral("D:/x\\y/.hidden"), ".txt"},
        {QStringLiteral("noextension"), "noextension.txt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainScreen::suggestedLyricsFileName(c.media), QString::fromUtf8(c.expected));
}

TEST_F(MainScreenTest, SavedLyricsReadBackAsTheSameRawText)
{
    const QString raw = QStringLiteral("[00:01.00]あいう\n[1]か{木|[1]き}\n\n[00:03.50]end");
    screen->lyricsState()->loadLrcText(raw);
    // The saved file is compared with the text the state reports, not with the literal above,
    // because loading may write the tags in a different form.
    const QString rawInState = screen->lyricsState()->rawText();
    // The target already holds a longer text, so a save that overwrote without truncating would
    // leave the old tail behind and fail the comparison.
    const QString target = writeFile(QStringLiteral("out.txt"), "old contents that are longer than the new ones .......");
    dialogs->queueAnswer(target);
    task_wait::wait(Access::exportLrc(*screen));
    EXPECT_EQ(readFile(target), rawInState.toUtf8());
    EXPECT_EQ(snackTexts().back(), QStringLiteral("歌詞ファイルを保存しました：") + target);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folders.root()).entryList(QDir::Files), QStringList{QStringLiteral("out.txt")});

    // Other text is loaded in between, so the final comparison can succeed only if the file was
    // really read back.
    screen->lyricsState()->loadLrcText(QStringLiteral("other"));
    dialogs->queueAnswer(target);
    task_wait::wait(Access::openLrc(*screen));
    EXPECT_EQ(screen->lyricsState()->rawText(), rawInState);
    EXPECT_EQ(dialogs->requests().back().extensions, (QStringList{QStringLiteral("lrc"), QStringLiteral("txt")}));
}

TEST_F(MainScreenTest, FailedSaveReportsAndLeavesNothingBehind)
{
    screen->lyricsState()->loadLrcText(QStringLiteral("[00:01.00]あ"));
    // The parent folder does not exist, so the save must fail without creating the folder's file.
    const QString target = folders.root() + QStringLiteral("/missing-folder/out.txt");
    dialogs->queueAnswer(target);
    task_wait::wait(Access::exportLrc(*screen));
    ASSERT_FALSE(snackTexts().isEmpty());
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("歌詞ファイルの出力に失敗しました：FileSystemException: ")))
        << snackTexts().back().toStdString();
    EXPECT_FALSE(QFile::exists(target));

    // A folder in the way of the file is left as it was.
    const QString folder = folders.root() + QStringLiteral("/taken");
    QDir().mkpath(folder);
    dialogs->queueAnswer(folder);
    task_wait::wait(Access::exportLrc(*screen));
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("歌詞ファイルの出力に失敗しました：")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(MainScreenTest, UnreadableOrInvalidLyricsShowAMessageAndChangeNothing)
{
    screen->lyricsState()->loadLrcText(QStringLiteral("keep"));
    // The tag is 10 bytes long and the count of 12 adds the first two bytes of a three-byte UTF-8
    // character. The 0xff after them cannot continue it, so decoding must fail.
    const QString invalid = writeFile(QStringLiteral("bad.lrc"), QByteArray("[00:01.00]\xe3\x81", 12) + "\xff\n");
    dialogs->queueAnswer(invalid);
    task_wait::wait(Access::openLrc(*screen));
    // The file begins with a valid tag, so this also shows that no part of a bad file is loaded.
    EXPECT_EQ(screen->lyricsState()->rawText(), QStringLiteral("keep"));
    ASSERT_EQ(snackTexts().size(), 1);
    EXPECT_EQ(snackTexts()[0], QStringLiteral("歌詞ファイルを読み込めませんでした：FormatException: Invalid UTF-8 byte"));

    dialogs->queueAnswer(folders.root() + QStringLiteral("/none.lrc"));
    task_wait::wait(Access::openLrc(*screen));
    EXPECT_EQ(screen->lyricsState()->rawText(), QStringLiteral("keep"));
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("歌詞ファイルを読み込めませんでした：FileSystemException: ")));

    // The language changes under a screen that already exists. Messages must therefore look up
    // their text when shown, unlike the drawer labels.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    dialogs->queueAnswer(invalid);
    task_wait::wait(Access::openLrc(*screen));
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("无法读取歌词文件：FormatException")));
}

TEST_F(MainScreenTest, RefusedLyricsCommandShowsAMessageInEitherLanguage)
{
    LyricsStateService &state = *screen->lyricsState();
    // The "}" has no opening brace, so it is plain text that looks like ruby syntax. Adding a
    // cursor here would clash with it, and the command has to refuse.
    state.loadLrcText(QStringLiteral("[1]}x"));
    state.setSelection(0, 0);
    EXPECT_FALSE(state.addCursorToSelected());
    // No wait is needed: the message is in the history by the time the refused command returns.
    ASSERT_EQ(snackTexts().size(), 1);
    EXPECT_EQ(snackTexts()[0], QString::fromUtf8("この操作は歌詞の中の記号（{ } | [ ]）と衝突するため実行できません"));
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    EXPECT_FALSE(state.addCursorToSelected());
    EXPECT_EQ(snackTexts().back(), QString::fromUtf8("此操作与歌词中的符号（{ } | [ ]）冲突，无法执行"));
    // Two refusals later the text is still what was loaded.
    EXPECT_EQ(state.rawText(), QStringLiteral("[1]}x"));
}

TEST_F(MainScreenTest, MediaThatFailsToOpenKeepsThePreviousPath)
{
    const QString tone = generateTone(folders.root(), QStringLiteral("tone.wav"), 2);
    openMedia(tone);
    ASSERT_EQ(screen->mediaFilePath(), std::optional<QString>(tone));
    // Keeping the pointer lets the test compare identity later: the screen must hold the very same
    // waveform object, not an equal one analysed again.
    const WaveformDataPtr waveform = screen->waveformData();
    ASSERT_NE(waveform, nullptr);

    // 1.2 s into a 2 s tone, a position that is neither the start nor the end, so a player that
    // was reloaded without restoring its place would be noticed.
    task_wait::wait(screen->mediaPlayer()->seek(1200000));

    // 64 letters "x" under an .mp3 name: the file exists and can be read, but holds no media.
    const QString broken = writeFile(QStringLiteral("broken.mp3"), QByteArray(64, 'x'));
    openMedia(broken);
    EXPECT_EQ(screen->mediaFilePath(), std::optional<QString>(tone));
    // The player holds what the screen shows: the tone, paused where it stood.
    EXPECT_FALSE(screen->mediaPlayer()->isPlaying());
    EXPECT_EQ(screen->mediaPlayer()->position(), 1200000);
    // The length in microseconds may differ from 2 s by 0.05 s, while the position above must
    // match exactly.
    EXPECT_NEAR(screen->mediaPlayer()->duration(), 2000000, 50000);
    EXPECT_FALSE(screen->isLoadingMedia());
    EXPECT_EQ(screen->waveformData(), waveform);
    ASSERT_FALSE(snackTexts().isEmpty());
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("メディアファイルを開けませんでした：")))
        << snackTexts().back().toStdString();
    // Some reason must follow the fixed part of the message; its wording is left open because it
    // comes from the player.
    EXPECT_GT(snackTexts().back().size(), QStringLiteral("メディアファイルを開けませんでした：").size());

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    openMedia(broken);
    EXPECT_TRUE(snackTexts().back().startsWith(QStringLiteral("无法打开媒体文件：")));
}

// Opening and waveform analysis can fail separately. A video without an audio track plays, so its
// path is kept and loading ends normally, but there is no waveform and the analysis error is
// shown.
TEST_F(MainScreenTest, MediaWithoutSoundOpensButShowsTheRedWaveformMessage)
{
    const QString video = generateMedia(folders.root(), QStringLiteral("silent.mp4"),
                                        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("color=c=blue:s=64x64:d=1"), QStringLiteral("-pix_fmt"),
                                         QStringLiteral("yuv420p")});
    ASSERT_FALSE(video.isEmpty());
    openMedia(video);
    EXPECT_EQ(screen->mediaFilePath(), std::optional<QString>(video));
    EXPECT_EQ(screen->waveformData(), nullptr);
    EXPECT_FALSE(screen->isLoadingMedia());
    ASSERT_EQ(snackBar()->history().size(), 1u);
    // A copy is taken, so the checks below do not depend on the history staying as it is.
    const SnackBarMessage message = snackBar()->history()[0];
    EXPECT_TRUE(message.text.startsWith(QStringLiteral("波形の解析に失敗しました：Exception: FFmpeg の処理に失敗しました：")))
        << message.text.toStdString();
    EXPECT_EQ(message.durationMs, 5000);
    EXPECT_EQ(message.background, std::optional<QColor>(Theme::errorContainer()));
    ASSERT_NE(screen->timeline(), nullptr);
    // The timeline falls back to the same hint as with no media, since it has no waveform to draw.
    EXPECT_EQ(screen->timeline()->hintText(), QStringLiteral("メディアファイルを開いてください。"));
}

TEST_F(MainScreenTest, AboutDialogTextsAndEscapePodButtonCloseIt)
{
    task_wait::wait(Access::selectDestination(*screen, 4));
    auto *about = qobject_cast<AboutDialog *>(openDialog("aboutDialog"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->licenseButton()->text(), QStringLiteral("ライセンス"));
    EXPECT_EQ(about->escapePodButton()->text(), QStringLiteral("エスケープポッド"));
    EXPECT_EQ(about->closeButton()->text(), QStringLiteral("閉じる"));
    about->licenseButton()->click();
    auto *licenses = about->findChild<QDialog *>(QStringLiteral("licensePage"));
    ASSERT_NE(licenses, nullptr);
    const QStringList names = [&] {
        QStringList out;
        // Entry names may carry more after a space, such as a version. Taking the first word keeps
        // the list of names stable when that part changes.
        for (const LicensePage::Entry &e : LicensePage::entries())
            out << e.name.section(QLatin1Char(' '), 0, 0);
        return out;
    }();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Qt"), QStringLiteral("libmpv"), QStringLiteral("FFmpeg"), QStringLiteral("ICU"),
                                  QStringLiteral("libzip"), QStringLiteral("QCoro"), QStringLiteral("Kosugi")}));
    licenses->close();
    // Links that cannot be opened do nothing; the build's links show only
    // with their addresses.
    EXPECT_FALSE(AboutDialog::openLink(QUrl()));
    EXPECT_FALSE(AboutDialog::openLink(QUrl(QStringLiteral("javascript:alert(1)"))));
    // Addresses come from the build and may be absent. A button must exist exactly when its link
    // can be opened, so the comparison holds for builds with and without them.
    const AboutLinks links = AboutLinks::fromBuild();
    EXPECT_EQ(about->authorPageButton() != nullptr, AboutDialog::canOpen(links.authorPageUrl));
    EXPECT_EQ(about->sourceButton() != nullptr, AboutDialog::canOpen(links.sourceUrl));
    EXPECT_TRUE(about->isVisible());
    // Besides the close button, this one also dismisses the dialog.
    about->escapePodButton()->click();
    EXPECT_FALSE(about->isVisible());
}

// With no earlier media to go back to, a failed open must leave path, waveform and player empty. A
// length of 0 means the player holds nothing, and play() must then finish without starting.
TEST_F(MainScreenTest, FailedFirstOpenShowsNoMediaAndThePlayerHoldsNone)
{
    openMedia(writeFile(QStringLiteral("broken.mp3"), QByteArray(64, 'x')));
    EXPECT_EQ(screen->mediaFilePath(), std::nullopt);
    EXPECT_EQ(screen->waveformData(), nullptr);
    EXPECT_EQ(screen->mediaPlayer()->duration(), 0);
    task_wait::wait(screen->mediaPlayer()->play());
    EXPECT_FALSE(screen->mediaPlayer()->isPlaying());
}

TEST_F(MainScreenTest, SilentFallbackOutputIsToldOnceUnlessAskedFor)
{
    const QString tone = generateTone(folders.root(), QStringLiteral("tone.wav"), 1);
    const QString notice = QStringLiteral("音声出力デバイスが見つからないため、音声なしで再生します");
    // The fixture's screen was asked for the null output: no word of it.
    openMedia(tone);
    // The player reports its output some time after the open, so an empty name means not known
    // yet. Checking for the notice earlier could miss it.
    ASSERT_TRUE(task_wait::until([&] { return !screen->mediaPlayer()->audioOutput().isEmpty(); }));
    EXPECT_FALSE(snackTexts().contains(notice));

    for (const bool chinese : {false, true}) {
        if (chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        // The old screen, with its player, is gone before the environment changes for the new one.
        screen.reset();
        // The machine's own output, as a user's start has it.
        const QByteArray forced = qgetenv("CORVANE_AUDIO_OUTPUT");
        qunsetenv("CORVANE_AUDIO_OUTPUT");
        screen = std::make_unique<MainScreen>(dialogs);
        // The variable matters while the screen is built, so it is put back right afterwards and
        // later tests again start with the null output.
        qputenv("CORVANE_AUDIO_OUTPUT", forced);
        screen->resize(1000, 700);
        screen->show();
        openMedia(tone);
        // The second open is the point of the test: a notice repeated with each file would be
        // counted twice.
        openMedia(tone);
        ASSERT_TRUE(task_wait::until([&] { return !screen->mediaPlayer()->audioOutput().isEmpty(); }));
        const QString text = chinese ? QStringLiteral("未找到音频输出设备，将无声播放") : notice;
        // Without a sound device (as on the test machines) once; with one, never.
        const qsizetype expected = screen->mediaPlayer()->audioOutput() == QLatin1String("null") ? 1 : 0;
        EXPECT_EQ(snackTexts().count(text), expected) << screen->mediaPlayer()->audioOutput().toStdString();
    }
}

TEST_F(MainScreenTest, AToolsWholeOutputStaysOutOfTheSnackBar)
{
    // An ffmpeg that answers the version question and otherwise fails the way
    // the real one does: banner, build configuration, library versions, then
    // the lines that matter.
    QByteArray banner = "ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers\n"
                        "  built with gcc 12 (Debian 12.2.0-14)\n"
                        "  configuration: --prefix=/usr";
    // Sixty options make the configuration line very long. The last, "--enable-option59", serves
    // below as a marker for the early part of the output.
    for (int i = 0; i < 60; ++i)
        banner += " --enable-option" + QByteArray::number(i);
    banner += "\n";
    for (const char *lib : {"libavutil", "libavcodec", "libavformat", "libavdevice", "libavfilter", "libswscale"})
        banner += QByteArray("  ") + lib + "      57. 28.100 / 57. 28.100\n";
    // The quoted 'EOF' keeps the shell from expanding anything in the text, and the output goes to
    // stderr as ffmpeg's own messages do. Exit code 1 marks the run as failed.
    const QByteArray body = "#!/bin/sh\n"
                            "if [ \"$1\" = \"-version\" ]; then echo 'ffmpeg version 5.1.6'; exit 0; fi\n"
                            "cat >&2 <<'EOF'\n" + banner + "Input #0, wav, from 'x.wav':\n"
                            "  Duration: 00:00:02.00, bitrate: 705 kb/s\n\n"
                            "first of the last\n"
                            "second of the last\n"
                            "third of the last\n"
                            "EOF\n"
                            "exit 1\n";
    const QString bin = folders.root() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), body);
    QStringList logged;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture the local
    // list. It reaches the list through this static pointer instead.
    static QStringList *sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (sink)
            sink->append(message);
    });
    // The tone is made before the search path changes, so the failing script cannot get in the way
    // of creating it.
    const QString tone = generateTone(folders.root(), QStringLiteral("tone.wav"), 2);
    {
        // The block limits the changed path to this one open; the script is found ahead of an
        // installed ffmpeg while onPath lives.
        media_fixtures::PathPrepend onPath(bin);
        openMedia(tone);
    }
    // The handler is taken out before the pointer is cleared and before the first ASSERT, which
    // may leave the function early. Otherwise later messages would be appended to a list that no
    // longer exists.
    qInstallMessageHandler(previous);
    sink = nullptr;

    ASSERT_EQ(snackBar()->history().size(), 1u);
    const QString text = snackBar()->history()[0].text;
    // Of the whole output the user sees the last three lines, below the usual prefix.
    EXPECT_EQ(text, QStringLiteral("波形の解析に失敗しました：Exception: FFmpeg の処理に失敗しました：\n"
                                   "first of the last\nsecond of the last\nthird of the last"));
    // The whole output still reaches the debug log.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &line) {
        // Both markers must be in one message: the option from the banner at the start and the
        // line at the very end.
        return line.contains(QStringLiteral("--enable-option59")) && line.contains(QStringLiteral("third of the last"));
    }));
    // A few lines of red, not half the window.
    auto *panel = snackBar()->findChild<QWidget *>(QStringLiteral("snackBarPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_LT(panel->height(), 160);
}

TEST_F(MainScreenTest, EveryTimingControlIsWholeAtTheMinimumSize)
{
    openMedia(generateTone(folders.root(), QStringLiteral("tone.wav"), 2));
    // Lyrics and media are both loaded, so that the timeline and editor are present and compete
    // with the controls for the small space.
    screen->lyricsState()->loadLrcText(QStringLiteral("[1]あ[1]い\n[1]う\n"));
    // Asked smaller, the screen stays at its minimum.
    screen->resize(300, 200);
    EXPECT_EQ(screen->size(), MainScreen::minimumScreenSize);
    task_wait::until([&] { return screen->taggingButton() && screen->taggingButton()->height() > 0; });
    // Layout changes travel as posted events. They are delivered here so that the sizes measured
    // below are final.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();

    saveScreenshot(screen.get(), QStringLiteral("timing-minimum"));
    const QRect inside = screen->rect();
    // A widget passes when its box lies inside the screen and no ancestor cuts it. If a 40 px high
    // button had its lower 10 px clipped, its visible region would be 30 px high and differ from
    // its own rectangle. A missing or hidden widget fails as well.
    const auto wholeOnScreen = [&](QWidget *widget) {
        if (!widget || !widget->isVisible())
            return false;
        const QRect box(widget->mapTo(screen.get(), QPoint(0, 0)), widget->size());
        return inside.contains(box) && widget->visibleRegion().boundingRect() == widget->rect();
    };
    TaggingButton *tagging = screen->taggingButton();
    EXPECT_TRUE(wholeOnScreen(tagging));
    EXPECT_GE(tagging->height(), 80);
    ToolbarArea *toolbar = screen->toolbar();
    // The tool tip is printed on failure, since the loop would not otherwise tell which button was
    // cut off.
    for (RoundToolButton *button : {toolbar->playButton(), toolbar->taggingButton(), toolbar->offsetButton(),
                                    toolbar->timeShiftButton(), toolbar->speedButton(), toolbar->hapticButton()})
        EXPECT_TRUE(wholeOnScreen(button)) << button->toolTip().toStdString();
    EXPECT_TRUE(wholeOnScreen(screen->filesButton()));
    EXPECT_TRUE(wholeOnScreen(screen->textModeButton()));
    // The waveform and the editor keep a usable height.
    EXPECT_GE(screen->timeline()->height(), 64);
    auto *editor = screen->findChild<QWidget *>(QStringLiteral("lyricsEditorCard"));
    ASSERT_NE(editor, nullptr);
    // Together with the timeline's 64 px and the tagging button's 80 px, this stops one area from
    // being squeezed to make the others fit.
    EXPECT_GE(editor->height(), 160);
}
