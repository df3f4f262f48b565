/*
 * Lists a folder's regular files with their size and time, and compares paths by a case rule. The
 * listing has two stages: QDir gives the names, then std::filesystem confirms that each is a
 * regular file, and lastModifiedMicros adds its time through the same nativePath conversion.
 * samePath takes its rule from pathsIgnoreCase, which reads a process-wide atomic, so a choice
 * made by a test also reaches calls on worker threads.
 */
#include "services/library/library_files.h"

#include "services/service_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace LibraryFiles {

namespace {

constexpr bool platformIgnoresCase =
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    true;
#else
    false;
#endif

// 0: the platform's rule, 1: ignore case, 2: exact.
std::atomic<int> caseOverride{0};

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    // On Windows a narrow string is read in the active code page, which cannot hold every file
    // name.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

std::optional<qint64> lastModifiedMicros(const QString &path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(nativePath(path), error);
    if (error)
        return std::nullopt;
    // The epoch of file_clock is up to the implementation, so the time is moved to the system
    // clock before it is counted.
    const auto system = std::chrono::file_clock::to_sys(time);
    return qint64(std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count());
}

QList<LibraryFileEntry> listPlainFiles(const QString &folder)
{
    const QDir dir(folder);
    // entryInfoList gives an empty list for an absent folder, which would otherwise look like an
    // empty library.
    if (!dir.exists())
        throw FileSystemError(QStringLiteral("Directory listing failed, path = '") + folder + u'\'');
    // Without Hidden and System QDir drops dot-files; links are left out
    // because a library holds its own files only.
    const QFileInfoList infos =
        dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QList<LibraryFileEntry> entries;
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos) {
        // System also brings sockets and pipes, which are no plain files.
        std::error_code error;
        // symlink_status looks at the entry itself and does not follow a link.
        const auto status = std::filesystem::symlink_status(nativePath(info.filePath()), error);
        if (error || !std::filesystem::is_regular_file(status))
            continue;
        LibraryFileEntry entry;
        entry.fileName = info.fileName();
        entry.path = info.filePath();
        entry.size = info.size();
        // A time that cannot be read becomes 0 and the file stays in the list.
        entry.lastModified = lastModifiedMicros(entry.path).value_or(0);
        entries.append(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const LibraryFileEntry &a, const LibraryFileEntry &b) { return a.fileName < b.fileName; });
    return entries;
}

bool pathsIgnoreCase()
{
    const int choice = caseOverride.load();
    return choice == 0 ? platformIgnoresCase : choice == 1;
}

void setPathsIgnoreCaseForTesting(std::optional<bool> ignoreCase)
{
    caseOverride.store(!ignoreCase ? 0 : (*ignoreCase ? 1 : 2));
}

bool samePath(const QString &a, const QString &b)
{
    const QString left = QDir::cleanPath(QFileInfo(a).absoluteFilePath());
    const QString right = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
    return left.compare(right, pathsIgnoreCase() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

} // namespace LibraryFiles
