// The typography dialog: its debounced, never overlapping sample renders, its
// rows, and the real ffmpeg behind it.
#include "screens/typography_settings_dialog.h"

#include "l10n/app_localizations.h"
#include "services/fonts/font_service.h"
#include "services/media/ffmpeg_service.h"
#include "services/service_errors.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_row.h"
#include "widgets/theme.h"

#include "screens_test_support.h"
#include "support/ass_export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QApplication>
#include <QBuffer>
#include <QScrollArea>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <csignal>

namespace {

// Gives real PNG bytes that differ by colour, so a test can tell by comparing bytes which render's
// image the dialog kept. The fill is needed because a new QImage has undefined pixels.
QByteArray pngOf(QColor colour)
{
    QImage image(32, 9, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A renderer whose results the test hands out.
struct HeldRenderer {
    // The state shared by a waiting render and the test. Leaving bytes empty when done is set
    // means failure, with the text in error; waiter is the suspended coroutine, if there is one.
    struct Pending {
        bool done = false;
        std::optional<QByteArray> bytes;
        QString error;
        std::coroutine_handle<> waiter;
    };
    // Suspends unless the result is already there, and leaves its handle in the Pending for
    // finish() to resume. The plain pointer holds because the coroutine keeps a shared_ptr to the
    // Pending across the wait.
    struct Awaiter {
        Pending *pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        void await_resume() const noexcept {}
    };
    struct Call {
        AssExportSettings settings;
        std::shared_ptr<Pending> pending;
    };
    std::vector<Call> calls;

    // Records the call, waits for finish(), then throws or returns what it was given. A QCoro task
    // runs at once up to its first suspension, so the call is listed as soon as the dialog asks
    // for a render. It is a static function with its arguments passed in, so the coroutine frame
    // holds them and doesn't depend on a lambda that may be gone by the time it resumes.
    static QCoro::Task<QByteArray> render(HeldRenderer *self, AssExportSettings settings)
    {
        auto pending = std::make_shared<Pending>();
        self->calls.push_back({settings, pending});
        co_await Awaiter{pending.get()};
        if (!pending->bytes)
            throw PlainError(pending->error);
        co_return *pending->bytes;
    }
    // The function keeps a pointer to this object, so the renderer must outlive the dialogs that
    // use it.
    TypographySettingsDialog::Renderer renderer()
    {
        return [this](FfmpegService *, AssExportSettings settings, QString) { return render(this, std::move(settings)); };
    }
    // Resuming runs the render and the dialog code waiting on it before finish() returns, which is
    // why tests check the dialog on the next line without running the event loop. An index with no
    // call makes at() throw.
    void finish(size_t index, std::optional<QByteArray> bytes, QString error = {})
    {
        // Refers to the Pending itself, not to an element of calls. Resuming can start another
        // render, which grows the vector and may move its elements.
        Pending &p = *calls.at(index).pending;
        p.bytes = std::move(bytes);
        p.error = std::move(error);
        // All results are stored before the resume, because the coroutine reads them straight
        // away.
        p.done = true;
        // The handle is taken out first, so a second finish() for the same call can't resume a
        // coroutine that has already ended.
        if (auto h = std::exchange(p.waiter, {}))
            h.resume();
    }
};

// The dialog names its sliders by row number. The tests use row 0 for the font size, 1 for the
// letter spacing, 2 for the decoration width, 4 for the ruby size, 8 for the bottom margin and 9
// for the avatar size.
QSlider *slider(QWidget &dialog, int row)
{
    return dialog.findChild<QSlider *>(QStringLiteral("typographySlider%1").arg(row));
}

class TypographySettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        window.resize(1000, 800);
        window.show();
    }

    std::unique_ptr<TypographySettingsDialog> makeDialog(TypographySettingsValue initial = {})
    {
        // The test owns the dialog although the window is its parent. It is destroyed at the end
        // of the test body, before the window, and a QObject removes itself from its parent, so it
        // is not deleted twice.
        auto dialog = std::make_unique<TypographySettingsDialog>(initial, defaultAssExportSettings(), folders.temp(), &window,
                                                                 held.renderer());
        dialog->show();
        return dialog;
    }

    // Opens a dialog and lets its first render give image A.
    std::unique_ptr<TypographySettingsDialog> openWithFirstImage(TypographySettingsValue initial = {})
    {
        auto dialog = makeDialog(initial);
        // The first render starts from a timer, so the event loop has to run before there is a
        // call to finish.
        EXPECT_TRUE(task_wait::until([&] { return held.calls.size() == 1; }));
        held.finish(0, imageA);
        EXPECT_EQ(dialog->previewImage(), std::optional<QByteArray>(imageA));
        return dialog;
    }

    TempFolders folders;
    QWidget window;
    HeldRenderer held;
    const QByteArray imageA = pngOf(Qt::red);
    const QByteArray imageB = pngOf(Qt::green);
    const QByteArray imageC = pngOf(Qt::blue);
};

TEST_F(TypographySettingsDialogTest, BurstOfChangesGivesOneRenderWithTheLastValues)
{
    auto dialog = makeDialog();
    // Opening schedules the first render at once.
    ASSERT_NE(dialog->previewDebounce(), nullptr);
    // No delay, but still a timer: the first render starts from the event loop, after the
    // constructor has returned.
    EXPECT_EQ(dialog->previewDebounce()->interval(), 0);
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("typographyPreviewSpinner"))->isVisible());
    ASSERT_TRUE(task_wait::until([&] { return held.calls.size() == 1; }));
    held.finish(0, imageA);
    EXPECT_FALSE(dialog->isRenderingPreview());

    QTimer *previous = nullptr;
    for (int size : {90, 95, 100}) {
        slider(*dialog, 0)->setValue(size);
        QTimer *timer = dialog->previewDebounce();
        ASSERT_NE(timer, nullptr);
        // Each change must replace the running timer with a new one of the full 280 ms, so the
        // wait counts from the last change.
        EXPECT_NE(timer, previous);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), TypographySettingsDialog::previewDebounceMs);
        EXPECT_EQ(TypographySettingsDialog::previewDebounceMs, 280);
        previous = timer;
    }
    // The loop above never ran the event loop, so no render has started yet. The single one that
    // follows must carry 100; 90 and 95 are not rendered.
    EXPECT_EQ(held.calls.size(), 1u);
    ASSERT_TRUE(task_wait::until([&] { return held.calls.size() == 2; }));
    EXPECT_EQ(held.calls[1].settings.fontSize, 100);
    held.finish(1, imageB);
    EXPECT_EQ(dialog->previewImage(), std::optional<QByteArray>(imageB));
    EXPECT_FALSE(dialog->isRenderingPreview());
    // Null once the debounce has run out. Together with the two calls in all, this shows that no
    // further render is pending.
    EXPECT_EQ(dialog->previewDebounce(), nullptr);
    EXPECT_EQ(held.calls.size(), 2u);
}

