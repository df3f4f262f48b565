// The subtitle preview screen and its launcher on real libmpv.
#include "screens/ass_preview_launcher.h"
#include "screens/ass_preview_screen.h"

#include "l10n/app_localizations.h"
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "views/ass_preview_view.h"
#include "widgets/snack_bar.h"

#include "screens_test_support.h"
#include "support/ass_export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <coroutine>

// Feeds log batches straight into the screen's handler and reaches its widgets, so the log tests
// need no real libmpv message.
struct AssPreviewScreenTestAccess {
    static void logMessages(AssPreviewScreen &s, const QList<PlayerLogMessage> &m) { s._onLogMessages(m); }
    static QPushButton *logButton(AssPreviewScreen &s) { return s._logButton; }
    static QWidget *banner(AssPreviewScreen &s) { return s._banner; }
    static AssPreviewView *view(AssPreviewScreen &s) { return s._view; }
    static QWidget *back(AssPreviewScreen &s) { return reinterpret_cast<QWidget *>(s._back); }
};

namespace {

using Access = AssPreviewScreenTestAccess;
// The tests compare player positions in microseconds, so 2 * kSecond is 2000000 and kSecond / 10
// is a tolerance of a tenth of a second.
constexpr qint64 kSecond = 1000000;

// Holds a coroutine until the test opens it.
struct Gate {
    // Stays true once set, so a coroutine that reaches the gate after open() passes await_ready
    // and does not suspend.
    bool opened = false;
    // There is room for one waiter only. A second coroutine suspending here would overwrite the
    // first handle, and the first would never be resumed.
    std::coroutine_handle<> waiter;
    struct Awaiter {
        // A plain pointer, so the gate must outlive the coroutine that waits on it.
        Gate *gate;
        bool await_ready() const noexcept { return gate->opened; }
        void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    // Runs the waiting coroutine inside this call, up to its next suspension or its end. With
    // nobody waiting it only leaves the gate open.
    void open()
    {
        // The flag is set before resuming, so the coroutine passes if it awaits the same gate
        // again. The exchange empties the handle first, so a second open() does not resume a
        // coroutine that has already moved on.
        opened = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

// Japanese text, so checks against it rely on SetUp having put the Japanese localization in place.
// The reason for the failure follows the prefix.
const QString failurePrefix = QStringLiteral("プレビューの読み込みに失敗しました：");

class AssPreviewScreenTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, so the variable is already in the environment
    // when a test creates a player.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        window.resize(960, 540);
        window.show();
        // Two timed lines, where the second starts on the same tag that ends the first.
        const LyricDocument document =
            LrcParser::parseDocument(QStringLiteral("[00:01:00]あいう[00:03:00]\n[00:03:00]かきく[00:05:00]\n"));
        assText = AssExporter::generateAssNow(document, defaultAssExportSettings());
    }
    // The localization is shared by the whole process, and one test switches it to Chinese.
    // Putting Japanese back keeps that from reaching later tests.
    void TearDown() override { AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>()); }

    // Encodes a plain colour at 25 frames per second with a key frame interval of 25 frames, so
    // there is a key frame at least once a second for the seeks. A length of 12 seconds gives 300
    // frames.
    QString makeClip(double seconds)
    {
        const QString clip = folders.temp() + QStringLiteral("/clip.mp4");
        // EXPECT is used because ASSERT needs a function that returns void. The path is therefore
        // returned even when ffmpeg failed, and the test then fails later at loading.
        EXPECT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                               QStringLiteral("color=c=0x203050:s=640x360:r=25:d=%1").arg(seconds), QStringLiteral("-c:v"),
                                               QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), clip}));
        return clip;
    }

    // Builds a preparation that finishes without suspending. The captures live in the lambda
    // object and not in the coroutine frame, so whoever calls it must keep the lambda alive until
    // the task has ended.
    AssPreviewLauncher::Prepare content(std::optional<QString> fontPath = std::nullopt)
    {
        return [text = assText, fontPath]() -> QCoro::Task<AssPreviewContent> {
            co_return AssPreviewContent{.assText = text, .fontFaceIndex = 0, .customFontPath = fontPath};
        };
    }

    // Starts a preview and waits for its screen.
    AssPreviewScreen *open(AssPreviewLauncher &launcher, const QString &media)
    {
        // The returned task is dropped on purpose here: the preview goes on by itself and the
        // screen is watched for through the launcher.
        launcher.previewAss(&window, media, content());
        // The result of the wait is not checked, so a timeout gives a null screen. Callers must
        // test the pointer before they use it.
        task_wait::until([&] { return launcher.screen() != nullptr; }, 30000);
        return launcher.screen();
    }

    // Gives nullopt both when the context has no snack bar and when nothing was said yet. It reads
    // the history, so a message does not have to be still on display.
    static std::optional<SnackBarMessage> lastSnack(QWidget *context)
    {
        SnackBar *bar = SnackBar::of(context);
        if (!bar || bar->history().empty())
            return std::nullopt;
        return bar->history().back();
    }

    // Members are destroyed in reverse order, so the window and the preview screens it owns are
    // gone before the folders object that their files came from.
    TempFolders folders;
    QWidget window;
    QString assText;
};

