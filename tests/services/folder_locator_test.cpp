/*
 * Checks that the folder overrides set by a TempFolders object hold while it lives and end with
 * its scope, and that the built-in font can be read from the application's resources.
 */
#include "services/folder_locator.h"
#include "support/temp_folders.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(FolderLocator, OverridesRedirectAndClear)
{
    QString temp;
    {
        TempFolders folders;
        temp = folders.temp();
        EXPECT_EQ(FolderLocator::documentsDir(), folders.documents());
        EXPECT_EQ(FolderLocator::tempDir(), temp);
        EXPECT_EQ(FolderLocator::executableDir(), folders.executable());
    }
    EXPECT_NE(FolderLocator::tempDir(), temp);
}

TEST(BuiltInFont, IsBundledAsResource)
{
    QFile font(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    EXPECT_GT(font.size(), 1000000);
}
