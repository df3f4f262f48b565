/*
 * Drives the singer colour section with clicks, typed keys and its dialogs, and compares what it
 * leaves in three places: the page's own singers and defaults, the library's active presets, and
 * the table file on disk. The section writes to the page through pointers and publishes named
 * singers to the library. Dialog flows are tasks: a test starts one, finds the dialog by its
 * object name, works it, and then waits for the task. The last test links a section to the main
 * screen through a shared library alone.
 */
#include "screens/singer_color_section.h"

#include "l10n/app_localizations.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/singer_colors.h"
#include "services/service_errors.h"
#include "views/ass_color_picker_dialog.h"
#include "views/color_preset_name_dialog.h"
#include "views/dual_color_preview.h"
#include "views/singer_color_import_dialog.h"
#include "views/singer_color_settings_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/snack_bar.h"

#include "screens/screens_test_support.h"
#include "widgets/file_dialogs.h"
#include "views/color_preview_circle.h"
#include "views/preset_swatch.h"
#include "views/toolbar_area.h"
#include "widgets/round_tool_button.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using task_wait::until;
using task_wait::wait;

// V and W differ in their first colour alone, 0000AF against 111111. When both follow the same
// name, the sung text colour tells which row won.
const QString V = QStringLiteral("\t#0000AF\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF");
const QString W = QStringLiteral("\t#111111\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF");

// What the export page keeps for the section.
struct PageColors {
    // Stands in for the page: the section edits these members in place, so the object must stay
    // where it is and outlive each section bound to it.
    std::vector<SingerColorInfo> singers;
    SingerColorInfo defaults = SingerColors::defaultColors();

    SingerColorSectionBinding binding()
    {
        return {&singers,
                &defaults.sungTextColor,
                &defaults.sungOutlineColor,
                &defaults.sungDecorationColor,
                &defaults.unsungTextColor,
                &defaults.unsungOutlineColor,
                &defaults.unsungDecorationColor,
                &defaults.preset};
    }
};

// Polls the widgets until a visible one has both the type and the object name, and gives null if
// the wait runs out, so callers assert on the result first. Visibility matters because a test
// opens the same kind of dialog several times, and a closed one may still exist.
template <typename T>
T *openDialog(const char *objectName)
{
    T *found = nullptr;
    until([&] {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(objectName))
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// Keeps order and repeats, so a test can see that two singers of the same name were both
// published.
QStringList names(const QList<ColorPresetAsset> &presets)
{
    QStringList result;
    for (const ColorPresetAsset &p : presets)
        result << p.name();
    return result;
}

// A file that can't be opened gives a marker, which sets it apart from an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class SingerColorSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        window.resize(700, 800);
        window.show();
        // The library is loaded before a test makes its section.
        wait(library.load());
    }
    // The hook is static and would outlive the test that set it; left in place, it would make
    // saves in later tests throw as well.
    void TearDown() override { ColorPresetLibraryService::setBeforeReplaceHookForTesting({}); }

    // The window owns the section, so tests use a plain pointer. It can be called again over the
    // same page, which is how a return to the page is played through.
    SingerColorSection *makeSection()
    {
        auto *section = new SingerColorSection(page.binding(), &library, [] {
            AssStyleSamplePainter sample;
            sample.assFontSize = 60;
            sample.baseOutlineWidth = 4;
            sample.decorationWidth = 8;
            return sample;
        }, &window);
        // The window has no layout, so the section is placed by hand.
        section->setGeometry(0, 0, 680, 600);
        section->show();
        return section;
    }
    // The file the library reads and writes here. Tests compare its bytes, and one replaces it
    // with a broken table.
    QString tablePath() const { return folders.documents() + QStringLiteral("/corvane/color_presets.md"); }
    std::vector<SnackBarMessage> snacks() { return SnackBar::of(&window)->history(); }
    // With no message yet this gives an empty string, so a check fails with a readable difference
    // where back() on an empty history would be undefined.
    QString lastSnack()
    {
        const auto history = snacks();
        return history.empty() ? QString() : history.back().text;
    }

    // The order matters. Members are destroyed from last to first: the window goes first and takes
    // its sections along while the page and the library they point to still exist, and the folders
    // go last.
    TempFolders folders;
    ColorPresetLibraryService library;
    PageColors page;
    QWidget window;
};

} // namespace

