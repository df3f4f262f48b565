/*
 * Drives the font picker of the export screen against a real library folder with real font files,
 * then checks the page state, the labels and the fonts Qt resolves. The fixture makes an empty
 * library folder; a test copies fonts in, builds the page, opens the picker and taps a row. The
 * picker runs as a coroutine task kept in the fixture, which has to be finished before the next
 * one is opened. Other tests cover lost files, a library folder that cannot be made, path case and
 * a second language.
 */
#include "screens/ass_export_screen.h"

#include "ass_export_access.h"
#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "services/library/font_library_service.h"
#include "services/library/library_files.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/font_face_preview_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/tonal_icon_button.h"
#include "widgets/widget_list_tile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using Access = AssExportScreenTestAccess;

namespace {

// These are system fonts and have to be installed at these paths: addFont() fails the test when
// the copy does not succeed.
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kDejaVuBold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
const QString kNoto = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

// The state and the storage belong to the fixture and are lent to the page by pointer, so they
// outlive it and a test can read them or build another page on them.
class FontChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        folder = FontLibraryFixtures::libraryFolder(folders.documents());
        QDir().mkpath(folder);
        library = std::make_unique<FontLibraryService>();
    }
    // The page goes first because it holds a plain pointer to the library. The path rule and the
    // language are process-wide and are put back, or they would leak into the next test.
    void TearDown() override
    {
        page.reset();
        library->dispose();
        library.reset();
        LibraryFiles::setPathsIgnoreCaseForTesting(std::nullopt);
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    // To be called before makePage(), whose refresh makes the library read the folder. A failed
    // ASSERT here returns from this helper and not from the test.
    void addFont(const QString &source, const QString &name) { ASSERT_TRUE(QFile::copy(source, folder + QLatin1Char('/') + name)); }

    // Waits for the library refresh before returning, so the assets are listed by the time a test
    // opens the picker. No export actions are given, as no test here exports.
    AssExportScreen &makePage()
    {
        page = std::make_unique<AssExportScreen>(AssExportScreen::ExportAction{}, AssExportScreen::ExportAction{}, std::nullopt, nullptr,
                                                 nullptr, library.get(), nullptr, &state, [this] { ++manageRequests; }, &storage);
        page->resize(700, 900);
        page->show();
        task_wait::wait(library->refresh());
        return *page;
    }

    // Opens the picker as its button does and waits until its sheet is up.
    BottomSheet *openPicker()
    {
        // The task is stored because it lasts as long as the sheet is open: tap(), or the test
        // itself, waits for it after a choice or a close.
        picker.emplace(Access::showPicker(*page));
        // A sheet that does not open in time gives nullptr, which the tests assert on before they
        // use it.
        if (!task_wait::until([&] { return page->fontPicker() && page->fontPicker()->isOpen(); }))
            return nullptr;
        task_wait::pump(250);
        return page->fontPicker();
    }

    QList<WidgetListTile *> faceRows(BottomSheet *sheet)
    {
        // The built-in font's row has another object name, so it is not in this list and does not
        // shift the indexes.
        return sheet->findChildren<WidgetListTile *>(QStringLiteral("fontFaceRow"));
    }

    // Taps a row and waits for the picker to have finished with it.
    void tap(QWidget *row)
    {
        // The click lands near the left end of the row, away from the trailing widget, which is
        // not part of the press area.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
        ASSERT_TRUE(picker.has_value());
        // The wait consumes the task, so the optional is emptied afterwards and the next
        // openPicker() starts a fresh one.
        task_wait::wait(std::move(*picker), 60000);
        picker.reset();
        ASSERT_FALSE(page->fontPicker() && page->fontPicker()->isOpen());
    }

    // The check mark is the trailing widget itself: a row that is not the current choice has none.
    static bool checked(WidgetListTile *row) { return row->trailingWidget() != nullptr; }

    TempFolders folders;
    QString folder;
    std::unique_ptr<FontLibraryService> library;
    AssExportPageState state;
    PageStorageBucket storage;
    std::unique_ptr<AssExportScreen> page;
    int manageRequests = 0;
    std::optional<QCoro::Task<>> picker;
};

} // namespace

