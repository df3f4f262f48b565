/*
 * Drives the singer avatar page as a live widget and checks what a user would see: tiles, dialogs,
 * snack bars and the files left on disk. The fixture puts a real library service over temporary
 * folders, and file choosers are answered from a queue filled before the click that asks. Work
 * finishes asynchronously, so tests poll for a visible result instead of assuming it after a
 * click. Pictures are judged by grabbing a tile and reading a pixel, which also makes the tile
 * paint and so updates its reported state. The step hook and the current language are static and
 * outlive a test, so TearDown puts both back.
 */
#include "screens/singer_avatar_library_screen.h"

#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "screens_test_support.h"
#include "services/library/singer_avatar_library_service.h"
#include "support/avatar_decode_gate.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/error_banner.h"
#include "widgets/extended_fab.h"
#include "widgets/file_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using task_wait::until;
using Step = SingerAvatarLibraryService::FileStep;

// ASSERT needs a void function and returns from this helper alone, so a caller carries on after a
// failed write with the failure recorded.
void writeImage(const QString &path, QColor color)
{
    // One flat colour, stored losslessly, lets the tests compare a pixel for equality. The format
    // is given explicitly, so a file named bass.jpg here holds PNG data too.
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

// Member order matters: folders is built first and destroyed last, so the temporary folders
// surround the service's whole life. page comes last, so it goes before the library, dialogs and
// storage it was given.
class AvatarLibraryPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cast result is dereferenced at once, so the test program must have created a
        // QApplication, not just a QCoreApplication.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outside()));
    }
    void TearDown() override
    {
        // The page goes first, while the service, hook and language it ran with are still in
        // place.
        page.reset();
        // The hook is static, so one left set would run in later tests with captures that belong
        // to a finished one.
        SingerAvatarLibraryService::setFileStepHookForTesting({});
        // Tests that switch to Chinese don't switch back themselves; the others compare against
        // Japanese texts.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    QString folder() const { return folders.documents() + QStringLiteral("/corvane/singer_avatars"); }
    QString inFolder(const QString &name) const { return folder() + u'/' + name; }
    QString outside() const { return folders.root() + QStringLiteral("/outside"); }
    // Hidden files are listed as well, so a temporary import copy left behind, whose name starts
    // with a dot, would break the exact comparisons.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Can be called again within a test: the new page is constructed before the assignment
    // destroys the old one. A failed wait returns from here only, not from the test.
    void showPage(int width = 500, int height = 800)
    {
        page = std::make_unique<SingerAvatarLibraryScreen>(library, dialogs, &storage);
        page->resize(width, height);
        page->show();
        ASSERT_TRUE(until([&] { return !library.isLoading(); }));
        QApplication::processEvents();
    }
    // Looked up afresh on each call because a rescan rebuilds the tiles; a pointer kept across a
    // refresh or an operation may dangle. Tests index the result in singer name order.
    QList<QWidget *> tiles() const { return page->findChildren<QWidget *>(QStringLiteral("avatarTile")); }
    // The open dialog of that name, once it shows.
    QDialog *dialogNamed(const QString &objectName) const
    {
        // The outcome of until is dropped on purpose: after a timeout found is still null, which
        // callers must check before use.
        QDialog *found = nullptr;
        until([&] {
            for (QDialog *dialog : page->findChildren<QDialog *>(objectName)) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }
    // Judges by visibility, since a closed dialog may still exist as a hidden child. It is also
    // true when no such dialog was ever opened.
    bool noDialogOpen(const QString &objectName) const
    {
        return until([&] {
            for (QDialog *dialog : page->findChildren<QDialog *>(objectName)) {
                if (dialog->isVisible())
                    return false;
            }
            return true;
        });
    }
    QStringList snackTexts() const
    {
        QStringList texts;
        for (const SnackBarMessage &message : SnackBar::of(page.get())->history())
            texts << message.text;
        return texts;
    }
    // Searches the whole history, so a message shown earlier in the test satisfies it too. To wait
    // for a repeated text, compare the history's size instead.
    bool snackShown(const QString &text) const
    {
        return until([&] { return snackTexts().contains(text); });
    }
    static QString pictureState(QWidget *tile) { return tile->property("pictureState").toString(); }
    // The colour at the centre of a tile's picture box as painted now.
    static QColor centreNow(QWidget *tile)
    {
        // grab paints the tile on the spot, without waiting for the window to be repainted. Image
        // pixels and widget units agree here at a device pixel ratio of 1.
        const QImage image = tile->grab().toImage();
        // The bottom 70 units are left out as not belonging to the picture. For a tile of 218 by
        // 242 the point read is (109, 86), from 218 / 2 and (242 - 70) / 2.
        return image.pixelColor(tile->width() / 2, (tile->height() - 70) / 2);
    }
    // The state as a paint now finds it (the property tells the last paint's).
    static QString stateNow(QWidget *tile)
    {
        tile->grab();
        return pictureState(tile);
    }
    // The same once the tile's picture has been decoded.
    static QColor pictureCentre(QWidget *tile)
    {
        // Each poll paints the tile again, as the property changes only with a paint. After a
        // timeout the colour is read all the same, and the caller's comparison fails.
        until([&] { return stateNow(tile) != QStringLiteral("pending"); });
        return centreNow(tile);
    }
    bool allPicturesShown() const
    {
        // The emptiness check is needed because all_of is true for an empty list. A broken picture
        // counts as finished, since only pending is waited out.
        return until([&] {
            const QList<QWidget *> all = tiles();
            return !all.isEmpty() && std::all_of(all.begin(), all.end(), [](QWidget *tile) { return stateNow(tile) != QStringLiteral("pending"); });
        });
    }
    // Replaces the suggested name and confirms. It doesn't wait for the dialog to close, because a
    // refused name leaves it open. When no dialog appears, only this helper returns.
    void nameDialogAnswer(const QString &text)
    {
        QDialog *dialog = dialogNamed(QStringLiteral("singerNameDialog"));
        ASSERT_NE(dialog, nullptr);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("singerNameField"));
        field->setText(text);
        dialog->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
    }

    TempFolders folders;
    SingerAvatarLibraryService library;
    // Shared with the page, so a test can queue answers and read the requests after the page has
    // been built.
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    // Belongs to the fixture, not the page, so that what one page stores is there for the next.
    PageStorageBucket storage;
    std::unique_ptr<SingerAvatarLibraryScreen> page;
};

TEST(AvatarGridGeometry, ColumnsShareTheWidthLessTheGaps)
{
    // The cases fit columns = ceil(width / 236), at least 1, and tileWidth = (width - 16 *
    // (columns - 1)) / columns. So 236 stays one column of 236, while 237 becomes two of (237 -
    // 16) / 2 = 110.5. Width 0 must still give one column, which avoids a division by zero.
    const struct {
        double width;
        int columns;
        double tileWidth;
    } cases[] = {{452, 2, 218}, {220, 1, 220}, {472, 2, 228}, {236, 1, 236}, {237, 2, 110.5}, {100, 1, 100}, {0, 1, 0}};
    for (const auto &c : cases) {
        const auto geometry = SingerAvatarLibraryScreen::gridGeometry(c.width);
        EXPECT_EQ(geometry.columns, c.columns) << c.width;
        EXPECT_DOUBLE_EQ(geometry.tileWidth, c.tileWidth) << c.width;
    }
}

// Two tiles of 218 and a gap of 16 make 452, the first width in the geometry test, so a 500 wide
// window leaves 48 beside the grid's columns.
TEST_F(AvatarLibraryPageTest, TilesOfAWindow500WideAre218Wide)
{
    for (const char *name : {"Alto.png", "Bass.png", "Cello.png"})
        writeImage(inFolder(QString::fromLatin1(name)), Qt::red);
    showPage(500, 800);
    // Must be fatal, since the lines below index the list.
    ASSERT_EQ(tiles().size(), 3);
    for (QWidget *tile : tiles()) {
        EXPECT_EQ(tile->width(), 218);
        EXPECT_EQ(tile->height(), 242);
    }
    // With two columns the first two tiles share a row and the third starts the next, one tile
    // height and one gap further down.
    EXPECT_EQ(tiles()[0]->y(), tiles()[1]->y());
    EXPECT_EQ(tiles()[2]->y() - tiles()[0]->y(), 242 + 16);
    EXPECT_EQ(tiles()[1]->x() - tiles()[0]->x(), 218 + 16);
    EXPECT_EQ(pictureCentre(tiles()[0]), QColor(Qt::red));
}

TEST_F(AvatarLibraryPageTest, TilesWaitForTheirPicturesWhileTheyAreDecoded)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), Qt::red);
    writeImage(inFolder(QStringLiteral("Bass.png")), Qt::blue);
    // Holds decodes from the moment it exists, so it has to be created before the page is shown;
    // otherwise a picture could be finished before the first check.
    AvatarDecodeGate gate;
    showPage();
    ASSERT_EQ(tiles().size(), 2);
    // Painted while the pictures are decoded elsewhere: empty tiles.
    ASSERT_TRUE(until([&] { return gate.held() >= 2; }));
    // The order inside the loop matters: centreNow paints the tile, and the state read after it is
    // that paint's.
    for (QWidget *tile : tiles()) {
        EXPECT_EQ(centreNow(tile), Theme::surfaceContainerHigh());
        EXPECT_EQ(pictureState(tile), QStringLiteral("pending"));
    }
    EXPECT_EQ(page->picturesPending(), 2);
    gate.open();
    ASSERT_TRUE(allPicturesShown());
    EXPECT_EQ(centreNow(tiles()[0]), QColor(Qt::red));
    EXPECT_EQ(centreNow(tiles()[1]), QColor(Qt::blue));

    // A rescan rebuilds the tiles under the same keys: they are shown at once.
    task_wait::wait(library.refresh());
    // The colours are thrown away; the paints are what counts. A picture missing from the cache
    // would be found pending here and show up in the count below.
    for (QWidget *tile : tiles())
        centreNow(tile);
    EXPECT_EQ(page->picturesPending(), 0);
    EXPECT_EQ(pictureState(tiles()[0]), QStringLiteral("shown"));

    // After an operation every picture is read again: the unchanged singer
    // keeps its picture meanwhile, the renamed one (a new path) is empty.
    gate.close();
    // Cello still sorts after Alto, so the renamed singer stays at index 1 for the checks that
    // follow.
    tiles()[1]->findChild<RoundToolButton *>(QStringLiteral("avatarRename"))->click();
    nameDialogAnswer(QStringLiteral("Cello"));
    ASSERT_TRUE(snackShown(QStringLiteral("歌手名を変更しました")));
    ASSERT_EQ(tiles().size(), 2);
    ASSERT_TRUE(until([&] { return gate.held() >= 2; }));
    EXPECT_EQ(centreNow(tiles()[0]), QColor(Qt::red));
    // Pending tells that a decode is under way, not that the tile is empty: here the old red
    // picture is on show at the same time.
    EXPECT_EQ(pictureState(tiles()[0]), QStringLiteral("pending"));
    EXPECT_EQ(centreNow(tiles()[1]), Theme::surfaceContainerHigh());
    gate.open();
    ASSERT_TRUE(allPicturesShown());
    EXPECT_EQ(centreNow(tiles()[0]), QColor(Qt::red));
    EXPECT_EQ(centreNow(tiles()[1]), QColor(Qt::blue));
}