TEST_F(SingerColorSectionTest, TheDefaultsTitleIsCutAtTheCardsWidth)
{
    SingerColorSection *section = makeSection();
    auto *title = section->findChild<ElidedLabel *>(QStringLiteral("defaultsTitle"));
    ASSERT_NE(title, nullptr);
    const QString full = QStringLiteral("デフォルト配色");
    // Waits for the layout to give the title its real width; measuring before that would cut the
    // text at some earlier size.
    ASSERT_TRUE(until([&] { return title->width() > 400; }));
    EXPECT_EQ(title->linesFor(title->width()), QStringList{full});
    // A card narrower than the title: cut with an ellipsis inside the card.
    section->resize(150, 600);
    // The lower bound keeps a title that was squeezed to nothing from passing as a cut one.
    ASSERT_TRUE(until([&] { return title->width() > 0 && title->width() < 100; }));
    // QRect::right() is left + width - 1, so the title's end has to lie within the card's last
    // pixel column.
    EXPECT_LE(title->mapTo(section, QPoint(title->width(), 0)).x(), section->defaultsCard()->geometry().right());
    const QStringList lines = title->linesFor(title->width());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
    // Measured with the title's own font, ellipsis included: the cut text has to fit the width it
    // was cut for.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(lines[0]), title->width());
}

TEST_F(SingerColorSectionTest, AddingTypingRemovingAndPublishing)
{
    page.defaults.preset = SingerColorPreset::blue;
    page.defaults.sungTextColor = SingerColors::solid(0x123456);
    // The spy exists before the section does, so a signal sent while the section is being built
    // would be counted.
    QSignalSpy published(&library, &ColorPresetLibraryService::changed);
    SingerColorSection *section = makeSection();
    EXPECT_EQ(published.count(), 0) << "opening publishes nothing";

    for (int i = 0; i < 4; ++i)
        section->addButton()->click();
    ASSERT_EQ(page.singers.size(), 4u);
    // A new singer takes the default colours, here 0x123456, but not the default preset: the
    // defaults say blue and the singer says none.
    EXPECT_EQ(page.singers[0].preset, SingerColorPreset::none);
    EXPECT_EQ(page.singers[0].sungTextColor, SingerColors::solid(0x123456));
    EXPECT_EQ(page.singers[0].prefix, QString());
    EXPECT_EQ(section->singerSwatch(0)->sung().color0(), QColor(0x12, 0x34, 0x56));

    // One name with spaces around it, one left blank, one of spaces alone, and a repeat.
    // Publishing trims names and leaves out those that end up empty, so fields 0 and 3 give Alto
    // twice and fields 1 and 2 give nothing.
    const QStringList typed = {QStringLiteral(" Alto "), QString(), QStringLiteral("  "), QStringLiteral("Alto")};
    for (int i = 0; i < 4; ++i)
        QTest::keyClicks(section->prefixField(i), typed[i]);
    EXPECT_EQ(page.singers[0].prefix, QStringLiteral(" Alto ")) << "kept as typed";
    EXPECT_EQ(names(library.activePresets()), (QStringList{QStringLiteral("Alto"), QStringLiteral("Alto")}));

    // A rebuild keeps the field that has focus, and its cursor.
    section->prefixField(3)->setFocus();
    section->prefixField(3)->setCursorPosition(2);
    QLineEdit *focused = section->prefixField(3);
    section->addButton()->click();
    // Compares the pointers: the very same field must survive the rebuild, not a new one with
    // equal text. A new field would lose the focus and the cursor while the user is typing.
    EXPECT_EQ(section->prefixField(3), focused);
    EXPECT_EQ(focused->cursorPosition(), 2);

    // Re-entering the page: the prefixes come back, nothing is published.
    const int before = published.count();
    SingerColorSection *again = makeSection();
    EXPECT_EQ(again->prefixField(0)->text(), QStringLiteral(" Alto "));
    EXPECT_EQ(published.count(), before);
    // The window would otherwise keep this second section alive beside the first, which the rest
    // of the test goes on using.
    delete again;

    // Five singers become four. The field that was at index 3 is now at 2 and still reads Alto,
    // and one of the two published Altos is gone.
    section->deleteButton(0)->click();
    ASSERT_EQ(page.singers.size(), 4u);
    EXPECT_EQ(section->singerCardCount(), 4);
    EXPECT_EQ(section->prefixField(2)->text(), QStringLiteral("Alto"));
    EXPECT_EQ(names(library.activePresets()), QStringList{QStringLiteral("Alto")});
}

