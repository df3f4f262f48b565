#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// One file of an escape pod: its name inside the archive and its bytes.
struct EscapePodArchiveEntry {
    QString name;
    QByteArray bytes;
};

// The escape pod's ZIP form, without any library: the writer, the manifest
// and the checking reader. Pure and synchronous, so that it runs on a worker
// and in the fuzz build.
namespace EscapePodArchive {

// Limits an escape pod may demand before anything is written.
constexpr qint64 maxEntries = 2000;
constexpr qint64 maxTotalFileBytes = 1073741824;  // 1 GiB of uncompressed file data
// Larger than any archive within the limits above: such a file is not read.
constexpr qint64 maxArchiveFileBytes = 1140850688;  // 1 GiB + 64 MiB

// Writes the entries in order (Deflate, UTF-8 names, mode 0644, version 2.0
// made by host 0), stamped with the export time as local DOS time; no ZIP64,
// data descriptors or extra fields.
QByteArray write(const std::vector<EscapePodArchiveEntry> &entries, const QDateTime &exportTime);

// The manifest text; createdAt is the export time in UTC, in microseconds.
QByteArray manifest(const QStringList &fontNames, const QStringList &avatarNames, qint64 utcMicrosecondsSinceEpoch);

// "fonts/a.ttf" from "fonts\a.ttf"; a FormatError "Unsafe path in escape pod."
// for an absolute name, a drive letter or a ".." segment.
QString validatedEntryName(const QString &name);

// Checks the archive and gives its file entries in archive order (a later
// entry of the same normalised name replaces the earlier one in its place),
// the manifest among them. Every check runs before any entry is inflated;
// each entry is inflated up to its declared size and its checksum verified.
// Throws FormatError with the escape pod's messages, or the ZIP reader's,
// the UTF-8 decoder's or the JSON reader's error.
std::vector<EscapePodArchiveEntry> read(const QByteArray &bytes);

} // namespace EscapePodArchive
