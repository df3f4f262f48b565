/*
 * Packs the fonts, singer pictures and colour presets of three libraries into one archive, and
 * restores them from such an archive. Export reloads the libraries, lists their folders and checks
 * the pod's limits, then leaves reading and packing to a worker. Import has the whole archive
 * checked on a worker, passes its entries one at a time through a locked staging folder to the
 * library services, removes that folder and reloads the libraries. An entry that cannot be
 * restored joins the result's skipped list and does not stop the others. Library pointers are
 * tested again after waits, as a service may be gone when the coroutine resumes.
 */
#include "services/library/escape_pod_service.h"

#include "services/debug_log.h"
#include "services/folder_lock.h"
#include "services/folder_locator.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/font_library_service.h"
#include "services/library/library_files.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/service_errors.h"
#include "services/windows_file_name.h"
#include "services/worker_call.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <exception>
#include <memory>
#include <vector>

namespace {

// These lists filter both directions: export leaves out files with other extensions, and import
// skips such entries. Entries must be lower case with the leading dot, the form lowerExtension()
// returns.
const QStringList fontExtensions = {QStringLiteral(".ttf"), QStringLiteral(".otf"), QStringLiteral(".ttc")};
const QStringList imageExtensions = {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".webp")};
// The prefixes and the table name are part of the pod format. Import finds entries by them, so
// after a change here it would pass over the entries of pods written before. The closing slash
// belongs to the prefix, so cutting off its length leaves the bare file name.
const QString fontPrefix = QStringLiteral("fonts/");
const QString avatarPrefix = QStringLiteral("singer_avatars/");
const QString presetTableName = QStringLiteral("color_presets.md");

// Shared by the whole process: the test setter writes through this reference and
// createStagingFolder() reads it. An empty string means the normal temporary folder.
QString &stagingParentOverride()
{
    static QString folder;
    return folder;
}

QString lowerExtension(const QString &name)
{
    // The last dot counts and is kept: "A.TTF" gives ".ttf" and "a.ttf.bak" gives ".bak". A name
    // without a dot gives an empty string, which neither list holds.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QList<LibraryFileEntry> libraryFiles(const QString &folder, const QStringList &extensions)
{
    QList<LibraryFileEntry> files;
    for (const LibraryFileEntry &entry : LibraryFiles::listPlainFiles(folder)) {
        if (extensions.contains(lowerExtension(entry.fileName)))
            files.append(entry);
    }
    return files;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '") + path + QStringLiteral("' (")
                              + file.errorString() + QLatin1Char(')'));
    QByteArray bytes = file.readAll();
    // readAll() has no failure value of its own and returns whatever it got, so only this test
    // tells a broken read from a short file.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file, path = '") + path + QStringLiteral("' (")
                              + file.errorString() + QLatin1Char(')'));
    return bytes;
}

void writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush is part of the test because data may still sit in Qt's buffer after write(). Left
    // to the destructor, a full disk would go unreported and a cut-off file would reach the
    // importer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file, path = '") + path + QStringLiteral("' (")
                              + file.errorString() + QLatin1Char(')'));
}

// Writes one entry to the staging folder; its bytes are freed with the call,
// on the worker that runs it.
auto stageEntry(const QString &path, QByteArray &&bytes)
{
    // The closure may outlive the call and be destroyed on another thread, hence the move of its
    // bytes into a local. That empties the capture, so the job can run only once.
    return [path, data = std::move(bytes)]() mutable {
        const QByteArray bytes = std::move(data);
        writeFlushed(path, bytes);
    };
}

qint64 nowMicros()
{
    // The clock ticks in milliseconds, so the last three digits are zero: 5 ms gives 5000. For
    // staging names this leaves 5001 to 5999 free to step through before the next tick's stamp.
    return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
}

// A name Windows would read as another file, a stream or a device is skipped
// on every platform, so that a pod restores the same way everywhere.
bool isPortableFontFileName(const QString &name)
{
    // A name that windowsSafeFileName() would alter is refused, not renamed. Windows drops closing
    // dots and spaces, so "a.ttf." would land on "a.ttf".
    return !name.isEmpty() && windowsSafeFileName(name) == name && !name.endsWith(QLatin1Char('.'))
           && !name.endsWith(QLatin1Char(' '));
}