TEST_F(TypographySettingsDialogTest, ChangeDuringARenderGivesExactlyOneMoreAndDropsTheStaleImage)
{
    auto dialog = openWithFirstImage();
    // This render stays open on purpose, so that the next changes fall into its running time.
    slider(*dialog, 2)->setValue(20);
    ASSERT_TRUE(task_wait::until([&] { return held.calls.size() == 2; }));
    EXPECT_TRUE(dialog->isRenderingPreview());
    // The spinner sits in the corner here, as there is already an image to look at; the first
    // render shows the other one.
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("typographyPreviewCornerSpinner"))->isVisible());
    slider(*dialog, 2)->setValue(21);
    slider(*dialog, 2)->setValue(22);
    // The debounce runs out while the render still runs: it is queued.
    ASSERT_TRUE(task_wait::until([&] { return dialog->previewDebounce() == nullptr; }));
    EXPECT_EQ(held.calls.size(), 2u);

    held.finish(1, imageB);
    // Checked without running the event loop: the queued render starts as soon as the old one
    // ends, with no second debounce. It carries 22, and 21 is skipped.
    ASSERT_EQ(held.calls.size(), 3u);
    EXPECT_EQ(held.calls[2].settings.outlineWidth, 22);
    // Image B belongs to the value 20, which is out of date by now, so the dialog drops it and
    // keeps A until C arrives.
    EXPECT_EQ(dialog->previewImage(), std::optional<QByteArray>(imageA));
    held.finish(2, imageC);
    EXPECT_EQ(dialog->previewImage(), std::optional<QByteArray>(imageC));
    EXPECT_FALSE(dialog->isRenderingPreview());
    EXPECT_EQ(held.calls.size(), 3u);
}