// Needs no page and no library: the labels are worked out from the names in the face record alone.
TEST(FontChoiceLabels, BlankNamesFallBack)
{
    OpenTypeFontFaceInfo face;
    // Padding on both sides, including the ideographic space U+3000, has to go, while the space
    // inside the name stays.
    face.familyName = QStringLiteral("  Alto Sans \u3000");
    face.subfamilyName = QStringLiteral(" Bold ");
    face.fullName = QStringLiteral("Alto Sans Bold");
    EXPECT_EQ(Access::familyLabel(face), QStringLiteral("Alto Sans"));
    EXPECT_EQ(Access::styleLabel(face), QStringLiteral("Bold"));
    // A name of nothing but white space counts as missing: the family falls back to the face's
    // display name and the style to Regular.
    face.familyName = QStringLiteral(" \t");
    face.subfamilyName = QString();
    EXPECT_EQ(Access::familyLabel(face), face.displayName());
    EXPECT_EQ(Access::styleLabel(face), QStringLiteral("Regular"));
}

// With no files in the folder the current choice is the built-in font, so its row carries the
// check mark and a text stands where the face rows would be.
TEST_F(FontChoiceTest, EmptyLibraryOffersTheBuiltInFontOnly)
{
    makePage();
    BottomSheet *sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(faceRows(sheet).isEmpty());
    auto *builtIn = sheet->findChild<WidgetListTile *>(QStringLiteral("builtInFontRow"));
    ASSERT_NE(builtIn, nullptr);
    EXPECT_TRUE(checked(builtIn));
    EXPECT_EQ(builtIn->subtitle(), QStringLiteral("Regular"));
    auto *empty = sheet->findChild<QLabel *>(QStringLiteral("emptyFontLibrary"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("追加済みのフォントはありません"));
    // Screenshots are taken on request through the environment. The theme is applied just for
    // them, since the checks do not depend on it.
    if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR")) {
        Theme::apply(*qApp);
        task_wait::pump(300);
        saveScreenshot(page.get(), QStringLiteral("font-picker-empty-ja"));
    }
    // Its settings button closes the sheet and asks for the font library.
    QMetaObject::invokeMethod(sheet->findChild<QWidget *>(QStringLiteral("pickerManageButton")), "click");
    // The task ends once the sheet has closed; by then the request for the font library has been
    // counted by the page's callback.
    task_wait::wait(std::move(*picker));
    EXPECT_EQ(manageRequests, 1);
}