// Covers two failures with the same message: a media file that does not exist, opened through the
// launcher, and a good tone with a missing subtitle file, given directly to a screen.
TEST_F(AssPreviewScreenTest, MissingMediaOrSubtitlesShowTheRedSnackBarAboveTheScreen)
{
    AssPreviewLauncher launcher;
    // The screen is expected to open although the file is missing. The failure is reported
    // afterwards, from the open screen.
    AssPreviewScreen *screen = open(launcher, folders.temp() + QStringLiteral("/missing.mp4"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(task_wait::until([&] { return lastSnack(&window).has_value(); }, 30000));
    const SnackBarMessage message = *lastSnack(&window);
    EXPECT_TRUE(message.text.startsWith(failurePrefix)) << message.text.toStdString();
    // Being longer than the prefix shows that a reason was added after it.
    EXPECT_GT(message.text.size(), failurePrefix.size());
    ASSERT_TRUE(message.background.has_value());
    // Bounds instead of an exact colour, so another shade of red still passes.
    EXPECT_GT(message.background->red(), 150);
    EXPECT_LT(message.background->green(), 100);
    // The screen stays open, under the snack bar.
    EXPECT_TRUE(screen->isVisible());
    const QObjectList &children = window.children();
    // Qt keeps sibling widgets in stacking order in the child list, with later ones on top. A
    // higher index for the snack bar therefore means it covers the screen.
    EXPECT_GT(children.indexOf(SnackBar::of(&window)), children.indexOf(screen));
    saveScreenshot(&window, QStringLiteral("ass_preview_failure"));
    screen->close();
    EXPECT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }));

    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    auto *direct = new AssPreviewScreen(tone, folders.temp() + QStringLiteral("/none.ass"), std::nullopt, &window);
    // The history already holds the first failure, so the wait below looks for growth. Waiting for
    // a non-empty history would succeed at once with the old message.
    const size_t before = SnackBar::of(&window)->history().size();
    EXPECT_TRUE(task_wait::until([&] { return SnackBar::of(&window)->history().size() > before; }, 30000));
    EXPECT_TRUE(lastSnack(&window)->text.startsWith(failurePrefix));
    direct->close();
}

TEST_F(AssPreviewScreenTest, LogLinesKeepOnlySubtitleAndFontModules)
{
    struct Row {
        const char *prefix;
        // Holds nullopt where the message must be dropped, otherwise the exact formatted line.
        std::optional<const char *> line;
    };
    const std::vector<Row> rows = {
        {"ffmpeg/demuxer", std::nullopt},
        {"cplayer", std::nullopt},
        {"sub", "[WARN] [sub] x"},
        {"sub/ass", "[WARN] [sub/ass] x"},
        {"osd/libass", "[WARN] [osd/libass] x"},
        {"fontselect", "[WARN] [fontselect] x"},
    };
    for (const Row &row : rows) {
        // The level goes in as "warn" and must come out as "[WARN]", followed by the module prefix
        // and the text.
        const auto line = AssPreviewScreen::logLine(PlayerLogMessage{QString::fromUtf8(row.prefix), QStringLiteral("warn"), QStringLiteral("x")});
        // Must be an ASSERT: the dereference of row.line below is only valid when both sides agree
        // on having a value.
        ASSERT_EQ(line.has_value(), row.line.has_value()) << row.prefix;
        if (line)
            EXPECT_EQ(*line, QString::fromUtf8(*row.line));
    }
}

