/*
 * Drives the font library page against a real library service that scans a temporary documents
 * folder, with the file dialogs answered from a queue. A fixture test typically puts font files in
 * the folder, calls open() to build the page and start the scan, waits in settled(), and then acts
 * through the page's own buttons and rows. Results are read back from the widgets, the snack bar
 * history and the files on disk. Scans, dialogs and messages finish asynchronously, so checks on
 * them follow a wait. Two tests stand outside the fixture: one for the file size text, one that
 * reaches the page through the main screen.
 */
#include "screens/font_library_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/library/font_library_service.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/font_face_preview_text.h"
#include "widgets/circular_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elastic_scroll_area.h"
#include "widgets/error_banner.h"
#include "widgets/extended_fab.h"
#include "widgets/file_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/widget_list_tile.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace FontLibraryFixtures;

// Holds one library, one storage bucket and one host window per test. The page is not built in
// SetUp, so that a test can decide what the folder contains when the first scan runs.
class FontLibraryScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current language is global and the page reads its texts while it is built, so it is
        // set before any widget exists.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        // The tests copy fonts straight into this folder, and a copy fails when the directory is
        // missing.
        QDir().mkpath(folder());
        dialogs = std::make_shared<ScriptedFileDialogs>();
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        // The application's look, for the pictures.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        window->setStyleSheet(Theme::styleSheet());
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Theme::background());
        palette.setColor(QPalette::WindowText, Theme::onSurface());
        window->setPalette(palette);
        auto *layout = new QVBoxLayout(window.get());
        // Without margins the page fills the window, so the pictures show no frame around it.
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override
    {
        // A dialog is a top-level widget even when it has a parent, so one left open by a failed
        // assertion is found here. The host window is a plain QWidget and is passed over; the
        // unique_ptr deletes it below, together with the page.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top))
                delete top;
        }
        window.reset();
        // Some tests switch to Chinese. Putting Japanese back keeps that from leaking into
        // whatever runs next in the process.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    QString folder() const { return libraryFolder(folders.documents()); }
    QString inFolder(const QString &name) const { return folder() + u'/' + name; }

    // Builds the page as a child of the window, which then owns it. Calling this again overwrites
    // the page pointer but leaves an earlier page in the layout, so a test that reopens deletes
    // the old page first.
    FontLibraryScreen *open()
    {
        page = new FontLibraryScreen(library, dialogs, &storage, window.get());
        window->layout()->addWidget(page);
        window->show();
        return page;
    }

    // Returns false if the scan is still running when the time limit is reached, so callers assert
    // on it before they look at rows.
    bool settled() { return task_wait::until([&] { return !library.isLoading(); }, 60000); }

    // Searches by object name at each call and gives an empty list when there are no rows. Asking
    // again after a refresh avoids holding pointers to rows that may have been replaced.
    QList<WidgetListTile *> rows() const { return page->findChildren<WidgetListTile *>(QStringLiteral("fontRow")); }

    // Null when no confirmation is open, which lets the tests poll it both for the dialog's
    // arrival and for its departure.
    ConfirmDialog *confirmDialog() { return window->findChild<ConfirmDialog *>(); }

    // The history accumulates over a test: after a second message its size is 2, and back() is the
    // newest.
    std::vector<SnackBarMessage> snacks() { return SnackBar::of(window.get())->history(); }

    // Members are destroyed in reverse order, so the window and the page in it go before the
    // library and storage the page was given, and the folder goes last.
    TempFolders folders;
    FontLibraryService library;
    PageStorageBucket storage;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<QWidget> window;
    // Not owned here: the window deletes the page. It is null until open() runs.
    FontLibraryScreen *page = nullptr;
};

TEST_F(FontLibraryScreenTest, SpinnerOnlyDuringTheFirstScanOfAnEmptyLibrary)
{
    open();
    // The scan started by open() has to be still running here, otherwise the spinner checks below
    // would have nothing to observe.
    ASSERT_TRUE(library.isLoading());
    EXPECT_TRUE(page->spinner()->isVisible());
    EXPECT_FALSE(page->list()->isVisible());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(page->spinner()->isVisible());
    ASSERT_TRUE(page->list()->isVisible());
    auto *empty = page->findChild<QLabel *>(QStringLiteral("fontLibraryEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("追加済みのフォントはありません"));

    // Later scans keep the rows.
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("a.ttf")));
    task_wait::wait(library.refresh());
    ASSERT_EQ(rows().size(), 1);
    // A rescan of unchanged files can end within the click; running or not,
    // the rows stay and no spinner shows.
    page->refreshButton()->click();
    EXPECT_FALSE(page->spinner()->isVisible());
    EXPECT_EQ(rows().size(), 1);
    ASSERT_TRUE(settled());
}