TEST_F(AvatarLibraryPageTest, NameDialogStaysOpenWithTheRulesMessage)
{
    const QString source = outside() + QStringLiteral("/mika.png");
    writeImage(source, Qt::blue);
    showPage();
    // Queued before the click, because the page asks for a file as soon as its add flow starts.
    dialogs->queueAnswer(source);
    page->addButton()->click();
    QDialog *dialog = dialogNamed(QStringLiteral("singerNameDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("singerNameField"));
    auto *error = dialog->findChild<QLabel *>(QStringLiteral("singerNameError"));
    // The suggestion is the chosen file's name without its extension.
    EXPECT_EQ(field->text(), QStringLiteral("mika"));
    // Polled because focus arrives only once the window system has activated the dialog.
    EXPECT_TRUE(until([&] { return field->hasFocus(); }));
    EXPECT_EQ(dialogs->requests().back().extensions,
              (QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}));

    // Outer spaces are refused, not trimmed away, so the name must reach the check exactly as
    // typed.
    field->setText(QStringLiteral(" Alto "));
    dialog->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
    // Checked without waiting: a refusal is decided within the click itself.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("歌手名の先頭と末尾に空白は使用できません"));
    // Editing alone leaves the message; the next confirmation replaces it.
    field->clear();
    EXPECT_EQ(error->text(), QStringLiteral("歌手名の先頭と末尾に空白は使用できません"));
    // Return takes the same route as the confirm button, for a refusal here and for the accepted
    // name below.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("歌手名を入力してください"));
    saveScreenshot(dialog, QStringLiteral("avatar-name-dialog"));

    field->setText(QStringLiteral("Alto"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(noDialogOpen(QStringLiteral("singerNameDialog")));
    EXPECT_TRUE(snackShown(QStringLiteral("歌手アイコンを保存しました")));
    // The exact list shows that the extension came from the source and that no temporary copy
    // remains.
    EXPECT_EQ(files(), QStringList{QStringLiteral("Alto.png")});
    EXPECT_TRUE(until([&] { return tiles().size() == 1; }));
}

// Two replacements run here. The first changes the file's letter case, and so its path; the second
// keeps both path and modification time, so neither can tell the tile that the picture is new.
TEST_F(AvatarLibraryPageTest, ReplacingAsksFirstAndTheTileShowsTheNewPicture)
{
    writeImage(inFolder(QStringLiteral("alto.png")), Qt::red);
    const QString blue = outside() + QStringLiteral("/blue.png");
    writeImage(blue, Qt::blue);
    const QString green = outside() + QStringLiteral("/green.png");
    writeImage(green, Qt::green);
    showPage();
    ASSERT_EQ(tiles().size(), 1);
    EXPECT_EQ(pictureCentre(tiles()[0]), QColor(Qt::red));

    // A name present in other letter case: asked first, then replaced.
    dialogs->queueAnswer(blue);
    // This round starts from the floating button and the next from the tool button; both lead into
    // the same flow.
    page->addFab()->click();
    nameDialogAnswer(QStringLiteral("Alto"));
    QDialog *confirm = dialogNamed(QStringLiteral("confirmDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("confirmText"))->text(),
              QStringLiteral("「Alto」には既にアイコンがあります。置き換えますか？"));
    confirm->findChild<QPushButton *>(QStringLiteral("confirmAccept"))->click();
    ASSERT_TRUE(snackShown(QStringLiteral("歌手アイコンを保存しました")));
    // The old alto.png must be gone, or the two names would form a conflict.
    EXPECT_EQ(files(), QStringList{QStringLiteral("Alto.png")});
    // The size test comes first and guards the index, as the list may be empty or longer while the
    // tiles are being rebuilt.
    ASSERT_TRUE(until([&] { return tiles().size() == 1 && pictureCentre(tiles()[0]) == QColor(Qt::blue); }));

    // Replaced under the same path with the same modification time: only
    // the cleared image cache makes the tile read the file again.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
    {
        // setFileTime needs an open file, and ReadWrite keeps its contents. The block closes the
        // file before the library scans the folder again.
        QFile shown(inFolder(QStringLiteral("Alto.png")));
        ASSERT_TRUE(shown.open(QIODevice::ReadWrite));
        ASSERT_TRUE(shown.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    task_wait::wait(library.refresh());
    QApplication::processEvents();
    ASSERT_EQ(tiles().size(), 1);
    EXPECT_EQ(pictureCentre(tiles()[0]), QColor(Qt::blue));
    const QString folderPath = folder();
    // Captures copies, because the hook is kept beyond this statement until TearDown. At
    // ImportPlace the new picture still has its temporary name, so a time set now goes with it to
    // the final path.
    SingerAvatarLibraryService::setFileStepHookForTesting([folderPath, stamp](Step step) {
        if (step != Step::ImportPlace)
            return;
        // The temporary names start with a dot, so without the Hidden filter the listing would
        // leave them out.
        for (const QString &name : QDir(folderPath).entryList({QStringLiteral(".__avatar_import_*")}, QDir::Files | QDir::Hidden)) {
            QFile copy(folderPath + u'/' + name);
            if (copy.open(QIODevice::ReadWrite))
                copy.setFileTime(stamp, QFileDevice::FileModificationTime);
        }
    });
    // The same success text is already in the history from the first replacement, so only growth
    // shows that the second one has finished.
    const size_t before = SnackBar::of(page.get())->history().size();
    dialogs->queueAnswer(green);
    page->addButton()->click();
    nameDialogAnswer(QStringLiteral("Alto"));
    confirm = dialogNamed(QStringLiteral("confirmDialog"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton *>(QStringLiteral("confirmAccept"))->click();
    ASSERT_TRUE(until([&] { return SnackBar::of(page.get())->history().size() > before; }));
    EXPECT_EQ(SnackBar::of(page.get())->history().back().text, QStringLiteral("歌手アイコンを保存しました"));
    ASSERT_EQ(library.assets().size(), 1);
    // Makes sure the hook took effect, without which the colour check below would prove nothing.
    // The library counts microseconds: 1700000000 s is 1700000000000 ms, times 1000.
    EXPECT_EQ(library.assets().first().lastModified(), stamp.toMSecsSinceEpoch() * 1000);
    ASSERT_TRUE(until([&] { return tiles().size() == 1 && pictureCentre(tiles()[0]) == QColor(Qt::green); }));
}

TEST_F(AvatarLibraryPageTest, ConflictsWithoutSingersShowTheBannerAboveTheEmptyText)
{
    // Needs a file system that tells letter case apart; otherwise alto.png would overwrite
    // Alto.png. The four files form two groups, alto and bass, so the banner counts 2 conflicts,
    // not 4 files, and neither group gets a tile.
    for (const char *name : {"Alto.png", "alto.png", "Bass.png", "bass.jpg"})
        writeImage(inFolder(QString::fromLatin1(name)), Qt::red);
    showPage();
    auto *banner = page->findChild<ErrorBanner *>();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("同名ファイルの競合が 2 件あります。歌手ごとに画像を1ファイルだけ残し、"
                                             "素材フォルダーを整理してから更新してください。"));
    auto *empty = page->findChild<QLabel *>(QStringLiteral("avatarLibraryEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("歌手アイコンはまだ登録されていません"));
    // Both edges are mapped into the page, since y values relative to different parents can't be
    // compared.
    EXPECT_LE(banner->mapTo(page.get(), QPoint(0, banner->height())).y(), empty->mapTo(page.get(), QPoint(0, 0)).y());
    EXPECT_TRUE(tiles().isEmpty());
}

TEST_F(AvatarLibraryPageTest, UndecodableImageGetsATileWithTheBrokenImageIcon)
{
    QFile bad(inFolder(QStringLiteral("Bad.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no picture in here");
    bad.close();
    writeImage(inFolder(QStringLiteral("Good.png")), Qt::red);
    showPage();
    ASSERT_EQ(tiles().size(), 2);
    ASSERT_TRUE(until([&] { return stateNow(tiles()[0]) == QStringLiteral("broken"); }));
    // The broken tile's centre shows the icon's strokes, never the tile's own colour only.
    const QImage broken = tiles()[0]->grab().toImage();
    // For a tile of 218 by 242 the box runs from (89, 66) to (128, 105). QRect's right and bottom
    // are the last pixels inside, hence the <= in the loops.
    const QRect iconBox(broken.width() / 2 - 20, (tiles()[0]->height() - 70) / 2 - 20, 40, 40);
    int iconPixels = 0;
    for (int y = iconBox.top(); y <= iconBox.bottom(); ++y) {
        for (int x = iconBox.left(); x <= iconBox.right(); ++x)
            iconPixels += broken.pixelColor(x, y) == Theme::onSurfaceVariant() ? 1 : 0;
    }
    // Only exact matches count, so blended edge pixels are left out; the bound asks for visible
    // strokes, not for a certain shape.
    EXPECT_GT(iconPixels, 20);
    saveScreenshot(page.get(), QStringLiteral("avatar-broken-tile"));
    // The unreadable file must not keep its neighbour from being shown.
    EXPECT_EQ(pictureCentre(tiles()[1]), QColor(Qt::red));
}

TEST_F(AvatarLibraryPageTest, RenameRunsOnlyForAnotherName)
{
    writeImage(inFolder(QStringLiteral("mika.png")), Qt::red);
    showPage();
    ASSERT_EQ(tiles().size(), 1);
    std::vector<Step> steps;
    // Listing is left out because folder scans may run without any rename; what remains are steps
    // of an actual file operation.
    SingerAvatarLibraryService::setFileStepHookForTesting([&steps](Step step) {
        if (step != Step::Listing)
            steps.push_back(step);
    });
    // A lambda, so that each use finds the button of the current tile and not one from before a
    // rebuild.
    auto rename = [&] { return tiles()[0]->findChild<RoundToolButton *>(QStringLiteral("avatarRename")); };
    EXPECT_EQ(rename()->toolTip(), QStringLiteral("歌手名を変更"));
    rename()->click();
    nameDialogAnswer(QStringLiteral("mika"));
    EXPECT_TRUE(noDialogOpen(QStringLiteral("singerNameDialog")));
    // That nothing happens can't be polled for, so a wrongly started rename gets a short time to
    // show itself.
    task_wait::pump(50);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(snackTexts().isEmpty());

    rename()->click();
    // A change of letter case alone counts as another name, unlike the identical name above.
    nameDialogAnswer(QStringLiteral("Mika"));
    EXPECT_TRUE(snackShown(QStringLiteral("歌手名を変更しました")));
    EXPECT_EQ(files(), QStringList{QStringLiteral("Mika.png")});
    EXPECT_FALSE(steps.empty());
}

TEST_F(AvatarLibraryPageTest, DeleteAsksAndReportsFailuresWithTheErrorsTextForm)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), Qt::red);
    showPage();
    ASSERT_EQ(tiles().size(), 1);
    tiles()[0]->findChild<RoundToolButton *>(QStringLiteral("avatarDelete"))->click();
    QDialog *confirm = dialogNamed(QStringLiteral("confirmDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("confirmText"))->text(), QStringLiteral("「Alto」のアイコンを削除しますか？"));
    confirm->findChild<QPushButton *>(QStringLiteral("confirmAccept"))->click();
    EXPECT_TRUE(snackShown(QStringLiteral("歌手アイコンを削除しました")));
    EXPECT_TRUE(files().isEmpty());

    // A taken name from another source: the service's refusal in its text form.
    writeImage(inFolder(QStringLiteral("Bass.png")), Qt::red);
    // Together with Bass.png this makes a conflict, which BASS meets too because names are matched
    // without regard to case.
    writeImage(inFolder(QStringLiteral("bass.jpg")), Qt::red);
    const QString source = outside() + QStringLiteral("/new.png");
    writeImage(source, Qt::blue);
    // The files were written behind the library's back, so it has to scan again before it can know
    // of the conflict.
    task_wait::wait(library.refresh());
    dialogs->queueAnswer(source);
    page->addButton()->click();
    nameDialogAnswer(QStringLiteral("BASS"));
    // The refusal comes straight after the name, with no question about replacing. The message is
    // the page's own prefix, then the error's "Bad state: " form, then the service's text.
    EXPECT_TRUE(snackShown(QStringLiteral("操作に失敗しました：Bad state: この歌手名には重複ファイルがあります。先に競合を解消してください")));
}

TEST_F(AvatarLibraryPageTest, LooksInBothLanguages)
{
    for (const char *name : {"Alto.png", "Bass.png", "Cello.png", "alto.jpg"})
        writeImage(inFolder(QString::fromLatin1(name)), QColor(0x6C, 0x63, 0xFF));
    // Japanese has to come first: it is the language in force at the start, and the loop only ever
    // switches to Chinese.
    for (const bool chinese : {false, true}) {
        if (chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        // The page is built anew after the switch, so its texts are taken from the language now
        // current.
        showPage(760, 640);
        EXPECT_EQ(page->title(), chinese ? QStringLiteral("素材库") : QStringLiteral("素材ライブラリ"));
        EXPECT_EQ(page->addButton()->toolTip(), chinese ? QStringLiteral("添加歌手图标") : QStringLiteral("歌手アイコンを追加"));
        EXPECT_EQ(page->addFab()->text(), chinese ? QStringLiteral("添加图片") : QStringLiteral("画像を追加"));
        // Alto.png and alto.jpg make the one conflict, while Bass and Cello still get tiles, so
        // banner and grid show together.
        EXPECT_EQ(page->findChild<ErrorBanner *>()->text().startsWith(chinese ? QStringLiteral("存在 1 个") : QStringLiteral("同名ファイルの競合が 1 件")),
                  true);
        EXPECT_TRUE(allPicturesShown());
        saveScreenshot(page.get(), chinese ? QStringLiteral("avatar-library-zh") : QStringLiteral("avatar-library-ja"));
    }
}

TEST_F(AvatarLibraryPageTest, ScrollOffsetOutlivesThePage)
{
    // Numbers are padded to two digits, such as Singer03, so name order is also number order.
    // Twelve tiles in two columns make six rows, 6 * 242 + 5 * 16 = 1532 high, well over the 300
    // to be scrolled in a 600 high window.
    for (int i = 0; i < 12; ++i)
        writeImage(inFolder(QStringLiteral("Singer%1.png").arg(i, 2, 10, QLatin1Char('0'))), Qt::red);
    showPage(500, 600);
    QScrollBar *bar = page->grid()->verticalScrollBar();
    ASSERT_TRUE(until([&] { return bar->maximum() > 300; }));
    bar->setValue(300);
    // Read without waiting: the offset is stored as the bar moves, not when the page closes.
    EXPECT_EQ(storage.read(QStringLiteral("avatar-library-scroll")), 300.0);
    page.reset();
    showPage(500, 600);
    bar = page->grid()->verticalScrollBar();
    // Polled because the bar can't take 300 until the new page's layout has given it enough range.
    EXPECT_TRUE(until([&] { return bar->value() == 300; }));
}

TEST_F(AvatarLibraryPageTest, NameFromAHiddenFileIsRefusedInEitherLanguage)
{
    const QString source = outside() + QStringLiteral("/.x.png");
    writeImage(source, Qt::blue);
    for (const bool chinese : {false, true}) {
        if (chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        showPage();
        dialogs->queueAnswer(source);
        page->addButton()->click();
        QDialog *dialog = dialogNamed(QStringLiteral("singerNameDialog"));
        ASSERT_NE(dialog, nullptr);
        // Only the last extension is cut off, so .x.png suggests .x and not an empty name.
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("singerNameField"))->text(), QStringLiteral(".x"));
        // Confirmed unedited: a suggested name has to pass the same rules as a typed one.
        dialog->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("singerNameError"))->text(),
                  chinese ? QStringLiteral("名称不能以“.”开头") : QStringLiteral("先頭に「.」は使えません"));
        // Ends the add flow before the next round replaces the page under it.
        dialog->reject();
        EXPECT_TRUE(files().isEmpty());
    }
}

// Uses no fixture, because the main screen brings its own library. The temporary folders come
// first, so they are in place before the screen is built and until it is gone.
TEST(AvatarLibraryOnTheMainScreen, PageTwoIsTheAvatarLibrary)
{
    TempFolders folders;
    MainScreen screen(std::make_shared<ScriptedFileDialogs>());
    screen.resize(900, 700);
    screen.show();
    ASSERT_NE(screen.avatarLibrary(), nullptr);
    // Waits for the whole page change, so currentPage can be checked right after it.
    task_wait::wait(MainScreenTestAccess::selectDestination(screen, 2));
    EXPECT_NE(qobject_cast<SingerAvatarLibraryScreen *>(screen.currentPage()), nullptr);
    EXPECT_TRUE(until([&] { return !screen.avatarLibrary()->isLoading(); }));
    // The test doesn't create this folder itself, unlike the fixture, so a library that has
    // finished loading must cope with starting from none.
    EXPECT_TRUE(QDir(folders.documents() + QStringLiteral("/corvane/singer_avatars")).exists());
}

} // namespace