TEST_F(TypographySettingsDialogTest, FailureSetsTheTooltipAndKeepsTheImage)
{
    auto dialog = openWithFirstImage();
    slider(*dialog, 8)->setValue(60);
    ASSERT_TRUE(task_wait::until([&] { return held.calls.size() == 2; }));
    // No bytes makes the held render throw an error with this text.
    held.finish(1, std::nullopt, QStringLiteral("boom"));
    EXPECT_EQ(dialog->previewError(), std::optional<QString>(QStringLiteral("Exception: boom")));
    EXPECT_EQ(dialog->previewImage(), std::optional<QByteArray>(imageA));
    // With an image on show the error goes into the corner label. The timeout test further down,
    // which has no image yet, finds it in the central one.
    auto *corner = dialog->findChild<QLabel *>(QStringLiteral("typographyPreviewCornerError"));
    EXPECT_TRUE(corner->isVisible());
    EXPECT_EQ(corner->toolTip(), QStringLiteral("Exception: boom"));
    saveScreenshot(dialog.get(), QStringLiteral("typography_dialog_error"));

    // The next change tries again and clears the error.
    slider(*dialog, 8)->setValue(61);
    ASSERT_TRUE(task_wait::until([&] { return held.calls.size() == 3; }));
    // The error goes when the new render starts, before its result is known.
    EXPECT_FALSE(dialog->previewError().has_value());
    held.finish(2, imageB);
    EXPECT_FALSE(corner->isVisible());
}

TEST_F(TypographySettingsDialogTest, RowsShowTheirTextsAndNeverFeedBack)
{
    // In the application's own look, for the picture below.
    Theme::apply(*qApp);
    TypographySettingsValue initial;
    // At 35 px the automatic avatar size comes to 21 px, which is below what the avatar slider can
    // show.
    initial.fontSize = 35;
    auto dialog = openWithFirstImage(initial);
    // The optional rows are the page's switch rows.
    auto *avatarToggle = dialog->findChild<SwitchRow *>(QStringLiteral("typographyToggle9"));
    ASSERT_NE(avatarToggle, nullptr);
    EXPECT_EQ(avatarToggle->title(), QStringLiteral("歌手アイコンサイズ：自動（21 px）"));
    EXPECT_FALSE(slider(*dialog, 9)->isVisible());
    // Switching from automatic to a fixed size takes over the automatic value, so the row starts
    // at 21 and not at the slider's end.
    avatarToggle->click();
    // 21 lies below the slider's 24: the value and its title stay, the handle sits at the end.
    EXPECT_EQ(dialog->_value().singerAvatarSize, std::optional<double>(21));
    EXPECT_TRUE(avatarToggle->isChecked());
    EXPECT_EQ(avatarToggle->title(), QStringLiteral("歌手アイコンサイズ：21 px"));
    EXPECT_TRUE(slider(*dialog, 9)->isVisible());
    // The slider can't go below 24. If its clamped position were written back, opening the row
    // would change 21 to 24 without the user touching it.
    EXPECT_EQ(slider(*dialog, 9)->value(), 24);
    EXPECT_EQ(dialog->_value().singerAvatarSize, std::optional<double>(21));
    auto *rows = dialog->findChild<QScrollArea *>(QStringLiteral("typographyRows"));
    rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
    saveScreenshot(dialog.get(), QStringLiteral("typography_dialog_switch_on"));

    auto *spacingTitle = dialog->findChild<QLabel *>(QStringLiteral("typographyTitle1"));
    EXPECT_EQ(spacingTitle->text(), QStringLiteral("文字間隔：自動"));
    // The slider counts in steps, not in em: position 41 reads as 0.20 em.
    slider(*dialog, 1)->setValue(41);
    EXPECT_EQ(spacingTitle->text(), QStringLiteral("文字間隔：0.20 em"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("typographyTitle0"))->text(), QStringLiteral("フォントサイズ：35 px"));
    EXPECT_EQ(dialog->findChild<SwitchRow *>(QStringLiteral("typographyToggle3"))->title(), QStringLiteral("文字の縁取り幅：自動（3 px）"));

    // Reset: the defaults; the avatar toggle keeps its state.
    dialog->findChild<QAbstractButton *>(QStringLiteral("typographyAvatarToggle"))->click();
    EXPECT_TRUE(dialog->showSingerAvatarInPreview());
    dialog->findChild<QAbstractButton *>(QStringLiteral("typographyResetButton"))->click();
    EXPECT_EQ(dialog->_value(), TypographySettings::resetValue());
    EXPECT_TRUE(dialog->showSingerAvatarInPreview());
    // Reset is debounced like a slider change, unlike the first render, which has no delay.
    EXPECT_EQ(dialog->previewDebounce()->interval(), 280);
    saveScreenshot(dialog.get(), QStringLiteral("typography_dialog"));
}