TEST_F(AssPreviewScreenTest, LogButtonCountsTheNewestLines)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    const QString assPath = folders.temp() + QStringLiteral("/preview_temp.ass");
    QFile file(assPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(assText.toUtf8());
    file.close();

    struct Row {
        bool chinese;
        const char *label;
    };
    // Japanese has to come first, because the switch to Chinese stays in force for the rest of the
    // test. The label with 500 lines further down is expected in Chinese for that reason.
    for (const Row &row : {Row{false, "警告・エラー 2 件"}, Row{true, "警告与错误 2 条"}}) {
        if (row.chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        auto *screen = new AssPreviewScreen(tone, assPath, std::nullopt, &window);
        // The button stays hidden until a line is kept. The window was shown in SetUp, so a false
        // here comes from the button and not from a hidden parent.
        EXPECT_FALSE(Access::logButton(*screen)->isVisible());
        // Three messages go in and the label must say 2, since the ffmpeg/demuxer one is filtered
        // out before counting.
        Access::logMessages(*screen, {PlayerLogMessage{QStringLiteral("ffmpeg/demuxer"), QStringLiteral("warn"), QStringLiteral("no")},
                                      PlayerLogMessage{QStringLiteral("sub"), QStringLiteral("warn"), QStringLiteral("a")},
                                      PlayerLogMessage{QStringLiteral("osd/libass"), QStringLiteral("error"), QStringLiteral("b")}});
        EXPECT_TRUE(Access::logButton(*screen)->isVisible());
        EXPECT_EQ(Access::logButton(*screen)->text(), QString::fromUtf8(row.label));
        screen->close();
    }

    auto *screen = new AssPreviewScreen(tone, assPath, std::nullopt, &window);
    QList<PlayerLogMessage> many;
    // One more than the limit. The texts run from 0 to 500, so dropping the oldest leaves 1 to
    // 500, which is what the front and back checks look for.
    for (int i = 0; i < 501; ++i)
        many.append(PlayerLogMessage{QStringLiteral("sub"), QStringLiteral("warn"), QString::number(i)});
    Access::logMessages(*screen, many);
    ASSERT_EQ(screen->assLogs().size(), AssPreviewScreen::maxLogLines);
    EXPECT_EQ(screen->assLogs().front(), QStringLiteral("[WARN] [sub] 1"));
    EXPECT_EQ(screen->assLogs().back(), QStringLiteral("[WARN] [sub] 500"));
    EXPECT_EQ(Access::logButton(*screen)->text(), QStringLiteral("警告与错误 500 条"));
    screen->close();
}

TEST_F(AssPreviewScreenTest, DoubleClickSeeksFiveSecondsClampedAndHoldingFastForwards)
{
    AssPreviewLauncher launcher;
    // Twelve seconds leave room for the jump from 2 to 7 seconds without touching the end of the
    // clip.
    AssPreviewScreen *screen = open(launcher, makeClip(12));
    ASSERT_NE(screen, nullptr);
    AssPreviewPlayer *player = screen->player();
    // A known duration shows that the media is loaded, so the seeks below have something to act
    // on.
    ASSERT_TRUE(task_wait::until([&] { return player->isPlaying() && player->duration() > 0; }, 30000));
    // Paused, the position stands still, so it can be compared with a target to within a tenth of
    // a second.
    task_wait::wait(player->pause());
    task_wait::wait(player->seek(2 * kSecond));
    ASSERT_TRUE(task_wait::until([&] { return std::llabs(player->position() - 2 * kSecond) < kSecond / 10; }, 30000));
    saveScreenshot(&window, QStringLiteral("ass_preview_screen"));

    AssPreviewView *view = Access::view(*screen);
    // Three quarters across is the right half, which seeks forwards: 2 + 5 = 7 seconds.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(view->width() * 3 / 4, view->height() / 2));
    EXPECT_TRUE(task_wait::until([&] { return std::llabs(player->position() - 7 * kSecond) < kSecond / 10; }, 30000))
        << player->position();
    // Ends the gesture, so the next double click does not begin with the button still down.
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() * 3 / 4, view->height() / 2));
    // Starts closer to the beginning than one step. The left half seeks back, and 3 - 5 = -2 must
    // be clamped to 0.
    task_wait::wait(player->seek(3 * kSecond));
    ASSERT_TRUE(task_wait::until([&] { return std::llabs(player->position() - 3 * kSecond) < kSecond / 10; }, 30000));
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(view->width() / 4, view->height() / 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() / 4, view->height() / 2));
    EXPECT_TRUE(task_wait::until([&] { return player->position() < kSecond / 10; }, 30000)) << player->position();

    // The press-and-hold time is the platform's.
    EXPECT_EQ(view->longPressTimer()->interval(), QGuiApplication::styleHints()->mousePressAndHoldInterval());
    // Pressed and not released, so the hold timer can run out and start the fast forward. The
    // release further down ends it.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(task_wait::until([&] { return screen->isFastForwarding(); }, 10000));
    EXPECT_TRUE(Access::banner(*screen)->isVisible());
    // The rate is polled, as the player may take it over a little later than the screen changes
    // its own state.
    EXPECT_TRUE(task_wait::until([&] { return player->rate() == 2.0; }));
    saveScreenshot(&window, QStringLiteral("ass_preview_fast_forward"));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(100, 100));
    // Checked without waiting: the screen must leave fast forward and hide the banner while it
    // handles the release. Only the player's rate may follow later.
    EXPECT_FALSE(screen->isFastForwarding());
    EXPECT_FALSE(Access::banner(*screen)->isVisible());
    EXPECT_TRUE(task_wait::until([&] { return player->rate() == 1.0; }));
    screen->close();
    EXPECT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }));
}