// Follows one page through four choices: a face of a collection, the same face again, a bold face
// from another file and the built-in font. The state carries over from each step to the next.
TEST_F(FontChoiceTest, ChoosingAFaceSetsTheFontFieldsOnly)
{
    addFont(kDejaVuBold, QStringLiteral("DejaVuSans-Bold.ttf"));
    addFont(kNoto, QStringLiteral("NotoSansCJK-Regular.ttc"));
    makePage();
    // Bold starts out false, so the later checks show that choosing a face, even a bold one, does
    // not switch the separate bold setting on.
    Access::isBoldRef(state) = false;
    const OpenTypeFontFile noto = FontService().inspectFontFileSync(kNoto);

    BottomSheet *sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    QList<WidgetListTile *> rows = faceRows(sheet);
    // Every face of every file, each in face order, labelled by its own family and style.
    ASSERT_EQ(rows.size(), 1 + noto.faces.size());
    QStringList titles;
    for (WidgetListTile *row : rows)
        titles << static_cast<FontFacePreviewText *>(row->titleWidget())->displayedText();
    // The expected titles are built in the order of the library's assets and their faces, which
    // makes an index in this list the index of the row as well. The taps below rely on that.
    QStringList expected;
    for (const FontLibraryAsset &asset : library->assets())
        for (const OpenTypeFontFaceInfo &face : asset.faces())
            expected << Access::familyLabel(face);
    EXPECT_EQ(titles, expected);
    EXPECT_TRUE(titles.contains(QStringLiteral("DejaVu Sans")));
    for (WidgetListTile *row : rows)
        EXPECT_FALSE(checked(row));
    // The rows draw in their own faces once registered.
    EXPECT_TRUE(task_wait::until([&] {
        // The rows are looked up anew at each poll, and the wait ends when the last of them has
        // finished its registration.
        for (WidgetListTile *row : faceRows(sheet))
            if (!static_cast<FontFacePreviewText *>(row->titleWidget())->isRegistrationDone())
                return false;
        return true;
    }, 60000));
    if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR")) {
        Theme::apply(*qApp);
        task_wait::pump(300);
        saveScreenshot(page.get(), QStringLiteral("font-picker-ja"));
    }

    // The third face of the collection.
    const int pick = static_cast<int>(expected.indexOf(Access::familyLabel(noto.faces[2].info)));
    // indexOf() gives -1 for a label that is not there; stopping here keeps it from being used as
    // an index.
    ASSERT_GE(pick, 0);
    tap(faceRows(sheet)[pick]);
    // The path is that of the copy in the library folder and not of the system font the details
    // were read from.
    EXPECT_EQ(Access::customFontPath(state), std::optional<QString>(folder + QStringLiteral("/NotoSansCJK-Regular.ttc")));
    // Face indexes count from 0, so the third face is 2.
    EXPECT_EQ(Access::fontFaceIndex(state), 2);
    EXPECT_EQ(Access::fontName(state), noto.faces[2].info.assFontName());
    EXPECT_EQ(Access::fontDisplayName(state), Access::familyLabel(noto.faces[2].info));
    EXPECT_EQ(Access::fontStyleName(state), Access::styleLabel(noto.faces[2].info));
    EXPECT_FALSE(Access::isBold(state));
    // QFontInfo reports the family Qt really uses. With an unregistered name it would be some
    // replacement, so equality shows that the chosen face is available for drawing.
    EXPECT_EQ(QFontInfo(QFont(Access::fontName(state))).family(), Access::fontName(state));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("fontFamilyLabel"))->text(), Access::fontDisplayName(state));
    // The export settings are derived from the state and have to carry the same path, index and
    // name.
    const AssExportSettings settings = Access::currentSettings(*page);
    EXPECT_EQ(settings.customFontPath, Access::customFontPath(state));
    EXPECT_EQ(settings.fontFaceIndex, 2);
    EXPECT_EQ(settings.fontName, noto.faces[2].info.assFontName());
    const qsizetype registered = Access::loadedPreviewFontCount(*page);
    EXPECT_EQ(registered, 1);

    // The checked row, chosen again: the same values, registered once.
    sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    rows = faceRows(sheet);
    // Exactly the chosen row is checked now, though the other faces of the same collection share
    // its path: the face index has to be compared too.
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(checked(rows[i]), i == pick) << i;
    EXPECT_FALSE(checked(sheet->findChild<WidgetListTile *>(QStringLiteral("builtInFontRow"))));
    tap(rows[pick]);
    EXPECT_EQ(Access::fontFaceIndex(state), 2);
    // Choosing the same face again leaves the number of loaded preview fonts as it was.
    EXPECT_EQ(Access::loadedPreviewFontCount(*page), registered);

    // The bold DejaVu face: its subtitle name is its full name.
    sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    tap(faceRows(sheet)[static_cast<int>(expected.indexOf(QStringLiteral("DejaVu Sans")))]);
    // The ASS font name differs from the label here: the row is titled DejaVu Sans, while the name
    // stored for subtitles includes the style.
    EXPECT_EQ(Access::fontName(state), QStringLiteral("DejaVu Sans Bold"));
    EXPECT_EQ(Access::fontStyleName(state), QStringLiteral("Bold"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("DejaVu Sans Bold"))).family(), QStringLiteral("DejaVu Sans Bold"));

    // Back to the built-in font.
    sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    tap(sheet->findChild<WidgetListTile *>(QStringLiteral("builtInFontRow")));
    // No path is what marks the built-in font. Index and names have to be reset with it, or a
    // value of the last chosen face would remain.
    EXPECT_EQ(Access::customFontPath(state), std::nullopt);
    EXPECT_EQ(Access::fontName(state), QStringLiteral("Kosugi Maru"));
    EXPECT_EQ(Access::fontDisplayName(state), QStringLiteral("Kosugi Maru"));
    EXPECT_EQ(Access::fontStyleName(state), QStringLiteral("Regular"));
    EXPECT_EQ(Access::fontFaceIndex(state), 0);
    EXPECT_FALSE(Access::isBold(state));
}