// Scrolling the rows over their sliders, plain and optional, moves the list
// and changes no value.
TEST_F(TypographySettingsDialogTest, WheelOverSlidersScrollsTheRows)
{
    TypographySettingsValue initial;
    // Switches on the optional row 4, so that its slider is on show and can receive the wheel.
    initial.rubyFontSize = 50;
    auto dialog = openWithFirstImage(initial);
    auto *rows = dialog->findChild<QScrollArea *>(QStringLiteral("typographyRows"));
    ASSERT_NE(rows, nullptr);
    // The wheel check needs room to scroll, so this waits until the layout gives the list a range
    // of at least 200.
    ASSERT_TRUE(task_wait::until([&] { return rows->verticalScrollBar()->maximum() >= 200; }, 30000));
    // Decoration width, ruby size (switched on) and bottom margin.
    for (int row : {2, 4, 8}) {
        SCOPED_TRACE(row);
        expectWheelScrolls(rows, slider(*dialog, row), [&] { EXPECT_EQ(dialog->_value(), initial); });
    }
    // Still the first render alone: the wheel didn't schedule one either.
    EXPECT_EQ(held.calls.size(), 1u);
}

TEST_F(TypographySettingsDialogTest, CancelGivesNothingAndApplyGivesTheValues)
{
    TypographySettingsValue initial;
    initial.decorationWidth = 4;
    initial.rubyBaseGap = -3;
    struct Row {
        const char *button;
        bool change;
        std::optional<TypographySettingsValue> expected;
    };
    // What Apply should give after the slider moves: the decoration width goes from 4 to 12 and
    // the ruby gap stays at -3.
    TypographySettingsValue changed = initial;
    changed.decorationWidth = 12;
    // Cancel after a change gives no value at all, Apply without a change gives the initial
    // values, and Apply after a change gives the new ones. No value is thus distinct from
    // unchanged values.
    for (const Row &row : {Row{"typographyCancel", true, std::nullopt}, Row{"typographyApply", false, initial},
                           Row{"typographyApply", true, changed}}) {
        auto result = TypographySettingsDialog::ask(&window, initial, defaultAssExportSettings(), folders.temp(), held.renderer());
        // Found without running the event loop, so ask() must have built the dialog before it
        // first suspends.
        auto *dialog = window.findChild<TypographySettingsDialog *>();
        ASSERT_NE(dialog, nullptr);
        if (row.change)
            slider(*dialog, 2)->setValue(12);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QString::fromUtf8(row.button)), Qt::LeftButton);
        EXPECT_EQ(task_wait::wait(std::move(result), 10000), row.expected) << row.button;
        // The window would keep the closed dialog as a child, and the next round's findChild could
        // return it in place of the new one.
        delete dialog;
    }
    // Escape counts as a tap outside.
    auto result = TypographySettingsDialog::ask(&window, initial, defaultAssExportSettings(), folders.temp(), held.renderer());
    auto *dialog = window.findChild<TypographySettingsDialog *>();
    slider(*dialog, 2)->setValue(12);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(task_wait::wait(std::move(result), 10000), std::nullopt);
}