// With a single row there is nothing to scroll, so the movement has to show in the position of the
// content widget and not in the scroll bar.
TEST_F(FontLibraryScreenTest, AShortListStillMovesUnderTheWheelAndSpringsBack)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("a.ttf")));
    open();
    ASSERT_TRUE(settled());
    ASSERT_EQ(rows().size(), 1);
    auto *list = qobject_cast<ElasticScrollArea *>(page->list());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->verticalScrollBar()->maximum(), 0);
    // Connected before the wheel event, so that the end of the spring animation cannot be missed.
    QSignalSpy sprung(list->spring(), &QVariantAnimation::finished);
    const QPointF at(100, 100);
    // An angle delta of -120 is one notch of an ordinary wheel turned down. The pixel delta is
    // empty and there is no scroll phase, as with a mouse and unlike a trackpad.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(list->viewport(), &wheel);
    // The content is pulled above its resting place at once; only the way back to 0 is animated.
    EXPECT_LT(list->widget()->y(), 0);
    ASSERT_TRUE(task_wait::until([&] { return !sprung.isEmpty(); }, 60000));
    EXPECT_EQ(list->widget()->y(), 0);
}

TEST_F(FontLibraryScreenTest, BannerCountsUnreadableFilesAboveTheEmptyText)
{
    // Two different kinds of bad file, a font cut short and ten bytes that are no font at all,
    // have to be counted together as 2.
    ASSERT_TRUE(writeBytes(inFolder("one.ttf"), truncatedDejaVu()));
    ASSERT_TRUE(writeBytes(inFolder("two.otf"), "0123456789"));
    open();
    ASSERT_TRUE(settled());
    auto *banner = page->findChild<ErrorBanner *>();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("読み込めないフォントファイルが 2 件あります。ファイルを確認してから更新してください。"));
    auto *empty = page->findChild<QLabel *>(QStringLiteral("fontLibraryEmpty"));
    ASSERT_NE(empty, nullptr);
    // Both tops are mapped to the window, since y() alone is relative to each widget's own parent.
    EXPECT_LT(banner->mapTo(window.get(), QPoint(0, 0)).y(), empty->mapTo(window.get(), QPoint(0, 0)).y());
    saveScreenshot(window.get(), QStringLiteral("font_library_banner_ja"));

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // The banner's text is made anew by a refresh, so the page already open shows it in Chinese.
    // The banner is then looked up again, as the earlier pointer may be stale.
    task_wait::wait(library.refresh());
    EXPECT_EQ(page->findChild<ErrorBanner *>()->text(), QStringLiteral("存在 2 个无法读取的字体文件。请检查文件后刷新。"));
}