// Goes past the picker and loads the preview font directly, so that it counts registrations across
// two pages of the same process.
TEST_F(FontChoiceTest, TheChosenFaceIsRegisteredOnceForTheRun)
{
    addFont(kNoto, QStringLiteral("NotoSansCJK-Regular.ttc"));
    const QString path = folder + QStringLiteral("/NotoSansCJK-Regular.ttc");
    const OpenTypeFontFile noto = FontService().inspectFontFileSync(path);
    const QString family = noto.faces[3].info.assFontName();
    // Counts the files in the folder of faces written out for the screen; another file on the
    // second visit would mean that the face was extracted again.
    const auto faceFiles = [] { return QDir(FontService::screenFaceFolder()).entryList(QDir::Files).size(); };
    // Two visits of the page, each choosing the face.
    for (int visit = 0; visit < 2; ++visit) {
        AssExportScreen &shown = makePage();
        task_wait::wait(Access::loadPreviewFont(shown, path, family, 3), 60000);
        // The count belongs to the page and starts afresh with each visit, whereas the file count
        // below spans both.
        EXPECT_EQ(Access::loadedPreviewFontCount(shown), 1);
        EXPECT_EQ(faceFiles(), 1) << visit;
        EXPECT_EQ(QFontInfo(QFont(family)).family(), family);
        // Ends the visit before the next page is built; assigning a new page over the old one
        // would have both alive for a moment.
        page.reset();
    }
}

// The file on disk is DejaVuSans.ttf and the state is given the same path in capitals, so the row
// is checked just when letter case is ignored.
TEST_F(FontChoiceTest, CheckMarkFollowsThePlatformPathEquality)
{
    addFont(kDejaVu, QStringLiteral("DejaVuSans.ttf"));
    makePage();
    for (bool ignoreCase : {true, false}) {
        LibraryFiles::setPathsIgnoreCaseForTesting(ignoreCase);
        // (Where the letter case counts, the library's notification also
        // takes the page back to the built-in font.)
        Access::customFontPath(state) = folder + QStringLiteral("/DEJAVUSANS.TTF");
        BottomSheet *sheet = openPicker();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(faceRows(sheet).size(), 1);
        EXPECT_EQ(checked(faceRows(sheet).first()), ignoreCase);
        // Closed without a choice; the task still has to be waited for before the next round opens
        // another picker.
        sheet->close();
        task_wait::wait(std::move(*picker));
        picker.reset();
    }
}