struct StagingFolder {
    QString path;
    // Held while the import runs: another instance's start-up sweep leaves the folder.
    std::unique_ptr<QLockFile> lock;
};

// Always a new folder: a taken name moves on to the next microsecond.
StagingFolder createStagingFolder()
{
    const QString parent = stagingParentOverride().isEmpty() ? FolderLocator::tempDir() : stagingParentOverride();
    qint64 stamp = nowMicros();
    for (;; ++stamp) {
        const QString path = QDir(parent).filePath(QStringLiteral("corvane_escape_import_") + QString::number(stamp));
        if (QFileInfo::exists(path))
            continue;
        // The lock is taken before mkpath(), so the folder made here never stands without one. No
        // lock means that the name is not ours to use, and the loop tries the next stamp.
        std::unique_ptr<QLockFile> lock = FolderLock::lockNewFolder(path);
        if (!lock)
            continue;
        if (!QDir().mkpath(path))
            throw FileSystemError(QStringLiteral("Cannot create folder, path = '") + path + QLatin1Char('\''));
        return {path, std::move(lock)};
    }
}

} // namespace

EscapePodService::EscapePodService(FontLibraryService *fontLibrary, SingerAvatarLibraryService *avatarLibrary,
                                   ColorPresetLibraryService *colorPresetLibrary)
    : _fontLibrary(fontLibrary), _avatarLibrary(avatarLibrary), _colorPresetLibrary(colorPresetLibrary)
{
}

void EscapePodService::setStagingParentForTesting(const QString &folder)
{
    stagingParentOverride() = folder;
}