TEST_F(FontLibraryScreenTest, CollectionRowAndItsDetails)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), inFolder("NotoSansCJK-Regular.ttc")));
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("DejaVuSans.ttf")));
    open();
    ASSERT_TRUE(settled());
    ASSERT_EQ(rows().size(), 2);
    // The DejaVu file is listed first although it was copied last, so the collection is row 1 and
    // also assets()[1] in the library.
    WidgetListTile *collection = rows()[1];
    // The size comes from the file itself through the page's own formatter, so the test does not
    // depend on how large the installed font is.
    const QString size = FontLibraryScreen::_formatFileSize(QFileInfo(inFolder("NotoSansCJK-Regular.ttc")).size());
    EXPECT_EQ(collection->subtitle(), QStringLiteral("NotoSansCJK-Regular.ttc ・ 10 フェイス ・ ") + size);
    auto *title = qobject_cast<FontFacePreviewText *>(collection->titleWidget());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->drawingFont().pixelSize(), Theme::titleMedium().pixelSize);
    // The preview font is registered in the background; the family is only meaningful once that is
    // done.
    ASSERT_TRUE(task_wait::until([&] { return title->isRegistrationDone(); }, 60000));
    EXPECT_TRUE(title->previewFamily().has_value());
    saveScreenshot(window.get(), QStringLiteral("font_library_ja"));

    // The point lies towards the left of the row, away from the trailing button that would ask to
    // delete the font.
    QTest::mouseClick(collection, Qt::LeftButton, {}, QPoint(80, 10));
    ASSERT_NE(page->detailsDialog(), nullptr);
    QDialog *details = page->detailsDialog();
    const QList<WidgetListTile *> faces = details->findChildren<WidgetListTile *>(QStringLiteral("fontFaceRow"));
    ASSERT_EQ(faces.size(), 10);
    // Faces keep the library's order, so row 2 of the dialog has to name face 2 of the same asset.
    EXPECT_EQ(faces[2]->subtitle(), library.assets()[1].faces()[2].assFontName());
    EXPECT_EQ(details->findChild<QLabel *>(QStringLiteral("fontDetailsHeading"))->text(), QStringLiteral("フォントフェイス"));
    EXPECT_EQ(details->findChild<QLabel *>(QStringLiteral("fontDetailsFileName"))->text(), QStringLiteral("NotoSansCJK-Regular.ttc"));
    // Waited for only so that the picture shows the preview in its own font; nothing is asserted
    // on it.
    task_wait::until([&] { return details->findChild<FontFacePreviewText *>()->isRegistrationDone(); }, 60000);
    saveScreenshot(details, QStringLiteral("font_library_details_ja"));
    details->findChild<QPushButton *>(QStringLiteral("fontDetailsClose"))->click();
    // Closing does not clear the page's dialog pointer at once, and the page must not be deleted
    // before it has.
    EXPECT_TRUE(task_wait::until([&] { return page->detailsDialog() == nullptr; }));

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // A page takes its texts when it is built.
    delete page;
    open();
    task_wait::wait(library.refresh());
    EXPECT_EQ(rows()[1]->subtitle(), QStringLiteral("NotoSansCJK-Regular.ttc · 10 个字体样式 · ") + size);
    QTest::mouseClick(rows()[1], Qt::LeftButton, {}, QPoint(80, 10));
    ASSERT_NE(page->detailsDialog(), nullptr);
    EXPECT_EQ(page->detailsDialog()->findChild<QLabel *>(QStringLiteral("fontDetailsHeading"))->text(), QStringLiteral("字体样式"));
    saveScreenshot(window.get(), QStringLiteral("font_library_zh"));
    saveScreenshot(page->detailsDialog(), QStringLiteral("font_library_details_zh"));
}

// "Alto.TTF" is in the library and "alto.ttf" is picked: names differing only in case count as the
// same font and need the user's consent. The test goes through the question twice, first declining
// and then accepting.
TEST_F(FontLibraryScreenTest, ACaseOnlyMatchAsksAndCancelChangesNothing)
{
    ASSERT_TRUE(writeBytes(inFolder("Alto.TTF"), dejaVuNamed("Old")));
    // Kept to prove by content, and not just by name, that cancelling left the file alone.
    const QByteArray old = readBytes(inFolder("Alto.TTF"));
    QDir().mkpath(folders.root() + "/picked");
    const QString picked = folders.root() + "/picked/alto.ttf";
    ASSERT_TRUE(writeBytes(picked, dejaVuNamed("New")));
    open();
    ASSERT_TRUE(settled());

    // The answer is queued before the click, because the click is what opens the scripted file
    // dialog that takes it.
    dialogs->queueAnswer(picked);
    page->addButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return confirmDialog() != nullptr; }));
    ConfirmDialog *dialog = confirmDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("既存のフォントを置き換える"));
    EXPECT_EQ(dialog->text(), QStringLiteral("「alto.ttf」は既に登録されています。置き換えますか？"));
    EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("置き換える"));
    saveScreenshot(dialog, QStringLiteral("font_library_replace_ja"));
    dialog->cancelButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return confirmDialog() == nullptr; }));
    // The following checks expect that nothing happened, so the event loop gets some time in which
    // a late import or message would appear.
    task_wait::pump(100);
    EXPECT_TRUE(snacks().empty());
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList({"Alto.TTF"}));
    EXPECT_EQ(readBytes(inFolder("Alto.TTF")), old);
    ASSERT_EQ(dialogs->requests().size(), 1u);
    EXPECT_EQ(dialogs->requests()[0].extensions, QStringList({"ttf", "otf", "ttc"}));

    // Answered yes, the file is replaced and the page says so.
    dialogs->queueAnswer(picked);
    // The second round starts from the other add button, which has to lead to the same question.
    page->addFab()->click();
    ASSERT_TRUE(task_wait::until([&] { return confirmDialog() != nullptr; }));
    confirmDialog()->confirmButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    EXPECT_EQ(snacks().back().text, QStringLiteral("フォントを追加しました"));
    // The replacement takes the picked file's spelling and the old one is gone. A leftover
    // "Alto.TTF" would show as a second entry on a case-sensitive file system.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList({"alto.ttf"}));
    ASSERT_EQ(rows().size(), 1);
}

