/*
 * Runs LibraryFiles against real temporary folders to pin down two contracts: what a folder
 * listing contains and in which order, and when two paths count as the same file. The listing
 * tests fill a QTemporaryDir and compare the returned entries with it, or ask for a folder that is
 * absent. The path test switches a process-wide letter-case override, so it has to put the
 * platform default back before it ends.
 */
#include "services/library/library_files.h"
#include "services/service_errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

QStringList names(const QList<LibraryFileEntry> &entries)
{
    QStringList result;
    for (const LibraryFileEntry &entry : entries)
        result << entry.fileName;
    return result;
}

// Gives false on a short write as well as on a failed open. The default single byte is what makes
// the listed size 1 further down.
bool touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(LibraryFiles, ListsPlainFilesInCodeUnitOrderWithDotFilesAndWithoutLinks)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString name : {"b.ttf", "B.ttf", "a.ttf", ".hidden.ttf", "\u00e9.ttf", "\U0001F600.ttf", "\uFF21.ttf"})
        ASSERT_TRUE(touch(root + u'/' + name)) << name.toStdString();
    ASSERT_TRUE(QDir().mkpath(root + "/folder.ttf"));
    ASSERT_TRUE(QFile::link(root + "/a.ttf", root + "/link.ttf"));
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/dangling.ttf"));
    // A pipe is neither folder nor link, so this checks that the listing keeps regular files only.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.ttf").constData(), 0600), 0);

    const QList<LibraryFileEntry> entries = LibraryFiles::listPlainFiles(root);
    // U+1F600 is a surrogate pair (D83D DE00) and sorts before U+FF21.
    EXPECT_EQ(names(entries), QStringList({".hidden.ttf", "B.ttf", "a.ttf", "b.ttf", "\u00e9.ttf", "\U0001F600.ttf", "\uFF21.ttf"}));
    EXPECT_EQ(entries[1].path, root + "/B.ttf");
    EXPECT_EQ(entries[1].size, 1);
    const auto time = std::filesystem::last_write_time(QFile::encodeName(root + "/B.ttf").toStdString());
    EXPECT_EQ(entries[1].lastModified,
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(time).time_since_epoch()).count());
}

TEST(LibraryFiles, AMissingFolderFailsTheListing)
{
    QTemporaryDir dir;
    EXPECT_THROW(LibraryFiles::listPlainFiles(dir.path() + "/missing"), FileSystemError);
}

TEST(LibraryFiles, PathEqualityIsExactOrIgnoresCase)
{
    LibraryFiles::setPathsIgnoreCaseForTesting(false);
    EXPECT_TRUE(LibraryFiles::samePath("/a/b/../c.ttf", "/a/c.ttf"));
    EXPECT_FALSE(LibraryFiles::samePath("/a/C.ttf", "/a/c.ttf"));
    LibraryFiles::setPathsIgnoreCaseForTesting(true);
    EXPECT_TRUE(LibraryFiles::samePath("/a/C.TTF", "/a/./c.ttf"));
    EXPECT_FALSE(LibraryFiles::samePath("/a/c.ttf", "/b/c.ttf"));
    // An empty optional drops the override, so the checks below see the platform's own rule.
    LibraryFiles::setPathsIgnoreCaseForTesting(std::nullopt);
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    EXPECT_TRUE(LibraryFiles::pathsIgnoreCase());
#else
    EXPECT_FALSE(LibraryFiles::pathsIgnoreCase());
#endif
}

} // namespace
