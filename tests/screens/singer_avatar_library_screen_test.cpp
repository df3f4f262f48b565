#include "screens/singer_avatar_library_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/library/singer_avatar_library_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/confirm_dialog.h"
#include "widgets/error_banner.h"
#include "widgets/extended_fab.h"
#include "widgets/file_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class AvatarScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        QDir().mkpath(folder());
        QDir().mkpath(folders.root() + "/picked");
        dialogs = std::make_shared<ScriptedFileDialogs>();
        window = std::make_unique<QWidget>();
        window->resize(548, 640);
        window->setStyleSheet(Theme::styleSheet());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top))
                delete top;
        }
        window.reset();
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    QString folder() const { return folders.documents() + "/corvane/singer_avatars"; }
    QString picture(const QString &path, QColor color) const
    {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(color);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void open()
    {
        page = new SingerAvatarLibraryScreen(library, dialogs, &storage, window.get());
        window->layout()->addWidget(page);
        window->show();
        ASSERT_TRUE(task_wait::until([&] { return !library.isLoading(); }, 60000));
    }
    QList<QWidget *> tiles() const { return page->findChildren<QWidget *>(QStringLiteral("avatarTile")); }
    QDialog *nameDialog() const { return window->findChild<QDialog *>(QStringLiteral("singerNameDialog")); }
    ConfirmDialog *confirmDialog() const { return window->findChild<ConfirmDialog *>(); }
    std::vector<SnackBarMessage> snacks() { return SnackBar::of(window.get())->history(); }
    QColor tileCentre(QWidget *tile) const { return tile->grab().toImage().pixelColor(tile->width() / 2, (tile->height() - 58) / 2); }

    TempFolders folders;
    SingerAvatarLibraryService library;
    PageStorageBucket storage;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<QWidget> window;
    SingerAvatarLibraryScreen *page = nullptr;
};

TEST(AvatarGridGeometry, ColumnsShareTheWidth)
{
    const struct {
        int width, columns, tile;
    } cases[] = {{452, 2, 218}, {220, 1, 220}, {472, 2, 228}, {100, 1, 100}, {473, 3, 147}};
    for (const auto &c : cases) {
        const auto geometry = SingerAvatarLibraryScreen::gridGeometry(c.width);
        EXPECT_EQ(geometry.columns, c.columns) << c.width;
        EXPECT_EQ(geometry.tileWidth, c.tile) << c.width;
    }
}

TEST_F(AvatarScreenTest, BannerCountsConflictsAboveTheEmptyText)
{
    for (const QString name : {"Alto.png", "alto.png", "Bass.png", "BASS.png"})
        picture(folder() + u'/' + name, Qt::red);
    open();
    auto *banner = page->findChild<ErrorBanner *>();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("同名ファイルの競合が 2 件あります。歌手ごとに画像を1ファイルだけ残し、素材フォルダーを整理してから更新してください。"));
    auto *empty = page->findChild<QLabel *>(QStringLiteral("avatarLibraryEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("歌手アイコンはまだ登録されていません"));
    EXPECT_LT(banner->mapTo(window.get(), QPoint()).y(), empty->mapTo(window.get(), QPoint()).y());
}

TEST_F(AvatarScreenTest, NameDialogChecksAtEachConfirmation)
{
    open();
    const QString picked = picture(folders.root() + "/picked/mika.png", Qt::green);
    dialogs->queueAnswer(picked);
    page->addButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return nameDialog() != nullptr; }));
    auto *field = nameDialog()->findChild<QLineEdit *>(QStringLiteral("singerNameField"));
    auto *error = nameDialog()->findChild<QLabel *>(QStringLiteral("singerNameError"));
    auto *confirm = nameDialog()->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"));
    EXPECT_EQ(field->text(), QStringLiteral("mika"));
    field->setText(QStringLiteral(" Alto "));
    confirm->click();
    EXPECT_TRUE(nameDialog()->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("歌手名の先頭と末尾に空白は使用できません"));
    field->clear();
    // Unchanged until the next confirmation.
    EXPECT_EQ(error->text(), QStringLiteral("歌手名の先頭と末尾に空白は使用できません"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(error->text(), QStringLiteral("歌手名を入力してください"));
    saveScreenshot(nameDialog(), QStringLiteral("avatar_name_dialog_ja"));
    field->setText(QStringLiteral("mika"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    EXPECT_EQ(snacks().back().text, QStringLiteral("歌手アイコンを保存しました"));
    ASSERT_TRUE(task_wait::until([&] { return tiles().size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(folder() + "/mika.png"));
}

TEST_F(AvatarScreenTest, ReplacingTheSamePathShowsTheNewPicture)
{
    picture(folder() + "/alto.png", Qt::red);
    open();
    ASSERT_EQ(tiles().size(), 1);
    EXPECT_EQ(tileCentre(tiles()[0]), QColor(Qt::red));
    const QString picked = picture(folders.root() + "/picked/alto.png", Qt::blue);
    dialogs->queueAnswer(picked);
    page->addFab()->click();
    ASSERT_TRUE(task_wait::until([&] { return nameDialog() != nullptr; }));
    nameDialog()->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
    ASSERT_TRUE(task_wait::until([&] { return confirmDialog() != nullptr; }));
    EXPECT_EQ(confirmDialog()->text(), QStringLiteral("「alto」には既にアイコンがあります。置き換えますか？"));
    confirmDialog()->confirmButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    ASSERT_TRUE(task_wait::until([&] { return tiles().size() == 1 && tileCentre(tiles()[0]) == QColor(Qt::blue); }));
    saveScreenshot(window.get(), QStringLiteral("avatar_library_ja"));
}

TEST_F(AvatarScreenTest, RenameRunsOnlyForAnotherName)
{
    picture(folder() + "/mika.png", Qt::red);
    QFile text(folder() + "/broken.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    open();
    ASSERT_EQ(tiles().size(), 2);
    QWidget *mika = tiles()[1];
    mika->findChild<RoundToolButton *>(QStringLiteral("avatarRename"))->click();
    ASSERT_TRUE(task_wait::until([&] { return nameDialog() != nullptr; }));
    nameDialog()->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
    ASSERT_TRUE(task_wait::until([&] { return nameDialog() == nullptr; }));
    task_wait::pump(100);
    EXPECT_TRUE(snacks().empty());

    tiles()[1]->findChild<RoundToolButton *>(QStringLiteral("avatarRename"))->click();
    ASSERT_TRUE(task_wait::until([&] { return nameDialog() != nullptr; }));
    nameDialog()->findChild<QLineEdit *>()->setText(QStringLiteral("Mika"));
    nameDialog()->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
    ASSERT_TRUE(task_wait::until([&] { return !snacks().empty(); }, 60000));
    EXPECT_EQ(snacks().back().text, QStringLiteral("歌手名を変更しました"));
    EXPECT_TRUE(QFileInfo::exists(folder() + "/Mika.png"));
    EXPECT_FALSE(QFileInfo::exists(folder() + "/mika.png"));
    saveScreenshot(window.get(), QStringLiteral("avatar_library_broken_ja"));

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    task_wait::wait(library.refresh());
    saveScreenshot(window.get(), QStringLiteral("avatar_library_zh"));
}

} // namespace