TEST_F(FontLibraryScreenTest, AFailureIsReportedWithTheErrorText)
{
    QDir().mkpath(folders.root() + "/picked");
    const QString picked = folders.root() + "/picked/tiny.ttf";
    ASSERT_TRUE(writeBytes(picked, "0123456789"));
    open();
    ASSERT_TRUE(settled());
    dialogs->queueAnswer(picked);
    page->addButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    EXPECT_EQ(snacks().back().text, QStringLiteral("操作に失敗しました：フォントファイルが破損しています。"));

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // No such file is written. The expected error concerns the format, so the extension has to be
    // rejected before a missing file could matter.
    dialogs->queueAnswer(folders.root() + "/picked/x.txt");
    page->addButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return snacks().size() == 2; }, 60000));
    // Only the leading words follow the language now set; the error's own text stays Japanese
    // because it does not come from the localizations.
    EXPECT_EQ(snacks().back().text, QStringLiteral("操作失败：FormatException: 対応していないフォント形式です。"));
}

TEST_F(FontLibraryScreenTest, DeleteAsksFirst)
{
    ASSERT_TRUE(writeBytes(inFolder("a.ttf"), dejaVuNamed("Alpha")));
    open();
    ASSERT_TRUE(settled());
    ASSERT_EQ(rows().size(), 1);
    qobject_cast<RoundToolButton *>(rows()[0]->trailingWidget())->click();
    ASSERT_TRUE(task_wait::until([&] { return confirmDialog() != nullptr; }));
    // The question names the font by its family, "Alpha", and not by its file name, a.ttf.
    EXPECT_EQ(confirmDialog()->text(), QStringLiteral("「Alpha」をフォントライブラリから削除しますか？"));
    EXPECT_EQ(confirmDialog()->confirmButton()->text(), QStringLiteral("削除"));
    EXPECT_EQ(confirmDialog()->cancelButton()->text(), QStringLiteral("キャンセル"));
    saveScreenshot(confirmDialog(), QStringLiteral("font_library_delete_ja"));
    confirmDialog()->confirmButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    EXPECT_EQ(snacks().back().text, QStringLiteral("フォントを削除しました"));
    // The font has to be gone from the disk as well as from the list.
    EXPECT_FALSE(QFileInfo::exists(inFolder("a.ttf")));
    EXPECT_TRUE(rows().isEmpty());
}

TEST(FontLibraryScreenSizes, FileSizesInBytesKilobytesAndMegabytes)
{
    // The values sit on both sides of each change of unit. The unit is chosen from the byte count
    // before rounding: 1048575 is still below 1024 × 1024, so it is divided by 1024 and its
    // 1023.999 rounds to "1024.0 KB", not "1.0 MB". Plain bytes carry no decimal.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},    {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5242880, "5.0 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(FontLibraryScreen::_formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
}

} // namespace

namespace {

// Checks the page within the main screen: destination 3 has to give this page, and the scroll
// offset has to survive leaving it and coming back.
TEST(MainScreenFontLibrary, PageThreeIsTheFontLibraryAndKeepsItsOffset)
{
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    TempFolders folders;
    QDir().mkpath(libraryFolder(folders.documents()));
    // Sixteen copies, f00.ttf to f15.ttf, make the list taller than the 500 px window, so there is
    // an offset to keep.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), libraryFolder(folders.documents()) + QStringLiteral("/f%1.ttf").arg(i, 2, 10, QLatin1Char('0'))));
    auto screen = std::make_unique<MainScreen>(std::make_shared<ScriptedFileDialogs>());
    screen->resize(900, 500);
    screen->show();
    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 3));
    auto *page = qobject_cast<FontLibraryScreen *>(screen->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(task_wait::until([&] { return !screen->fontLibrary()->isLoading() && screen->fontLibrary()->assets().size() == 16; }, 60000));
    // A scroll bar clamps its value to its maximum, so setting 100 before the rows are laid out
    // would store less.
    ASSERT_TRUE(task_wait::until([&] { return page->list()->verticalScrollBar()->maximum() > 100; }));
    page->list()->verticalScrollBar()->setValue(100);

    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 0));
    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 3));
    // Fetched again because the page from the first visit may no longer exist.
    page = qobject_cast<FontLibraryScreen *>(screen->currentPage());
    ASSERT_NE(page, nullptr);
    // The offset can only return once the new page's list is long enough, hence the wait instead
    // of an immediate check.
    EXPECT_TRUE(task_wait::until([&] { return page->list()->verticalScrollBar()->value() == 100; }, 60000));
    screen.reset();
}

} // namespace