// Loses two files in two ways: one removed behind the library's back while its row is on screen,
// and one deleted through the library while it is the chosen font.
TEST_F(FontChoiceTest, LostFilesFallBackOrFailVisibly)
{
    addFont(kDejaVu, QStringLiteral("DejaVuSans.ttf"));
    addFont(kDejaVuBold, QStringLiteral("DejaVuSans-Bold.ttf"));
    makePage();
    BottomSheet *sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(faceRows(sheet).size(), 2);
    // Each file holds one face, so there are two rows: the first is chosen here and the second is
    // the bold file removed below.
    tap(faceRows(sheet)[0]);
    const std::optional<QString> chosen = Access::customFontPath(state);
    ASSERT_TRUE(chosen.has_value());

    // A face whose file went away after the picker opened: a message, the choice stays.
    sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    WidgetListTile *other = faceRows(sheet)[1];
    const QString otherPath = folder + QStringLiteral("/DejaVuSans-Bold.ttf");
    // Removed straight from the disk, so the library is not told and the open sheet keeps the row.
    ASSERT_TRUE(QFile::remove(otherPath));
    tap(other);
    // The failed load must not touch the state: the path of the first face is still there.
    EXPECT_EQ(Access::customFontPath(state), chosen);
    ASSERT_TRUE(task_wait::until([&] { return !SnackBar::of(page.get())->history().empty(); }));
    EXPECT_TRUE(SnackBar::of(page.get())->history().back().text.startsWith(QStringLiteral("フォントフェイスの読み込みに失敗しました：")))
        << SnackBar::of(page.get())->history().back().text.toStdString();

    // The chosen file deleted from the library: the built-in font, silently.
    const qsizetype shown = SnackBar::of(page.get())->history().size();
    for (const FontLibraryAsset &asset : library->assets()) {
        if (asset.path() == *chosen)
            task_wait::wait(library->deleteAsset(asset));
    }
    // The page reacts to the library's change on its own, with no picker open, so the test polls
    // the state instead of waiting for a task.
    EXPECT_TRUE(task_wait::until([&] { return !Access::customFontPath(state).has_value(); }));
    EXPECT_EQ(Access::fontDisplayName(state), QStringLiteral("Kosugi Maru"));
    EXPECT_EQ(Access::fontStyleName(state), QStringLiteral("Regular"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("fontFamilyLabel"))->text(), QStringLiteral("Kosugi Maru"));
    // An unchanged history length shows that the fallback brought no further message.
    EXPECT_EQ(SnackBar::of(page.get())->history().size(), shown);
}

// Makes the refresh fail for real by putting a plain file where the documents folder should be.
TEST_F(FontChoiceTest, FailedLibraryRefreshIsShown)
{
    // The documents folder is a file: the library folder cannot be made.
    const QString blocked = folders.root() + QStringLiteral("/blocked");
    ASSERT_TRUE(FontLibraryFixtures::writeBytes(blocked, "x"));
    FolderLocator::setDocumentsDirOverride(blocked);
    // The library from SetUp belongs to the usable folder. It is disposed of and replaced after
    // the override is set.
    library->dispose();
    library = std::make_unique<FontLibraryService>();
    // Built by hand because makePage() would itself wait for the refresh; here the failure has to
    // come out through the page.
    page = std::make_unique<AssExportScreen>(AssExportScreen::ExportAction{}, AssExportScreen::ExportAction{}, std::nullopt, nullptr,
                                             nullptr, library.get(), nullptr, &state, [] {}, &storage);
    page->show();
    // Pressed like a user would, since the message is shown by the page's own handling and not by
    // the task that openPicker() holds.
    page->findChild<TonalIconButton *>(QStringLiteral("chooseFontButton"))->click();
    ASSERT_TRUE(task_wait::until([&] { return !SnackBar::of(page.get())->history().empty(); }));
    EXPECT_TRUE(SnackBar::of(page.get())->history().back().text.startsWith(QStringLiteral("操作に失敗しました：")))
        << SnackBar::of(page.get())->history().back().text.toStdString();
    // With no list to show, the sheet is not opened at all.
    EXPECT_FALSE(page->fontPicker());
}

TEST_F(FontChoiceTest, PickerInChinese)
{
    // Set before the page is built, in place of the Japanese texts from SetUp; TearDown() puts
    // those back.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    addFont(kDejaVu, QStringLiteral("DejaVuSans.ttf"));
    makePage();
    EXPECT_EQ(page->findChild<TonalIconButton *>(QStringLiteral("chooseFontButton"))->toolTip(), QStringLiteral("选择字体"));
    BottomSheet *sheet = openPicker();
    ASSERT_NE(sheet, nullptr);
    // The sheet's title is looked for among the texts of all its labels, so the test does not
    // depend on where it sits.
    QStringList texts;
    for (QLabel *label : sheet->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("选择字体")));
    EXPECT_EQ(sheet->findChild<QWidget *>(QStringLiteral("pickerManageButton"))->toolTip(), QStringLiteral("管理字体"));
    if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR")) {
        Theme::apply(*qApp);
        task_wait::pump(300);
        saveScreenshot(page.get(), QStringLiteral("font-picker-zh"));
    }
    sheet->close();
    task_wait::wait(std::move(*picker));
    picker.reset();
}