// ---- with the real ffmpeg ----

constexpr char kSleepingFfmpeg[] =
    "case \"$1\" in -version) echo 'ffmpeg version fake'; exit 0;; esac\n"
    "echo $$ > \"$FAKE_PID_FILE\"\n"
    "exec sleep 60\n";

// Runs the dialog with its own renderer, which starts ffmpeg, either the installed one or a script
// that hangs.
class TypographyDialogFfmpegTest : public TypographySettingsDialogTest {
protected:
    void SetUp() override
    {
        TypographySettingsDialogTest::SetUp();
        FontService fonts;
        // Puts the font in place first, so the folder asked for next has something to render with.
        task_wait::wait(fonts.prepareFontForRendering(0, std::nullopt));
        fontsDir = task_wait::wait(fonts.getSandboxFontsDir());
        pidFile = folders.root() + QStringLiteral("/pid");
        // The script inherits this variable and writes its process id to the path in it.
        qputenv("FAKE_PID_FILE", pidFile.toUtf8());
    }
    void TearDown() override { qunsetenv("FAKE_PID_FILE"); }

    // The script answers a version query at once; any other call writes its process id and turns
    // into a 60 second sleep. Because it uses exec, the sleep keeps that id, so the file names the
    // process that is really running. The script is found first on PATH for as long as the
    // returned object lives, so the caller has to hold on to it.
    std::unique_ptr<media_fixtures::PathPrepend> sleepingFfmpeg()
    {
        const QString bin = folders.root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), kSleepingFfmpeg);
        return std::make_unique<media_fixtures::PathPrepend>(bin);
    }
    // No renderer is passed, so the dialog uses the real one. The deadline also applies to the
    // first render, which waits for the event loop and so starts after this function returns.
    std::unique_ptr<TypographySettingsDialog> realDialog(int deadlineMs)
    {
        auto dialog = std::make_unique<TypographySettingsDialog>(TypographySettingsValue{}, defaultAssExportSettings(), fontsDir, &window);
        dialog->setPreviewDeadlineMs(deadlineMs);
        dialog->show();
        return dialog;
    }
    // Gives 0 while the file is missing or still empty, so callers poll until the number is
    // positive.
    qint64 startedPid() const
    {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    bool previewFilesLeft() const
    {
        return !QDir(folders.temp()).entryList({QStringLiteral("ass_style_preview_*")}, QDir::Files).isEmpty();
    }

    QString fontsDir;
    QString pidFile;
};

TEST_F(TypographyDialogFfmpegTest, FirstImageIsTheLowerHalfOfTheFrame)
{
    auto dialog = realDialog(FfmpegService::defaultPreviewDeadlineMs);
    // Waits for an image or an error, so a failing ffmpeg ends the wait at once and the next line
    // can print its message. That text is read on failure alone, when the error is known to exist.
    ASSERT_TRUE(task_wait::until([&] { return dialog->previewImage().has_value() || dialog->previewError().has_value(); }, 60000));
    ASSERT_FALSE(dialog->previewError().has_value()) << dialog->previewError()->toStdString();
    QImage image;
    ASSERT_TRUE(image.loadFromData(*dialog->previewImage(), "PNG"));
    // Half of a frame 960 wide and 540 high.
    EXPECT_EQ(image.size(), QSize(960, 270));
    saveScreenshot(dialog.get(), QStringLiteral("typography_dialog_ffmpeg"));
}

