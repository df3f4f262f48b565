#pragma once

#include <QList>
#include <QString>

#include <optional>

// One plain file of a library folder, as the file system gave it.
struct LibraryFileEntry {
    QString fileName;
    QString path;
    qint64 size = 0;
    // Modification time in microseconds since the Unix epoch.
    qint64 lastModified = 0;
};

// File-system helpers the asset libraries and the escape pod share.
namespace LibraryFiles {

// The plain files directly in the folder, sorted by file name in UTF-16
// code-unit order. Links and sub-folders are skipped; names starting with a
// dot are kept. Throws FileSystemError when the folder cannot be listed.
QList<LibraryFileEntry> listPlainFiles(const QString &folder);

// The modification time of a file in microseconds since the Unix epoch;
// none when it cannot be read.
std::optional<qint64> lastModifiedMicros(const QString &path);

// Whether two paths, made absolute, name the same path by the platform's
// rule: letter case is ignored on Windows and macOS, exact elsewhere.
bool samePath(const QString &a, const QString &b);
// Whether paths compare ignoring letter case (the platform's rule unless a
// test chose one).
bool pathsIgnoreCase();
// none restores the platform's rule.
void setPathsIgnoreCaseForTesting(std::optional<bool> ignoreCase);

} // namespace LibraryFiles
