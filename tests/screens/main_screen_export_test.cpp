/*
 * Drives the main screen's subtitle and video export and checks what ends up on disk, in the
 * dialogs and in the snack bar. A test queues an answer in the scripted file dialogs, gives the
 * screen a media path and lyrics, starts an export as a task and then waits for it while events
 * run. Checks placed between the start of a task and its wait see the state the call left behind
 * before it first suspended. The video tests run ffmpeg as a separate process, either a working
 * one or a script that hangs on purpose. Expected messages are literal Japanese or Chinese, so the
 * current localization is process-wide state that a test has to put back.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/ass/ass_exporter.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/ffmpeg_service.h"
#include "services/service_errors.h"
#include "support/ass_export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "screens/ass_export_screen.h"
#include "screens/ass_preview_screen.h"
#include "screens/typography_settings_dialog.h"
#include "views/video_export_dialogs.h"
#include "widgets/file_dialogs.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using Access = MainScreenTestAccess;

namespace {

// Two lyric lines with a time before each character and a closing time at the end of the line: the
// first line runs from 0.50 to 2.00 seconds, the second from 2.20 to 3.00. That fits inside the 3
// second clip of the plain video test.
const QString kLyrics = QStringLiteral("[00:00.50]あ[00:01.00]い[00:01.50]う[00:02.00]\n[00:02.20]か[00:02.60]き[00:03.00]\n");

// Gives an empty array for a file that can't be opened as well as for an empty one. The cancel
// test relies on this: a log that does not exist yet reads as empty instead of failing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A short write counts as failure because the written count is
// compared with the full size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A fake ffmpeg that logs its calls and hangs in the stage named by FAKE_BLOCK
// ("version", "probe", an encoder name or "encode") until it is killed.
const QByteArray kBlockingFfmpeg = R"SH(log="$FAKE_FFMPEG_LOG"
echo "RUN $*" >> "$log"
block() { if [ "$FAKE_BLOCK" = "$1" ]; then echo "BLOCKED" >> "$log"; exec sleep 60; fi; }
case "$1" in
  -version) block version; exit 0 ;;
  -i) block probe; printf '  Duration: 00:00:03.00, start: 0.000000\n  Stream #0:0: Video: h264, yuv420p, 320x240, 25 fps\n' >&2; exit 1 ;;
  -f) block "$8"; exit 1 ;;
esac
block encode
exit 0
)SH";

// Gives each test its own folders, scripted dialogs and visible main screen, and takes them down
// without leaving dialogs or probes to the next test.
class MainScreenExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the screen is built, so that anything reading it during construction already
        // finds it.
        qputenv("CORVANE_AUDIO_OUTPUT", "null");
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        // Shared with the screen: the test keeps its own handle to queue answers and read the
        // recorded requests while the screen asks through the same object.
        dialogs = std::make_shared<ScriptedFileDialogs>();
        screen = std::make_unique<MainScreen>(dialogs);
        screen->resize(1000, 700);
        screen->show();
    }

    void TearDown() override
    {
        // Covers dialogs that are windows of their own as well as those below the screen. The
        // deletion is deferred, so no widget disappears while the list is walked; those the screen
        // owns go with it in the reset below, and their pending deletion is dropped.
        for (QWidget *w : QApplication::allWidgets()) {
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        }
        screen.reset();
        // The probe count is static and not tied to one page, so a probe can outlast the screen.
        // Waiting for zero keeps it from running on into the next test or into folders that are
        // about to go.
        EXPECT_TRUE(task_wait::until([] { return AssExportScreen::runningProbeCount() == 0; }, 60000));
        // Restores Japanese even when a failed ASSERT ended a test in the middle of its Chinese
        // pass.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    // The texts from oldest to newest. Tests take last() for the latest message, which needs at
    // least one entry, and compare size() to show that nothing was added.
    QStringList snackTexts()
    {
        QStringList texts;
        for (const SnackBarMessage &m : SnackBar::of(screen.get())->history())
            texts << m.text;
        return texts;
    }

    // Searches all descendants of the fixture's screen and returns null when there is none, so the
    // same call serves to wait for the dialog to vanish. A dialog that belongs to another screen
    // is not found.
    VideoExportProgressDialog *progressDialog() { return screen->findChild<VideoExportProgressDialog *>(); }
    VideoExportFailureDialog *failureDialog() { return screen->findChild<VideoExportFailureDialog *>(); }

    // Where the video export keeps its subtitles while it works. The tests expect it to be gone
    // after success, failure and cancel alike.
    QString tempAss() const { return folders.temp() + QStringLiteral("/temp_export.ass"); }

    // Declared first and so destroyed last: the folders outlive the dialogs and the screen that
    // use paths in them.
    TempFolders folders;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<MainScreen> screen;
};

} // namespace

// Only the last suffix is cut, so "My Song.final.mp4" gives "My Song.final". Backslashes separate
// folders on any platform, and the dot in "/m.d/clip" belongs to the folder, so the base stays
// "clip".
TEST(MainScreenNames, SuggestedNamesShareTheMediaBaseName)
{
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("D:/media/take2.wav"), QStringLiteral("take2")},
        {QStringLiteral("C:\\music\\My Song.final.mp4"), QStringLiteral("My Song.final")},
        {QStringLiteral("/m/clip"), QStringLiteral("clip")},
        {QStringLiteral("/m.d/clip"), QStringLiteral("clip")},
    };
    for (const auto &[path, base] : cases)
        EXPECT_EQ(MainScreen::mediaBaseName(path), base) << path.value_or(QStringLiteral("none")).toStdString();
    // Without media there is no base name, and a fixed name takes its place.
    EXPECT_EQ(MainScreen::suggestedLyricsFileName(std::nullopt), QStringLiteral("lyrics.txt"));
    EXPECT_EQ(MainScreen::suggestedLyricsFileName(QStringLiteral("D:/media/take2.wav")), QStringLiteral("take2.txt"));
}

// Exports twice to the same path, without and with media. The media changes just the suggested
// name, and the second run also shows that an existing file can be replaced.
TEST_F(MainScreenExportTest, SubtitleFileIsTheGeneratedText)
{
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString path = folders.root() + QStringLiteral("/out.ass");
    for (const std::optional<QString> &media : {std::optional<QString>(), std::optional<QString>(QStringLiteral("D:/media/take2.wav"))}) {
        Access::setMediaPath(*screen, media);
        dialogs->queueAnswer(path);
        task_wait::wait(Access::onExport(*screen, defaultAssExportSettings()));
        const ScriptedFileDialogs::Request &request = dialogs->requests().back();
        EXPECT_TRUE(request.isSave);
        EXPECT_EQ(request.title, QStringLiteral("ASS 字幕の保存先を選択"));
        EXPECT_EQ(request.suggestedName, media ? QStringLiteral("take2.ass") : QStringLiteral("karaoke.ass"));
        EXPECT_EQ(request.fileType, QStringLiteral("ass"));
    }
    const QByteArray bytes = readAll(path);
    // Checked on the raw bytes because fromUtf8 drops a leading byte order mark, so the text
    // comparison that follows could not notice one.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // Generates the text again from the same document and settings, so the comparison holds only
    // as long as the generator gives equal output for equal input.
    EXPECT_EQ(QString::fromUtf8(bytes), AssExporter::generateAssNow(*screen->lyricsState()->document(), defaultAssExportSettings()));
    EXPECT_EQ(snackTexts().last(), QStringLiteral("ASS 字幕を保存しました：") + path);
    EXPECT_FALSE(screen->isExportBusy());

    // A cancelled dialog writes and shows nothing.
    QFile::remove(path);
    // Counted before the cancelled export, since the message of the earlier successful one is
    // still in the history.
    const qsizetype shown = snackTexts().size();
    // No answer is queued this time, which the scripted dialogs take as a cancel.
    task_wait::wait(Access::onExport(*screen, defaultAssExportSettings()));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(snackTexts().size(), shown);
}

TEST_F(MainScreenExportTest, SubtitleFailuresAreShownAndKeepTheOldFile)
{
    // No document: the failure comes before any dialog.
    for (bool chinese : {false, true}) {
        // Both arms are converted to the base pointer because the conditional operator finds no
        // common type for two unique_ptr of different classes.
        AppLocalizations::setCurrent(chinese ? std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsZh>())
                                             : std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsJa>()));
        task_wait::wait(Access::onExport(*screen, defaultAssExportSettings()));
        EXPECT_EQ(snackTexts().last(), chinese ? QStringLiteral("ASS 字幕导出失败：Exception: 尚未载入歌词。")
                                               : QStringLiteral("ASS 字幕の出力に失敗しました：Exception: 歌詞が読み込まれていません。"));
    }
    // The list is empty after both languages, so the missing document was noticed before a path
    // was asked for.
    EXPECT_TRUE(dialogs->requests().empty());
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());

    // A write that fails before the commit leaves the old file as it was.
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString path = folders.root() + QStringLiteral("/old.ass");
    ASSERT_TRUE(writeFile(path, "old subtitles"));
    // The hook runs after the new text is prepared but before it takes the place of the old file.
    // Throwing here stands in for a full disk at the last moment.
    Access::setBeforeAssCommit(*screen, [] { throw FileSystemError(QStringLiteral("disk full")); });
    dialogs->queueAnswer(path);
    task_wait::wait(Access::onExport(*screen, defaultAssExportSettings()));
    EXPECT_EQ(readAll(path), QByteArrayLiteral("old subtitles"));
    EXPECT_EQ(snackTexts().last(), QStringLiteral("ASS 字幕の出力に失敗しました：FileSystemException: disk full"));
    // The pattern also matches names that continue after "old.ass", so a temporary file left
    // beside the target under such a name would show up as a second entry.
    EXPECT_EQ(QDir(folders.root()).entryList({QStringLiteral("old.ass*")}, QDir::Files), QStringList{QStringLiteral("old.ass")});
}

// Follows one successful export from the save dialog to the finished MP4. The source is an MKV,
// while the suggested name is built from its base: "take2" becomes "take2_hardsub.mp4".
TEST_F(MainScreenExportTest, VideoIsEncodedWithProgress)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("take2.mkv"), 3, QStringLiteral("aac"));
    ASSERT_FALSE(video.isEmpty());
    Access::setMediaPath(*screen, video);
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString output = folders.root() + QStringLiteral("/take2_hardsub.mp4");
    dialogs->queueAnswer(output);

    // The task is kept and not yet waited for. No events run before the checks below, so the call
    // itself must have set the busy state, asked for the path and put up the progress dialog.
    auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
    EXPECT_TRUE(screen->isExportBusy());
    const ScriptedFileDialogs::Request &request = dialogs->requests().back();
    EXPECT_EQ(request.title, QStringLiteral("動画の保存先を選択"));
    EXPECT_EQ(request.suggestedName, QStringLiteral("take2_hardsub.mp4"));
    EXPECT_EQ(request.fileType, QStringLiteral("mp4"));

    // The dialog deletes itself when the flow is done. The QPointer then turns null, which is both
    // safe to test and the sign waited for further down.
    QPointer<VideoExportProgressDialog> dialog = progressDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("動画をエンコード中…"));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("エンコーダー：エンコーダーを検出中…"));
    EXPECT_EQ(dialog->percentText(), QStringLiteral("0.0%"));
    QStringList statuses;
    QList<double> progress;
    // The status is stored along with each progress value because the dialog may be gone once the
    // task has ended and could not be asked then.
    QObject::connect(dialog, &ProgressDialog::progressChanged, [&](double p) {
        progress << p;
        statuses << dialog->statusText();
    });
    // Neither Escape nor a close request closes it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    EXPECT_TRUE(dialog && dialog->isVisible());

    task_wait::wait(std::move(task));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // The expected name supposes that the encoder detection ends at the software encoder, so a
    // machine with a usable hardware encoder would show another text.
    EXPECT_EQ(statuses.last(), QStringLiteral("エンコーダー：libx264 (Software)"));
    EXPECT_TRUE(task_wait::until([&] { return !dialog; }));
    EXPECT_EQ(snackTexts().last(), QStringLiteral("動画を保存しました：") + output);
    EXPECT_FALSE(screen->isExportBusy());
    QString info;
    // ffmpeg describes the streams of its input and then exits with an error because no output is
    // named. The result is therefore ignored and only the captured text is used.
    media_fixtures::runFfmpeg({QStringLiteral("-loglevel"), QStringLiteral("info"), QStringLiteral("-i"), output}, &info);
    EXPECT_TRUE(info.contains(QLatin1String("Video: h264"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QLatin1String("Audio: aac"))) << info.toStdString();
    EXPECT_FALSE(QFile::exists(tempAss()));
    // The encode writes under a separate partial name, and a successful run must leave the file
    // under the chosen name alone.
    EXPECT_FALSE(QFile::exists(FfmpegService::partialOutputPath(output)));
}

// A cancel during the encode ends in the failure dialog with the exit code, unlike a cancel at an
// earlier stage, which closes silently. The source lasts 60 seconds so that the encode is still
// running when the click arrives.
TEST_F(MainScreenExportTest, CancelDuringTheEncodeShowsTheExitCode)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("long.mp4"), 60, QStringLiteral("aac"));
    ASSERT_FALSE(video.isEmpty());
    Access::setMediaPath(*screen, video);
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString output = folders.root() + QStringLiteral("/long_hardsub.mp4");
    dialogs->queueAnswer(output);
    auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
    QPointer<VideoExportProgressDialog> dialog = progressDialog();
    ASSERT_TRUE(dialog);
    bool pressed = false;
    QObject::connect(dialog, &ProgressDialog::progressChanged, [&](double) {
        if (!pressed) {
            pressed = true;
            // Queued so that the click runs after the dialog has finished emitting its progress
            // signal and not from inside it. The flag above keeps later progress from queuing
            // further clicks.
            QMetaObject::invokeMethod(dialog->button(), "click", Qt::QueuedConnection);
        }
    });
    task_wait::wait(std::move(task));
    // Proves that the failure below came from the cancel; without any progress the button would
    // not have been pressed.
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(dialog);
    ASSERT_NE(failureDialog(), nullptr);
    // Only the start is compared, since the text may go on after this sentence.
    EXPECT_TRUE(failureDialog()->textView()->toPlainText().startsWith(
        QStringLiteral("Exception: Windows での FFmpeg エンコードに失敗しました（終了コード：-9）。")))
        << failureDialog()->textView()->toPlainText().left(200).toStdString();
    EXPECT_TRUE(failureDialog()->textView()->isReadOnly());
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(FfmpegService::partialOutputPath(output)));
    EXPECT_FALSE(QFile::exists(tempAss()));
}

TEST_F(MainScreenExportTest, TheApplicationEndingDuringTheEncodeEndsItAndRemovesThePartFile)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("long.mp4"), 300, QString());
    ASSERT_FALSE(video.isEmpty());
    Access::setMediaPath(*screen, video);
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString output = folders.root() + QStringLiteral("/long_hardsub.mp4");
    // The partial path is unique to this test's folder, so it also serves to find the encoder
    // process by its command line.
    const QString part = FfmpegService::partialOutputPath(output);
    dialogs->queueAnswer(output);
    auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
    QPointer<VideoExportProgressDialog> dialog = progressDialog();
    ASSERT_TRUE(dialog);
    // The event loop ends as the application's does, once the encode runs.
    QList<qint64> encoders;
    bool partWritten = false;
    // Acts on the first progress that finds an encoder process, when the encode is known to be
    // running. Both facts are recorded here because they can't be established after the loop has
    // ended.
    QObject::connect(dialog, &ProgressDialog::progressChanged, [&](double) {
        if (!encoders.isEmpty())
            return;
        encoders = media_fixtures::processesWithArgument(part);
        partWritten = QFileInfo::exists(part);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    // Ends the loop with code 1 after two minutes, so an encode that reports no progress fails the
    // test instead of hanging it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(120000);
    // No events run between the return of exec and the checks below, so the process and its
    // partial file must already be gone when the loop has ended.
    ASSERT_EQ(QCoreApplication::exec(), 0);
    ASSERT_FALSE(encoders.isEmpty());
    EXPECT_TRUE(partWritten);
    EXPECT_TRUE(media_fixtures::processesWithArgument(part).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(output));
    // Here events run again: the flow ends as after a cancel.
    task_wait::wait(std::move(task));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_FALSE(QFileInfo::exists(tempAss()));
}

// Goes through three failures, from ffmpeg itself, a missing font and a missing document. Each
// must end in the failure dialog and leave no temporary subtitles.
TEST_F(MainScreenExportTest, FailuresEndInTheFailureDialog)
{
    // An MP4 without a picture: ffmpeg fails on its filter.
    const QString audioOnly = folders.root() + QStringLiteral("/sound.mp4");
    // Makes one second of a 440 Hz tone as an AAC track, with no video stream for the subtitle
    // filter to work on.
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"), QStringLiteral("aac"), audioOnly}));
    screen->lyricsState()->loadLrcText(kLyrics);
    Access::setMediaPath(*screen, audioOnly);
    const QString output = folders.root() + QStringLiteral("/sound_hardsub.mp4");
    // An older file under the chosen name must survive a failed encode, which is checked again
    // after each language.
    ASSERT_TRUE(writeFile(output, "older video"));
    for (bool chinese : {false, true}) {
        AppLocalizations::setCurrent(chinese ? std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsZh>())
                                             : std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsJa>()));
        dialogs->queueAnswer(output);
        auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
        // Another dialog opened meanwhile is not the flow's to close.
        auto *other = new QDialog(screen.get());
        other->setObjectName(QStringLiteral("otherDialog"));
        // open() returns at once, so this dialog is up while the export runs. It would be closed
        // too if the flow closed whatever dialog is active instead of its own.
        other->open();
        task_wait::wait(std::move(task));
        VideoExportFailureDialog *failure = failureDialog();
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(other->isVisible());
        EXPECT_TRUE(task_wait::until([&] { return progressDialog() == nullptr; }));
        EXPECT_EQ(failure->windowTitle(), chinese ? QStringLiteral("编码失败") : QStringLiteral("エンコードに失敗しました"));
        EXPECT_EQ(failure->closeButton()->text(), chinese ? QStringLiteral("关闭") : QStringLiteral("閉じる"));
        // The same Japanese words are expected in both passes: the title and button follow the
        // language, but this part of the error text does not.
        EXPECT_TRUE(failure->textView()->toPlainText().contains(QStringLiteral("終了コード："))) << failure->textView()->toPlainText().toStdString();
        // Pictures are taken only on request. The theme is applied to the whole application and
        // the events pumped for a moment so that the dialog is drawn with it.
        if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR")) {
            Theme::apply(*qApp);
            task_wait::pump(300);
            saveScreenshot(failure, QStringLiteral("video-failure-") + (chinese ? QStringLiteral("zh") : QStringLiteral("ja")));
        }
        failure->closeButton()->click();
        delete other;
        // The dialog must be gone before the next pass, as failureDialog() could otherwise return
        // this one instead of the new one.
        EXPECT_TRUE(task_wait::until([&] { return failureDialog() == nullptr; }));
        EXPECT_EQ(readAll(output), QByteArrayLiteral("older video"));
        EXPECT_FALSE(QFile::exists(FfmpegService::partialOutputPath(output)));
        EXPECT_FALSE(QFile::exists(tempAss()));
    }
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());

    // A missing font file: the failure dialog, and no temporary file left.
    AssExportSettings missingFont = defaultAssExportSettings();
    missingFont.customFontPath = folders.root() + QStringLiteral("/gone.ttf");
    dialogs->queueAnswer(output);
    task_wait::wait(Access::onExportVideo(*screen, missingFont));
    ASSERT_NE(failureDialog(), nullptr);
    EXPECT_EQ(failureDialog()->textView()->toPlainText(), QStringLiteral("Exception: フォントファイルが見つかりません：") + *missingFont.customFontPath);
    EXPECT_FALSE(QFile::exists(tempAss()));
    // A press outside the dialog closes it.
    ASSERT_TRUE(task_wait::until([&] { return failureDialog()->isVisible(); }));
    // As the active popup the dialog receives mouse presses outside its own area, which is what
    // makes closing it that way possible.
    EXPECT_EQ(QApplication::activePopupWidget(), failureDialog());
    // The position counts from the dialog's top left corner, so -20, -20 lies 20 pixels to the
    // left of it and above it.
    QTest::mouseClick(failureDialog(), Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_TRUE(task_wait::until([&] { return failureDialog() == nullptr; }));

    // No document: the output is still asked for, then the failure dialog.
    MainScreen empty(dialogs);
    // This second screen has media but no lyrics. It shares the scripted dialogs, so the request
    // count is compared with the one before and not with a fixed number.
    Access::setMediaPath(empty, audioOnly);
    const std::size_t asked = dialogs->requests().size();
    dialogs->queueAnswer(output);
    task_wait::wait(Access::onExportVideo(empty, defaultAssExportSettings()));
    EXPECT_EQ(dialogs->requests().size(), asked + 1);
    // Looked up below the second screen, since failureDialog() searches only the fixture's own.
    auto *noDocument = empty.findChild<VideoExportFailureDialog *>();
    ASSERT_NE(noDocument, nullptr);
    EXPECT_EQ(noDocument->textView()->toPlainText(), QStringLiteral("Exception: 歌詞が読み込まれていません。"));
    EXPECT_FALSE(QFile::exists(tempAss()));
}

// Cancels at each stage ahead of the real encode. The fake ffmpeg stops at a chosen stage and logs
// it, so the click comes at a known point and not by timing.
TEST_F(MainScreenExportTest, CancelBeforeTheEncodeStopsEverything)
{
    const QString bin = folders.root() + QStringLiteral("/fakebin");
    QDir().mkpath(bin);
    // The script replaces itself with the sleep through exec, so killing the started process ends
    // the sleep too and leaves no child behind.
    media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), kBlockingFfmpeg);
    // Puts the fake ahead of an installed ffmpeg for the rest of this test. It has to be in place
    // before the first export starts.
    media_fixtures::PathPrepend path(bin);
    const QString log = folders.root() + QStringLiteral("/runs.log");
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    const QString video = folders.root() + QStringLiteral("/take.mp4");
    // The content doesn't matter because the fake prints a fixed stream description for whatever
    // file it is given.
    ASSERT_TRUE(writeFile(video, "not looked at"));
    Access::setMediaPath(*screen, video);
    screen->lyricsState()->loadLrcText(kLyrics);
    const QString output = folders.root() + QStringLiteral("/take_hardsub.mp4");

    // "generation": the cancel comes while the subtitles are generated.
    for (const char *stage : {"generation", "version", "probe", "h264_nvenc", "h264_qsv", "h264_amf"}) {
        // Each stage starts with an empty log; a "BLOCKED" left from the previous one would end
        // the wait below too early.
        QFile::remove(log);
        // The script inherits this and compares it at each step. For "h264_qsv", the trial of
        // another encoder exits with 1 and is logged as a run, and the trial that names h264_qsv
        // as its eighth argument hangs. "generation" matches no step of the script.
        qputenv("FAKE_BLOCK", stage);
        dialogs->queueAnswer(output);
        const qsizetype shown = snackTexts().size();
        auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
        QPointer<VideoExportProgressDialog> dialog = progressDialog();
        ASSERT_TRUE(dialog) << stage;
        // For "generation" nothing is waited for: no events run before the click, so the cancel is
        // in place before the flow can go on.
        if (QByteArray(stage) != "generation")
            ASSERT_TRUE(task_wait::until([&] { return readAll(log).contains("BLOCKED"); }, 30000)) << stage;
        // Taken while the fake hangs. If the log is still the same after the cancel, no further
        // ffmpeg was started, neither the next encoder trial nor the encode.
        const QByteArray runsBefore = readAll(log);

        // A second export meanwhile asks for nothing.
        const std::size_t asked = dialogs->requests().size();
        // Both kinds of export are tried while the first is busy, and both must return without
        // opening a save dialog. They are waited for while the first task is still pending.
        task_wait::wait(Access::onExportVideo(*screen, defaultAssExportSettings()));
        task_wait::wait(Access::onExport(*screen, defaultAssExportSettings()));
        EXPECT_EQ(dialogs->requests().size(), asked) << stage;

        dialog->button()->click();
        EXPECT_TRUE(task_wait::until([&] { return !dialog; })) << stage;
        task_wait::wait(std::move(task));
        EXPECT_EQ(readAll(log), runsBefore) << stage;
        // A cancel this early is not reported: no message is added and no failure dialog appears.
        EXPECT_EQ(snackTexts().size(), shown) << stage;
        EXPECT_EQ(failureDialog(), nullptr) << stage;
        EXPECT_FALSE(QFile::exists(output)) << stage;
        EXPECT_FALSE(QFile::exists(tempAss())) << stage;
        EXPECT_FALSE(screen->isExportBusy()) << stage;
    }
    // The environment belongs to the whole process and would otherwise reach programs started by
    // later tests.
    qunsetenv("FAKE_BLOCK");
    qunsetenv("FAKE_FFMPEG_LOG");
}

// The page's buttons must follow the screen's busy state, both on a page that is open when the
// export starts and on one created while it runs.
TEST_F(MainScreenExportTest, ExportPageFollowsTheBusyState)
{
    task_wait::wait(Access::selectDestination(*screen, 1));
    AssExportScreen *page = screen->assExportPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->exportButton()->isEnabled());
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("v.mp4"), 0.5, QStringLiteral("aac"));
    Access::setMediaPath(*screen, video);
    screen->lyricsState()->loadLrcText(kLyrics);
    EXPECT_TRUE(page->previewButton()->isEnabled());
    dialogs->queueAnswer(folders.root() + QStringLiteral("/o.mp4"));
    auto task = Access::onExportVideo(*screen, defaultAssExportSettings());
    // Checked before any events run, so the page must learn of the busy state directly from the
    // call that starts the export.
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->previewButton()->isEnabled());
    // A new view of the page during the export is busy too.
    task_wait::wait(Access::selectDestination(*screen, 0));
    task_wait::wait(Access::selectDestination(*screen, 1));
    // Fetched again because leaving the page discards it, and the old pointer must not be used
    // after the switch. The new page gets no change signal for an export already running, so it
    // has to take over the state when it is built.
    page = screen->assExportPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->exportButton()->isEnabled());
    if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR")) {
        Theme::apply(*qApp);
        for (bool chinese : {false, true}) {
            AppLocalizations::setCurrent(chinese ? std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsZh>())
                                                 : std::unique_ptr<AppLocalizations>(std::make_unique<AppLocalizationsJa>()));
            // Deletes itself once finished.
            auto *sample = new VideoExportProgressDialog(chinese ? QStringLiteral("正在检测编码器…") : QStringLiteral("エンコーダーを検出中…"));
            sample->setProgress(0.457);
            // These samples are separate from the dialog of the running export and serve only for
            // the pictures. The export may move on while the events are pumped.
            sample->show();
            task_wait::pump(300);
            saveScreenshot(sample, QStringLiteral("video-progress-") + (chinese ? QStringLiteral("zh") : QStringLiteral("ja")));
            sample->finish();
        }
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }
    task_wait::wait(std::move(task));
    // This is the page created during the export, so it must also react when the busy state ends.
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_TRUE(QFile::exists(folders.root() + QStringLiteral("/o.mp4")));
}

TEST_F(MainScreenExportTest, FontRowManageButtonOpensTheFontLibrary)
{
    task_wait::wait(Access::selectDestination(*screen, 1));
    ASSERT_NE(screen->assExportPage(), nullptr);
    auto *manage = screen->assExportPage()->findChild<RoundToolButton *>(QStringLiteral("manageFontsButton"));
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(manage->toolTip(), QStringLiteral("フォントを管理"));
    QTest::mouseClick(manage, Qt::LeftButton);
    // Page 3 is the font library. Switching to it drops the export page, hence the null pointer
    // expected next.
    EXPECT_TRUE(task_wait::until([&] { return screen->selectedPageIndex() == 3; }));
    EXPECT_EQ(screen->assExportPage(), nullptr);
}

// The page's preview button and typography row lead to the preview screen and
// the typography dialog; a preview holds the busy state the exports keep.
TEST_F(MainScreenExportTest, PreviewButtonAndTypographyRowOpenTheirScreens)
{
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("tone.wav"), 3);
    ASSERT_FALSE(tone.isEmpty());
    dialogs->queueAnswer(tone);
    // Opens the tone through the file dialog, using the answer queued above, where the export
    // tests set the media path directly.
    task_wait::wait(Access::openMedia(*screen));
    screen->lyricsState()->loadLrcText(kLyrics);
    task_wait::wait(Access::selectDestination(*screen, 1));
    auto *page = screen->findChild<AssExportScreen *>();
    ASSERT_NE(page, nullptr);
    // The button may become usable only after some events have run, so its state is waited for and
    // not read once.
    ASSERT_TRUE(task_wait::until([&] { return page->previewButton()->isEnabled(); }));
    page->previewButton()->click();
    AssPreviewScreen *preview = nullptr;
    ASSERT_TRUE(task_wait::until([&] {
        preview = screen->window()->findChild<AssPreviewScreen *>();
        return preview && preview->isVisible();
    }, 60000));
    // The preview holds the same busy state as an export, and its subtitle file must exist for as
    // long as it is open.
    EXPECT_TRUE(screen->isExportBusy());
    EXPECT_TRUE(QFile::exists(folders.temp() + QStringLiteral("/preview_temp.ass")));
    QTest::keyClick(preview, Qt::Key_Escape);
    // The end of the busy state marks the end of the preview flow. The file is checked right after
    // it, so it must be removed before the state is released.
    ASSERT_TRUE(task_wait::until([&] { return !screen->isExportBusy(); }, 60000));
    EXPECT_FALSE(QFile::exists(folders.temp() + QStringLiteral("/preview_temp.ass")));

    QWidget *row = page->findChild<QWidget *>(QStringLiteral("typographyRow"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    TypographySettingsDialog *dialog = nullptr;
    ASSERT_TRUE(task_wait::until([&] {
        dialog = screen->window()->findChild<TypographySettingsDialog *>();
        return dialog && dialog->isVisible();
    }, 60000));
    // Closed once its first sample is drawn: a render killed by the close
    // would never resume.
    ASSERT_TRUE(task_wait::until([&] { return !dialog->isRenderingPreview(); }, 60000));
    // Set before the dialog is rejected, because the plain pointer can't tell when the dialog has
    // deleted itself.
    QPointer<TypographySettingsDialog> closing(dialog);
    dialog->reject();
    // The waiting flow resumes from a queued signal and the dialog deletes
    // itself after that: both are done once it is gone.
    ASSERT_TRUE(task_wait::until([&] { return closing.isNull(); }, 60000));
}

// Leaving the export page while the preview is being prepared opens no
// preview over the page that follows, and leaves nothing behind.
TEST_F(MainScreenExportTest, PreviewPreparedAfterLeavingThePageDoesNotOpen)
{
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("tone.wav"), 3);
    ASSERT_FALSE(tone.isEmpty());
    dialogs->queueAnswer(tone);
    task_wait::wait(Access::openMedia(*screen));
    screen->lyricsState()->loadLrcText(kLyrics);
    task_wait::wait(Access::selectDestination(*screen, 1));
    // Leaving the page deletes it, possibly after the flow has let go of it. The QPointer lets the
    // test wait for that without touching a dead object.
    QPointer<AssExportScreen> page = screen->assExportPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(task_wait::until([&] { return page->previewButton()->isEnabled(); }, 30000));

    // The preview's preparation starts by taking the busy state: the user
    // switches to the timing page right then.
    bool switched = false;
    // Fires on the change to busy and ignores the change back. The flag is set before the switch,
    // so a further busy signal during it would not switch again.
    QObject::connect(screen.get(), &MainScreen::exportBusyChanged, screen.get(), [&](bool busy) {
        if (busy && !switched) {
            switched = true;
            Access::selectDestination(*screen, 0);
        }
    });
    page->previewButton()->click();
    // Waits for the switch first; the screen is also not busy before the preparation has begun, so
    // the later wait alone could pass too soon.
    ASSERT_TRUE(task_wait::until([&] { return switched; }, 60000));
    EXPECT_EQ(screen->selectedPageIndex(), 0);
    ASSERT_TRUE(task_wait::until([&] { return !screen->isExportBusy(); }, 60000));
    // The page must really be destroyed in the end, which shows that the abandoned preparation
    // does not keep it alive.
    EXPECT_TRUE(task_wait::until([&] { return page.isNull(); }, 30000));
    EXPECT_TRUE(screen->window()->findChildren<AssPreviewScreen *>().isEmpty());
    EXPECT_FALSE(QFile::exists(folders.temp() + QStringLiteral("/preview_temp.ass")));
    // Giving up the preview is not an error, so the user sees no message. The whole history is
    // empty, since opening the tone and loading the lyrics report nothing either.
    EXPECT_TRUE(SnackBar::of(screen.get())->history().empty());
}