TEST_F(SingerColorSectionTest, ColourSettingsApplyCancelAndSave)
{
    page.singers.push_back(SingerColors::defaultColors());
    // A name with markup in it. The title and the message below must show it letter for letter,
    // not as a line break.
    page.singers[0].prefix = QStringLiteral("a<br>b");
    SingerColorSection *section = makeSection();

    // Cancel after a palette changes nothing.
    QTest::mouseClick(section->singerSwatch(0), Qt::LeftButton, {}, section->singerSwatch(0)->boxRect().center());
    auto *dialog = openDialog<SingerColorSettingsDialog>("singerColorSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("a<br>bの配色"));
    // QComboBox sends activated for a user's choice, not for setCurrentIndex, so the signal is
    // emitted by hand after the index is set. Entry 6 is the blue-purple preset, as the apply step
    // below confirms.
    dialog->presetList()->setCurrentIndex(6);
    emit dialog->presetList()->activated(6);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !dialog->isVisible(); }));
    // The dialog edits its own copy, so Escape leaves the singer as it was. The library is still
    // empty too, since opening a section with a named singer doesn't publish it.
    EXPECT_EQ(page.singers[0].preset, SingerColorPreset::none);
    EXPECT_TRUE(library.activePresets().isEmpty());

    // Apply after a palette: the singer changes and is published.
    QTest::mouseClick(section->singerSwatch(0), Qt::LeftButton, {}, section->singerSwatch(0)->boxRect().center());
    dialog = openDialog<SingerColorSettingsDialog>("singerColorSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->presetList()->setCurrentIndex(6);
    emit dialog->presetList()->activated(6);
    dialog->applyButton()->click();
    // The click returns before the flow behind the dialog has necessarily finished, so the page is
    // polled.
    ASSERT_TRUE(until([&] { return page.singers[0].preset == SingerColorPreset::bluePurple; }));
    EXPECT_TRUE(section->singerSwatch(0)->sung().isGradient());
    EXPECT_EQ(names(library.activePresets()), QStringList{QStringLiteral("a<br>b")});

    // Saving from a singer with a blank prefix names the singer once applied.
    section->prefixField(0)->clear();
    // Two spaces count as no name: the name dialog opened from here starts with an empty field.
    QTest::keyClicks(section->prefixField(0), QStringLiteral("  "));
    QTest::mouseClick(section->singerSwatch(0), Qt::LeftButton, {}, section->singerSwatch(0)->boxRect().center());
    dialog = openDialog<SingerColorSettingsDialog>("singerColorSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->saveButton()->click();
    auto *name = openDialog<ColorPresetNameDialog>("colorPresetNameDialog");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->field()->text(), QString());
    name->field()->setText(QStringLiteral("a<br>b"));
    name->confirmButton()->click();
    // Saving puts the new name into the dialog's working copy. The singer on the page gets it with
    // Apply further down.
    ASSERT_TRUE(until([&] { return dialog->workingCopy().prefix == QStringLiteral("a<br>b"); }));
    EXPECT_EQ(lastSnack(), QStringLiteral("配色プリセット「a<br>b」を保存しました"));
    auto *snackText = SnackBar::of(&window)->findChild<QLabel *>(QStringLiteral("snackBarText"));
    ASSERT_NE(snackText, nullptr);
    // Plain text, so the markup in the name appears as typed.
    EXPECT_EQ(snackText->textFormat(), Qt::PlainText);
    // These are the saved presets, a separate list from the active ones that follow the singers.
    EXPECT_EQ(names(library.presets()), QStringList{QStringLiteral("a<br>b")});
    dialog->applyButton()->click();
    ASSERT_TRUE(until([&] { return page.singers[0].prefix == QStringLiteral("a<br>b"); }));
    EXPECT_EQ(section->prefixField(0)->text(), QStringLiteral("a<br>b"));

    // The defaults: their own title, an empty name to start, nothing published.
    QSignalSpy published(&library, &ColorPresetLibraryService::changed);
    QTest::mouseClick(section->defaultsCard(), Qt::LeftButton);
    dialog = openDialog<SingerColorSettingsDialog>("singerColorSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("デフォルト配色"));
    dialog->presetList()->setCurrentIndex(10);
    emit dialog->presetList()->activated(10);
    dialog->applyButton()->click();
    ASSERT_TRUE(until([&] { return page.defaults.preset == SingerColorPreset::vessimo; }));
    EXPECT_EQ(page.defaults.sungTextColor, SingerColors::gradient(0x0572A4, 0x052951));
    // The spy was made after the singer's own steps, so the count covers the defaults alone:
    // changing them must not publish.
    EXPECT_EQ(published.count(), 0);
}

TEST_F(SingerColorSectionTest, AnUnreadableTableIsNotOverwrittenBySaving)
{
    SingerColorSection *section = makeSection();
    // The heading row is followed by the byte 0xff, which can't occur in UTF-8, so decoding the
    // table has to fail.
    const QByteArray bad = QByteArray("| プリセット名 | a | b | c | d | e | f |\n| \xff |\n");
    {
        // The inner block closes the file, which flushes the bytes before the section reads them.
        QFile file(tablePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
    }
    // The save is still running while the name dialog is open, so the task is kept, the dialog is
    // worked, and the result is awaited afterwards. The library had loaded before the file was
    // replaced, so the error shows that saving reads the table again.
    auto task = section->saveCurrentColorPreset(SingerColors::defaultColors());
    auto *name = openDialog<ColorPresetNameDialog>("colorPresetNameDialog");
    ASSERT_NE(name, nullptr);
    name->field()->setText(QStringLiteral("Bass"));
    name->confirmButton()->click();
    EXPECT_EQ(wait(std::move(task)), std::nullopt);
    EXPECT_TRUE(lastSnack().startsWith(QStringLiteral("操作に失敗しました：FormatException: "))) << lastSnack().toStdString();
    // Byte for byte the same: a table that can't be read keeps its contents for the user to
    // repair.
    EXPECT_EQ(fileBytes(tablePath()), bad);

    // The import button says so too, and opens nothing.
    wait(section->showSingerColorImportDialog());
    EXPECT_TRUE(lastSnack().startsWith(QStringLiteral("操作に失敗しました：FormatException: ")));
    // One message from the save and one from the import.
    EXPECT_EQ(snacks().size(), 2u);
}

TEST_F(SingerColorSectionTest, ImportMergesByTrimmedName)
{
    // Two of these names are equal once trimmed; Tenor doesn't occur in the imported text.
    for (const QString &prefix : {QStringLiteral(" Alto "), QStringLiteral("Alto"), QStringLiteral("Tenor")}) {
        SingerColorInfo singer = SingerColors::defaultColors();
        singer.prefix = prefix;
        page.singers.push_back(singer);
    }
    SingerColorSection *section = makeSection();
    auto flow = section->showSingerColorImportDialog();
    auto *dialog = openDialog<SingerColorImportDialog>("singerColorImportDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textField()->toPlainText(), SingerColorImportDialog::sampleText()) << "an empty library offers the sample";
    // Row 1 gives Alto the colours of V, row 2 is refused for its colours, row 3 gives Alto those
    // of W, and row 4 adds Soprano. That makes three valid rows, two names, one row overwritten by
    // a later one and one skipped, as the status line says.
    QApplication::clipboard()->setText(QStringLiteral("Alto") + V + QStringLiteral("\nBass #1\nAlto") + W + QStringLiteral("\nSoprano") + V);
    dialog->pasteButton()->click();
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("有効 3 行、歌手 2 名、同名上書き 1 行、スキップ 1 行"));
    dialog->importButton()->click();
    wait(std::move(flow));

    ASSERT_EQ(page.singers.size(), 4u);
    // Both cards that trim to Alto are updated, and the first loses its spaces. They get 0x111111
    // from the later row, Tenor keeps its place, and Soprano is added at the end.
    EXPECT_EQ(page.singers[0].prefix, QStringLiteral("Alto"));
    EXPECT_EQ(page.singers[1].prefix, QStringLiteral("Alto"));
    EXPECT_EQ(page.singers[0].sungTextColor, SingerColors::solid(0x111111));
    EXPECT_EQ(page.singers[2].prefix, QStringLiteral("Tenor"));
    EXPECT_EQ(page.singers[3].prefix, QStringLiteral("Soprano"));
    EXPECT_EQ(section->prefixField(0)->text(), QStringLiteral("Alto"));
    EXPECT_EQ(section->singerCardCount(), 4);
    // The update count is 1 although two cards changed: it counts imported names, not cards.
    EXPECT_EQ(lastSnack(), QStringLiteral("インポート完了：更新 1 件、追加 1 件、スキップ 1 行、テキスト内の同名データ 1 行を後の内容で上書き"));
    // The file holds what was imported, so Tenor is missing from it. The active presets checked
    // next follow the page instead, with both Altos and Tenor.
    EXPECT_EQ(names(ColorPresetLibraryService::readTable(QString::fromUtf8(fileBytes(tablePath())))),
              (QStringList{QStringLiteral("Alto"), QStringLiteral("Soprano")}));
    EXPECT_EQ(names(library.activePresets()), (QStringList{QStringLiteral("Alto"), QStringLiteral("Alto"), QStringLiteral("Tenor"), QStringLiteral("Soprano")}));

    // The next import starts from the library's own table.
    auto next = section->showSingerColorImportDialog();
    dialog = openDialog<SingerColorImportDialog>("singerColorImportDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textField()->toPlainText(), QString::fromUtf8(fileBytes(tablePath())));
    // The library's own table must read back without errors, so what one import writes the next
    // can take in.
    EXPECT_EQ(dialog->result().singers.size(), 2u);
    EXPECT_TRUE(dialog->result().errors.empty());
    dialog->cancelButton()->click();
    wait(std::move(next));
    EXPECT_EQ(page.singers.size(), 4u);
}

TEST_F(SingerColorSectionTest, AFailedSaveChangesNothing)
{
    SingerColorInfo singer = SingerColors::defaultColors();
    singer.prefix = QStringLiteral("Tenor");
    page.singers.push_back(singer);
    SingerColorSection *section = makeSection();
    // Opening a section publishes nothing, so this call gives the library an active Tenor. Without
    // it, the comparison at the end would hold for two empty lists.
    section->publishActiveColorPresets();
    const QByteArray table = fileBytes(tablePath());
    const auto singersBefore = page.singers;
    const auto activeBefore = names(library.activePresets());

    // The section was built in Japanese, yet the failure is expected in Chinese: the message takes
    // the language current when it is reported. The stored text stays Chinese after the switch
    // back.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // Makes the save fail before the table is replaced. The error has to end up as a message
    // inside the flow, with page, active presets and file left as they were.
    ColorPresetLibraryService::setBeforeReplaceHookForTesting([] { throw FileSystemError(QStringLiteral("disk gone")); });
    auto flow = section->showSingerColorImportDialog();
    auto *dialog = openDialog<SingerColorImportDialog>("singerColorImportDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->textField()->setPlainText(QStringLiteral("Alto") + V);
    dialog->importButton()->click();
    wait(std::move(flow));
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());

    EXPECT_EQ(page.singers, singersBefore);
    EXPECT_EQ(names(library.activePresets()), activeBefore);
    EXPECT_EQ(fileBytes(tablePath()), table);
    EXPECT_EQ(lastSnack(), QStringLiteral("操作失败：FileSystemException: disk gone"));
}

// Through the main screen: a singer named in the section shows in the timing
// toolbar's strip, with its sung text colour.
TEST(SingerColorSectionInTheMainScreen, TheTimingStripFollowsTheSingers)
{
    // Set before the screen is built, so it is in place for whatever reads it during construction.
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    TempFolders folders;
    MainScreen screen(std::make_shared<ScriptedFileDialogs>());
    screen.resize(1000, 700);
    screen.show();
    ToolbarArea *toolbar = screen.toolbar();
    ASSERT_NE(toolbar, nullptr);
    toolbar->colorPaletteButton()->click();
    EXPECT_TRUE(toolbar->presetSwatches().isEmpty());

    PageColors page;
    // This section is a window of its own and shares nothing with the screen but the library, so
    // what the toolbar shows must have come through the published presets. The sample function is
    // empty because no settings dialog is opened here.
    SingerColorSection section(page.binding(), screen.colorPresetLibrary(), {});
    section.show();
    section.addButton()->click();
    EXPECT_TRUE(toolbar->presetSwatches().isEmpty()) << "a blank prefix is not published";
    QTest::keyClicks(section.prefixField(0), QStringLiteral("Aki"));
    // One swatch after three typed letters: publishing replaces the earlier list, so A and Ak
    // leave nothing behind.
    ASSERT_EQ(toolbar->presetSwatches().size(), 1);
    EXPECT_EQ(toolbar->presetSwatches()[0]->name(), QStringLiteral("Aki"));
    // The sung text colour a new singer takes from SingerColors::defaultColors().
    EXPECT_EQ(toolbar->presetSwatches()[0]->circle()->value().color0(), QColor(0x00, 0x00, 0xAF));
    section.deleteButton(0)->click();
    EXPECT_TRUE(toolbar->presetSwatches().isEmpty());
}