TEST_F(AssPreviewScreenTest, BackAndEscapeDeleteTheFileAndTheFolderAndThePlayer)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 4.0);
    // Leaves once by the back button and once by Escape, with the same cleanup expected from both.
    for (const bool escape : {false, true}) {
        AssPreviewLauncher launcher;
        QList<bool> busy;
        QObject::connect(&launcher, &AssPreviewLauncher::busyChanged, [&](bool b) { busy << b; });
        AssPreviewScreen *screen = open(launcher, tone);
        ASSERT_NE(screen, nullptr);
        // A QPointer becomes null when its object is destroyed, which is how the test later sees
        // that the player is gone.
        QPointer<AssPreviewPlayer> player = screen->player();
        // Copied now, because the player that knows the path no longer exists when the folder is
        // checked again.
        const QString config = player->fontsConfigDir();
        EXPECT_FALSE(config.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(config + QStringLiteral("/fonts")));
        EXPECT_TRUE(QFileInfo::exists(AssPreviewLauncher::tempFilePath()));
        EXPECT_TRUE(launcher.isBusy());
        // Waits for playback so that a running player is torn down, not one that is still loading.
        ASSERT_TRUE(task_wait::until([&] { return player->isPlaying(); }, 30000));

        if (escape)
            QTest::keyClick(screen, Qt::Key_Escape);
        else
            QTest::mouseClick(Access::back(*screen), Qt::LeftButton);
        // The checks after this do not wait. The launcher must therefore stop being busy only
        // after the player, the file and the folder have gone.
        EXPECT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }));
        EXPECT_TRUE(player.isNull());
        EXPECT_FALSE(QFileInfo::exists(config));
        EXPECT_FALSE(QFileInfo::exists(AssPreviewLauncher::tempFilePath()));
        // One change each way, so neither a repeated signal nor a missing one passes.
        EXPECT_EQ(busy, (QList<bool>{true, false}));
        EXPECT_EQ(launcher.screen(), nullptr);
    }
}

TEST_F(AssPreviewScreenTest, SecondPressWhilePreparingDoesNothing)
{
    AssPreviewLauncher launcher;
    int prepared = 0;
    Gate gate;
    auto slowPrepare = [&]() -> QCoro::Task<AssPreviewContent> {
        ++prepared;
        co_await Gate::Awaiter{&gate};
        co_return AssPreviewContent{.assText = assText};
    };
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    // A QCoro task starts running when it is called, so it is already held at the gate on return.
    // That is why the busy state can be checked without turning the event loop.
    launcher.previewAss(&window, tone, slowPrepare);
    EXPECT_TRUE(launcher.isBusy());
    // Returns at once, without preparing.
    task_wait::wait(launcher.previewAss(&window, tone, slowPrepare), 1000);
    // A second preparation would raise the count to 2 and would also replace the single waiter in
    // the gate.
    EXPECT_EQ(prepared, 1);
    // An export (the main screen's busy state) blocks it too.
    AssPreviewLauncher other;
    // This launcher has no preview of its own, so only the callback can be what stops it.
    other.setExternalBusy([] { return true; });
    task_wait::wait(other.previewAss(&window, tone, slowPrepare), 1000);
    EXPECT_EQ(prepared, 1);

    // The first press was held back, not cancelled: its screen must still open after the refused
    // ones.
    gate.open();
    ASSERT_TRUE(task_wait::until([&] { return launcher.screen() != nullptr; }, 30000));
    launcher.screen()->close();
    EXPECT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }));
}