QCoro::Task<> EscapePodService::_reloadLibraries()
{
    if (!_fontLibrary || !_avatarLibrary || !_colorPresetLibrary)
        throw StateError(QStringLiteral("The libraries are gone."));
    // Started together, waited for one after another.
    QCoro::Task<> fonts = _fontLibrary->refresh();
    QCoro::Task<> avatars = _avatarLibrary->refresh();
    QCoro::Task<> presets = _colorPresetLibrary->load();
    // The first failure is kept and the remaining tasks are still awaited, so no reload is left
    // running when the caller sees the error. If fonts and presets both fail, the fonts' error is
    // thrown.
    std::exception_ptr failure;
    try {
        co_await std::move(fonts);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(avatars);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        co_await std::move(presets);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<EscapePodExportResult> EscapePodService::exportArchive()
{
    // Every awaited task is named: GCC 12 destroys temporaries of a co_await
    // expression twice.
    QCoro::Task<> reload = _reloadLibraries();
    co_await std::move(reload);
    if (!_fontLibrary || !_avatarLibrary || !_colorPresetLibrary)
        throw StateError(QStringLiteral("The libraries are gone."));
    QCoro::Task<QString> fontFolderTask = _fontLibrary->getLibraryDirectory();
    const QString fontFolder = co_await std::move(fontFolderTask);
    // Only the service used next is tested; the others get their own test before their next use.
    if (!_avatarLibrary)
        throw StateError(QStringLiteral("The libraries are gone."));
    QCoro::Task<QString> avatarFolderTask = _avatarLibrary->getLibraryDirectory();
    const QString avatarFolder = co_await std::move(avatarFolderTask);
    const QList<LibraryFileEntry> fonts = libraryFiles(fontFolder, fontExtensions);
    QList<LibraryFileEntry> images;
    for (const LibraryFileEntry &entry : libraryFiles(avatarFolder, imageExtensions)) {
        // An import's copy of an outside file, never a singer's picture.
        if (!entry.fileName.startsWith(QStringLiteral(".__avatar_import_")))
            images.append(entry);
    }

    // A pod its own import would refuse is never written.
    if (fonts.size() + images.size() + 2 > EscapePodArchive::maxEntries)
        throw FormatError(QStringLiteral("Too many files in the escape pod."));
    // The sizes come from the folder listing, so an oversized export is refused before any file is
    // read. Exactly 1073741824 bytes still pass.
    qint64 total = 0;
    for (const LibraryFileEntry &entry : fonts)
        total += entry.size;
    for (const LibraryFileEntry &entry : images)
        total += entry.size;
    if (total > EscapePodArchive::maxTotalFileBytes)
        throw FormatError(QStringLiteral("The escape pod is too large."));

    if (!_colorPresetLibrary)
        throw StateError(QStringLiteral("The libraries are gone."));
    QCoro::Task<QString> tableTask = _colorPresetLibrary->exportMarkdown();
    const QString table = co_await std::move(tableTask);
    if (!_colorPresetLibrary)
        throw StateError(QStringLiteral("The libraries are gone."));
    const int presetCount = int(_colorPresetLibrary->exportablePresets().size());

    QStringList fontNames;
    for (const LibraryFileEntry &entry : fonts)
        fontNames.append(entry.fileName);
    QStringList imageNames;
    for (const LibraryFileEntry &entry : images)
        imageNames.append(entry.fileName);
    // Two forms of the export time, taken before the job starts: local time for the archive's file
    // stamps, UTC microseconds for the manifest.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 createdAt = nowMicros();
    // Everything is captured by value, so the worker touches neither this object nor a service.
    // One unreadable file makes the whole job throw; export skips nothing, unlike import.
    auto encode = [fonts, images, table, fontNames, imageNames, now, createdAt] {
        std::vector<EscapePodArchiveEntry> entries;
        // The two extra places are for the preset table and the manifest, as in the count check
        // above: 1998 library files reach the limit of 2000, 1999 exceed it.
        entries.reserve(size_t(fonts.size() + images.size() + 2));
        for (const LibraryFileEntry &entry : fonts)
            entries.push_back({fontPrefix + entry.fileName, readWhole(entry.path)});
        for (const LibraryFileEntry &entry : images)
            entries.push_back({avatarPrefix + entry.fileName, readWhole(entry.path)});
        entries.push_back({presetTableName, table.toUtf8()});
        entries.push_back({QStringLiteral("manifest.json"), EscapePodArchive::manifest(fontNames, imageNames, createdAt)});
        return EscapePodArchive::write(entries, now);
    };
    QCoro::Task<QByteArray> encoding = onWorker(std::move(encode));
    QByteArray bytes = co_await std::move(encoding);
    co_return EscapePodExportResult{std::move(bytes), int(fonts.size()), int(images.size()), presetCount};
}

QCoro::Task<EscapePodImportResult> EscapePodService::importArchive(QByteArray bytes)
{
    // Large data stays off the interface thread: the archive is read on a
    // worker and freed there, each entry is written and freed on a worker,
    // and the rest goes with the staging folder's removal.
    auto check = [bytes = std::move(bytes)]() mutable {
        const QByteArray archive = std::move(bytes);
        return EscapePodArchive::read(archive);
    };
    QCoro::Task<std::vector<EscapePodArchiveEntry>> checking = onWorker(std::move(check));
    // A refused archive throws here, before a staging folder exists or a library is touched.
    std::vector<EscapePodArchiveEntry> entries = co_await std::move(checking);

    EscapePodImportResult result;
    StagingFolder stagingFolder = createStagingFolder();
    const QString staging = stagingFolder.path;
    // Errors outside the per-entry handlers are stored, since the clean-up below must run first
    // and co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        // Fonts first, then pictures, then the presets, whatever the archive's order.
        for (EscapePodArchiveEntry &entry : entries) {
            if (!entry.name.startsWith(fontPrefix))
                continue;
            // "fonts/a.ttf" leaves "a.ttf"; "fonts/x/a.ttf" leaves "x/a.ttf", refused for its
            // slash, as the library is filled from a flat folder. Entries that match none of the
            // three loops, such as the manifest, are passed over without being listed as skipped.
            const QString rest = entry.name.mid(fontPrefix.size());
            if (rest.contains(QLatin1Char('/')) || !fontExtensions.contains(lowerExtension(rest))
                || !isPortableFontFileName(rest)) {
                result.skippedEntries.append(entry.name);
                continue;
            }
            try {
                const QString staged = QDir(staging).filePath(rest);
                // Only the bytes are moved out; the name is still needed if the entry ends up in
                // the skipped list.
                QCoro::Task<> writing = onWorker(stageEntry(staged, std::move(entry.bytes)));
                co_await std::move(writing);
                if (!_fontLibrary)
                    throw StateError(QStringLiteral("The libraries are gone."));
                QCoro::Task<FontLibraryAsset> import = _fontLibrary->importFont(true, staged);
                co_await std::move(import);
                // Counted only once the library has finished, so a font that was staged but not
                // imported appears as skipped, never in both.
                ++result.fontCount;
            } catch (...) {
                result.skippedEntries.append(entry.name);
            }
        }
        for (EscapePodArchiveEntry &entry : entries) {
            if (!entry.name.startsWith(avatarPrefix))
                continue;
            const QString rest = entry.name.mid(avatarPrefix.size());
            const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
            // The stem becomes the singer's name: "singer_avatars/a.b.png" gives "a.b". It must
            // therefore pass the library's own name check before anything is staged.
            const QString stem = dot < 0 ? rest : rest.left(dot);
            // A stem starting with "." names a hidden file that no scan shows.
            if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || !imageExtensions.contains(lowerExtension(rest))
                || stem.startsWith(QLatin1Char('.')) || SingerAvatarLibraryService::validateSingerName(stem)) {
                result.skippedEntries.append(entry.name);
                continue;
            }
            try {
                const QString staged = QDir(staging).filePath(rest);
                QCoro::Task<> writing = onWorker(stageEntry(staged, std::move(entry.bytes)));
                co_await std::move(writing);
                if (!_avatarLibrary)
                    throw StateError(QStringLiteral("The libraries are gone."));
                QCoro::Task<> import = _avatarLibrary->importImage(staged, stem, true);
                co_await std::move(import);
                ++result.avatarCount;
            } catch (...) {
                result.skippedEntries.append(entry.name);
            }
        }
        for (EscapePodArchiveEntry &entry : entries) {
            // The reader keeps one entry per name, so this matches at most once.
            if (entry.name != presetTableName)
                continue;
            try {
                auto decode = [data = std::move(entry.bytes)]() mutable {
                    const QByteArray bytes = std::move(data);
                    QStringDecoder decoder(QStringDecoder::Utf8);
                    // decode() returns a lazy object, and the conversion to QString does the work.
                    // With auto here, hasError() would be asked before any byte was decoded.
                    QString text = decoder.decode(bytes);
                    if (decoder.hasError())
                        throw FormatError(QStringLiteral("Invalid UTF-8 byte in ") + presetTableName);
                    return text;
                };
                QCoro::Task<QString> decoding = onWorker(std::move(decode));
                const QString text = co_await std::move(decoding);
                if (!_colorPresetLibrary)
                    throw StateError(QStringLiteral("The libraries are gone."));
                QCoro::Task<int> import = _colorPresetLibrary->importMarkdown(text);
                result.colorPresetCount = co_await std::move(import);
            } catch (...) {
                result.colorPresetCount = 0;
                result.skippedEntries.append(entry.name);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // A folder that cannot be removed is only worth a note: the import stands.
    auto remove = [staging, rest = std::move(entries)]() mutable {
        { const std::vector<EscapePodArchiveEntry> unused = std::move(rest); }
        return QDir(staging).removeRecursively();
    };
    QCoro::Task<bool> removing = onWorker(std::move(remove));
    if (!co_await std::move(removing))
        debugLog(QStringLiteral("Escape pod staging folder not removed: "), staging);
    // Released only after the removal, so that no other instance's sweep works on the folder at
    // the same time. A folder that could not be removed is no longer shielded from a later sweep.
    stagingFolder.lock->unlock();
    // Runs even after a failure, because some entries may already be in the libraries. An earlier
    // error takes precedence over one from the reload; if only the reload fails, its error is
    // thrown and nothing imported is taken back.
    try {
        QCoro::Task<> reload = _reloadLibraries();
        co_await std::move(reload);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
