/*
 * Drives the export and import of an escape pod from the About dialog to the final snack bar, with
 * scripted answers in place of the file choosers. A test queues its answer first, taps the row,
 * waits for the outcome and then checks the message, the request and the files. The language, the
 * staging folder and the clock are shared by the process, so the fixture sets them up and restores
 * them. The last test swaps the chosen file for a named pipe to hold the import in the middle of
 * its reading.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/escape_pod_service.h"
#include "services/library/font_library_service.h"
#include "support/ass_test_fonts.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/about_dialog.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sys/stat.h>

using Access = MainScreenTestAccess;

namespace {

// Gives an empty array for a file that cannot be opened as well as for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EscapePodFlows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void SetUp() override { start(std::make_unique<AppLocalizationsJa>()); }

    // Also called in the middle of a test to start again in another language. It replaces the
    // dialogs and the screen, so answers must be queued after it, and the snack bar history begins
    // empty.
    void start(std::unique_ptr<AppLocalizations> language)
    {
        AppLocalizations::setCurrent(std::move(language));
        EscapePodService::setStagingParentForTesting(folders.temp());
        QDir().mkpath(folders.temp());
        dialogs = std::make_shared<ScriptedFileDialogs>();
        screen = std::make_unique<MainScreen>(dialogs);
        screen->resize(1000, 700);
        screen->show();
    }

    void TearDown() override
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // deleteLater only queues the deletion, so the list being walked keeps valid pointers.
            // A dialog owned by the screen is deleted with it, and Qt then drops the queued
            // deletion.
            if (qobject_cast<QDialog *>(top))
                top->deleteLater();
        }
        screen.reset();
        // The test hooks are cleared after the screen is gone, so it never runs with the real
        // clock or staging folder.
        MainScreen::setEscapePodClockForTesting({});
        EscapePodService::setStagingParentForTesting({});
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    // From the About dialog's button to a row of the escape pod dialog.
    void tapEscapePodRow(const char *row)
    {
        task_wait::wait(Access::selectDestination(*screen, 4));
        auto *about = screen->window()->findChild<AboutDialog *>(QStringLiteral("aboutDialog"));
        // A failed ASSERT leaves only this helper, not the test that called it. The test then goes
        // on and fails at its own wait.
        ASSERT_NE(about, nullptr);
        about->escapePodButton()->click();
        QDialog *pod = nullptr;
        ASSERT_TRUE(task_wait::until([&] {
            pod = screen->window()->findChild<QDialog *>(QStringLiteral("escapePodDialog"));
            return pod && pod->isVisible();
        }));
        saveScreenshot(pod, QStringLiteral("escape-pod-") + (AppLocalizations::of().isChinese() ? "zh_CN" : "ja_JP"));
        auto *tile = pod->findChild<ListTile *>(QString::fromLatin1(row));
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton);
    }

    QStringList snackTexts() const
    {
        QStringList texts;
        for (const SnackBarMessage &m : SnackBar::of(screen.get())->history())
            texts << m.text;
        return texts;
    }
    // Waits for a first message only. Once the history holds one it returns at once, so a second
    // message on the same screen needs a wait on the count.
    bool snackShown() const
    {
        return task_wait::until([&] { return !SnackBar::of(screen.get())->history().empty(); });
    }
    // Looks at visibility, as a closed spinner may still be in the object tree until it is
    // deleted.
    bool progressOpen() const
    {
        const auto dialogs = screen->window()->findChildren<SpinnerDialog *>();
        for (SpinnerDialog *d : dialogs) {
            if (d->isVisible())
                return true;
        }
        return false;
    }

    TempFolders folders;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<MainScreen> screen;
};

} // namespace

TEST_F(EscapePodFlows, ExportSavesThePodUnderTheDaysName)
{
    // A fixed clock makes the suggested name predictable. The one-digit month and day show that
    // both are padded to two digits.
    MainScreen::setEscapePodClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(23, 59)); });
    const QString path = folders.root() + QStringLiteral("/pod.zip");
    dialogs->queueAnswer(path);
    tapEscapePodRow("escapePodExport");
    ASSERT_TRUE(snackShown());
    // The preset count is taken from the library, so the check follows the presets that are
    // present.
    EXPECT_EQ(snackTexts().back(), QStringLiteral("出力完了：フォント 0 件、アイコン 0 件、配色 %1 件")
                                       .arg(screen->colorPresetLibrary()->exportablePresets().size()));
    ASSERT_FALSE(dialogs->requests().empty());
    const auto &request = dialogs->requests().back();
    EXPECT_TRUE(request.isSave);
    EXPECT_EQ(request.title, QStringLiteral("エスケープポッドの保存先を選択"));
    EXPECT_EQ(request.suggestedName, QStringLiteral("corvane_escape_pod_20260305.zip"));
    EXPECT_EQ(request.fileType, QStringLiteral("zip"));
    EXPECT_FALSE(progressOpen());
    // Reads the saved file back from disk. With no fonts or icons in the library, two entries
    // remain, the presets being the first.
    const auto entries = EscapePodArchive::read(readFile(path));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QStringLiteral("color_presets.md"));
}

TEST_F(EscapePodFlows, CancelledSaveWritesNothingAndSaysNothing)
{
    // An empty answer stands for a cancelled chooser.
    dialogs->queueAnswer(std::nullopt);
    tapEscapePodRow("escapePodExport");
    // A cancelled save leaves no message to wait for. The end is recognised by the request having
    // been made and no progress dialog being open.
    ASSERT_TRUE(task_wait::until([&] { return !dialogs->requests().empty() && !progressOpen(); }));
    EXPECT_TRUE(snackTexts().isEmpty());
    EXPECT_TRUE(QDir(folders.root()).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
}

TEST_F(EscapePodFlows, ImportReportsCountsAndFailures)
{
    const QString noManifest = folders.root() + QStringLiteral("/nomanifest.zip");
    {
        // The inner block closes the file before the import starts, so the bytes are on disk when
        // it is read.
        QFile file(noManifest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A readable archive that has a font entry but no manifest, so the import fails on the
        // content and not on the ZIP format.
        file.write(EscapePodArchive::write({{QStringLiteral("fonts/a.ttf"), QByteArray("x")}}, QDateTime::currentDateTime()));
    }
    dialogs->queueAnswer(noManifest);
    tapEscapePodRow("escapePodImport");
    ASSERT_TRUE(snackShown());
    EXPECT_FALSE(progressOpen());
    EXPECT_EQ(snackTexts().back(),
              QStringLiteral("エスケープポッドの読み込みに失敗しました：FormatException: manifest.json is missing."));
    const auto &request = dialogs->requests().back();
    EXPECT_FALSE(request.isSave);
    EXPECT_EQ(request.title, QStringLiteral("エスケープポッドを選択"));
    EXPECT_EQ(request.extensions, QStringList{QStringLiteral("zip")});

    // A pod with a good and a bad font, in Chinese.
    screen.reset();
    start(std::make_unique<AppLocalizationsZh>());
    const QString pod = folders.root() + QStringLiteral("/pod.zip");
    {
        QFile file(pod);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QFile font(AssTestFonts::dejaVuSans());
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        // One real font and one entry that is only text. The import must take the first, skip the
        // second and still finish, which gives 1 font and 1 skipped in the message.
        file.write(EscapePodArchive::write({{QStringLiteral("fonts/good.ttf"), font.readAll()},
                                            {QStringLiteral("fonts/bad.ttf"), QByteArray("no font")},
                                            {QStringLiteral("manifest.json"), EscapePodArchive::manifest({}, {}, 0)}},
                                           QDateTime::currentDateTime()));
    }
    dialogs->queueAnswer(pod);
    tapEscapePodRow("escapePodImport");
    ASSERT_TRUE(snackShown());
    EXPECT_EQ(snackTexts().back(), QStringLiteral("导入完成：字体 1 个，头像 0 个，配色 0 个，跳过 1 个"));
    // The font page follows the reloaded library.
    EXPECT_EQ(screen->fontLibrary()->assets().size(), 1);

    // A file that cannot be read.
    dialogs->queueAnswer(folders.root() + QStringLiteral("/missing.zip"));
    tapEscapePodRow("escapePodImport");
    // The earlier import on this screen left one message, so the wait is for the second.
    // snackShown() would return immediately here.
    ASSERT_TRUE(task_wait::until([&] { return snackTexts().size() == 2; }));
    EXPECT_EQ(snackTexts().back(), QStringLiteral("导入逃生舱失败：FileSystemException: Unable to read the selected ZIP."));
}

TEST_F(EscapePodFlows, ProgressShowsWhileTheChosenFileIsStillBeingRead)
{
    // A named pipe holds its reader until the pod is written into it, which
    // happens only once the progress dialog shows and the window answers.
    const QString pipe = folders.root() + QStringLiteral("/pod.zip");
    // Opening a pipe for reading blocks until somebody opens it for writing, which keeps the
    // import inside its read for as long as the test wants.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray bytes =
        EscapePodArchive::write({{QStringLiteral("manifest.json"), EscapePodArchive::manifest({}, {}, 0)}}, QDateTime::currentDateTime());
    std::promise<void> shown;
    // Set by the writer thread when it had to write without the signal. It is read after the join.
    std::atomic<bool> writtenUnseen{false};
    std::thread writer([&, seen = shown.get_future()] {
        // Only a read that holds the interface thread lets the wait run out.
        if (seen.wait_for(std::chrono::seconds(60)) == std::future_status::timeout)
            writtenUnseen = true;
        QFile out(pipe);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
    });
    dialogs->queueAnswer(pipe);
    tapEscapePodRow("escapePodImport");
    // Nothing has been written to the pipe yet, so the progress dialog is seen while the read is
    // still waiting.
    EXPECT_TRUE(progressOpen());
    bool ticked = false;
    // A zero timer fires only when the event loop turns, so the tick shows that the window still
    // answers during the read.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(task_wait::until([&] { return ticked; }));
    // Releases the writer, whose bytes let the import finish.
    shown.set_value();
    const bool reported = snackShown();
    // The join comes before the ASSERT, because a failed ASSERT returns from the test, and
    // destroying a thread that was not joined ends the process.
    writer.join();
    ASSERT_TRUE(reported);
    EXPECT_FALSE(writtenUnseen);
    EXPECT_FALSE(progressOpen());
    // The pod held a manifest and nothing else, so the import succeeds with zero for all the
    // counts.
    EXPECT_EQ(snackTexts().back(), QStringLiteral("読み込み完了：フォント 0 件、アイコン 0 件、配色 0 件、スキップ 0 件"));
}