// The page the preview belongs to is left while the preview is prepared:
// switched away (hidden, deleted later) or already deleted. Nothing opens,
// nothing is said, and the file and the busy state go.
TEST_F(AssPreviewScreenTest, PageLeftDuringThePreparationOpensNothing)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    ASSERT_FALSE(tone.isEmpty());
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "hidden");
        auto *page = new QWidget(&window);
        page->resize(window.size());
        page->show();
        AssPreviewLauncher launcher;
        QList<bool> busy;
        QObject::connect(&launcher, &AssPreviewLauncher::busyChanged, &launcher, [&](bool b) { busy << b; });
        int shown = 0;
        // Counts the signal as well, because a screen that opened and closed again would leave
        // launcher.screen() null and go unnoticed.
        QObject::connect(&launcher, &AssPreviewLauncher::screenShown, &launcher, [&] { ++shown; });
        Gate gate;
        auto slowPrepare = [&]() -> QCoro::Task<AssPreviewContent> {
            co_await Gate::Awaiter{&gate};
            co_return AssPreviewContent{.assText = assText, .fontFaceIndex = 0, .customFontPath = std::nullopt};
        };
        launcher.previewAss(page, tone, slowPrepare);
        ASSERT_TRUE(launcher.isBusy());
        // The page goes while the preparation is suspended. Opening the gate afterwards makes the
        // launcher continue with a page that is hidden or no longer exists.
        if (deleted)
            delete page;
        else
            page->hide();
        gate.open();
        ASSERT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }, 30000));
        EXPECT_EQ(shown, 0);
        EXPECT_EQ(launcher.screen(), nullptr);
        // The search goes through the whole tree under the window, so a screen placed in a nested
        // widget would be found too.
        EXPECT_TRUE(window.findChildren<AssPreviewScreen *>().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(AssPreviewLauncher::tempFilePath()));
        EXPECT_FALSE(lastSnack(&window).has_value());
        EXPECT_EQ(busy, (QList<bool>{true, false}));
        // In the hidden case the page is still alive and is deleted here, after the launcher has
        // finished with it.
        if (!deleted)
            delete page;
    }
}

// A page put up just before the press, its first showing still waiting in
// the event queue, was never left: its preview opens.
TEST_F(AssPreviewScreenTest, PageNotYetShownWhenPressedGetsItsPreview)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    ASSERT_FALSE(tone.isEmpty());
    auto *holder = new QWidget(&window);
    auto *layout = new QVBoxLayout(holder);
    holder->resize(window.size());
    holder->show();
    // Added to a holder that is already visible, the page is shown by Qt through a queued event.
    // Until the event loop runs it is not visible, as the ASSERT below confirms.
    auto *page = new QWidget;
    layout->addWidget(page);
    ASSERT_FALSE(page->isVisible());
    AssPreviewLauncher launcher;
    // Pressed before that event is delivered. Taking "not visible" alone as "left" would cancel
    // this preview.
    launcher.previewAss(page, tone, content());
    ASSERT_TRUE(task_wait::until([&] { return launcher.screen() != nullptr; }, 30000));
    EXPECT_FALSE(lastSnack(&window).has_value());
    launcher.screen()->close();
    EXPECT_TRUE(task_wait::until([&] { return !launcher.isBusy(); }, 30000));
    // Also deletes the page, which became a child of the holder through the layout.
    delete holder;
}

TEST_F(AssPreviewScreenTest, VanishedFontShowsTheFailureAndDeletesTheFile)
{
    AssPreviewLauncher launcher;
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 2.0);
    // Waits for the whole preview task. It ends in failure without opening a screen, so the checks
    // below need no polling.
    task_wait::wait(launcher.previewAss(&window, tone, content(folders.temp() + QStringLiteral("/gone.ttf"))));
    EXPECT_EQ(launcher.screen(), nullptr);
    EXPECT_FALSE(launcher.isBusy());
    EXPECT_FALSE(QFileInfo::exists(AssPreviewLauncher::tempFilePath()));
    const auto message = lastSnack(&window);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->text.startsWith(failurePrefix)) << message->text.toStdString();
    // The message has to name the missing font file, so the user can tell which one it was.
    EXPECT_TRUE(message->text.contains(QStringLiteral("gone.ttf"))) << message->text.toStdString();
    ASSERT_TRUE(message->background.has_value());
}

} // namespace