TEST_F(TypographyDialogFfmpegTest, HungFfmpegTimesOutAndTheNextChangeRendersAgain)
{
    auto fake = sleepingFfmpeg();
    auto dialog = realDialog(700);
    // The script sleeps far longer than 700 ms, so the render can only end through the deadline.
    ASSERT_TRUE(task_wait::until([&] { return dialog->previewError().has_value(); }, 60000));
    EXPECT_EQ(*dialog->previewError(), QStringLiteral("Exception: ") + FfmpegService::previewTimeoutMessage(700));
    EXPECT_FALSE(dialog->isRenderingPreview());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("typographyPreviewError"))->toolTip(), *dialog->previewError());

    // Takes the script off PATH again, so the next render finds the real ffmpeg.
    fake.reset();
    // The real ffmpeg under load may need longer than the short deadline.
    dialog->setPreviewDeadlineMs(FfmpegService::defaultPreviewDeadlineMs * 6);
    slider(*dialog, 0)->setValue(90);
    ASSERT_TRUE(task_wait::until([&] { return dialog->previewImage().has_value(); }, 90000))
        << dialog->previewError().value_or(QString()).toStdString();
    EXPECT_FALSE(dialog->previewError().has_value());
}

TEST_F(TypographyDialogFfmpegTest, ClosingMidRunLeavesNoProcessAndNoFiles)
{
    auto fake = sleepingFfmpeg();
    auto dialog = realDialog(FfmpegService::defaultPreviewDeadlineMs);
    ASSERT_TRUE(task_wait::until([&] { return startedPid() > 0; }, 30000));
    // Makes sure there is something to clean up; otherwise finding no files at the end would prove
    // nothing.
    ASSERT_TRUE(previewFilesLeft());
    const qint64 pid = startedPid();
    dialog->reject();
    // Signal 0 sends nothing and merely asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so this also needs the dialog's side to have
    // collected it.
    EXPECT_TRUE(task_wait::until([&] { return ::kill(pid_t(pid), 0) != 0 && !previewFilesLeft(); }, 30000));
    // Nothing came back into the dialog.
    EXPECT_FALSE(dialog->previewImage().has_value());
    EXPECT_FALSE(dialog->previewError().has_value());
}

} // namespace

namespace {

TEST_F(TypographySettingsDialogTest, FaceThatCannotBePreparedShowsTheSnackBarAndNoDialog)
{
    AssExportSettings base = defaultAssExportSettings();
    // A path with no file behind it, so preparing the font has to fail before a dialog is made.
    base.customFontPath = folders.temp() + QStringLiteral("/gone.ttf");
    // The failure comes back as an empty result plus a message in the window, not as an exception
    // to the caller.
    const auto result = task_wait::wait(TypographySettingsDialog::prepareAndAsk(&window, {}, base, held.renderer()), 10000);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(window.findChild<TypographySettingsDialog *>(), nullptr);
    SnackBar *bar = SnackBar::of(&window);
    ASSERT_FALSE(bar->history().empty());
    EXPECT_TRUE(bar->history().back().text.startsWith(QStringLiteral("プレビュー用フォントの準備に失敗しました：")))
        << bar->history().back().text.toStdString();
    EXPECT_TRUE(held.calls.empty());
}

TEST_F(TypographySettingsDialogTest, PreparedFaceReachesTheRenderer)
{
    QString seenFolder;
    auto renderer = [&](FfmpegService *, AssExportSettings, QString fontsDir) -> QCoro::Task<QByteArray> {
        // Noted before the first suspension, so the folder is known as soon as the renderer is
        // called. The empty image it returns doesn't matter, as this test looks at the folder
        // alone.
        seenFolder = fontsDir;
        co_return QByteArray();
    };
    auto result = TypographySettingsDialog::prepareAndAsk(&window, {}, defaultAssExportSettings(), renderer);
    ASSERT_TRUE(task_wait::until([&] { return !seenFolder.isEmpty(); }));
    // The folder must already contain a font file when the renderer gets it.
    EXPECT_FALSE(QDir(seenFolder).entryList(QDir::Files).isEmpty());
    // prepareAndAsk() is still waiting for the user's answer; closing the dialog lets the task
    // end, with no value.
    window.findChild<TypographySettingsDialog *>()->reject();
    EXPECT_EQ(task_wait::wait(std::move(result), 10000), std::nullopt);
}

} // namespace
