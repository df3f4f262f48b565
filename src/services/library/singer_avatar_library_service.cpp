/*
 * Keeps one picture file a singer in a folder and serves them as a list keyed by singer name. A
 * scan runs on a worker: it repairs what interrupted moves left, lists the folder and groups the
 * files by trimmed lower-case name, so a key with one file becomes an asset and a key with several
 * a conflict. Import and rename scan first, decide on the fresh lists, move files on a worker and
 * scan again; delete starts from the lists as they are. Workers moving files hold the shared
 * _fileWork mutex. Coroutines check a QPointer after a wait before touching members.
 */
#include "services/library/singer_avatar_library_service.h"

#include "models/text_rules.h"
#include "services/debug_log.h"
#include "services/folder_locator.h"
#include "services/library/joined_scan.h"
#include "services/library/library_files.h"
#include "services/service_errors.h"
#include "services/worker_call.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QPromise>
#include <QSet>

#include <algorithm>
#include <chrono>

namespace {

// Lower case with the dot, so a candidate has to be lowered before it is looked up here.
const QStringList imageExtensions = {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".webp")};
// The leading period keeps a half-copied import out of the list, because acceptedKey refuses stems
// that begin with one.
const QString importPrefix = QStringLiteral(".__avatar_import_");
// Both markers go after the complete file name, extension included. "Aoi.png.__avatar_backup_17"
// therefore has the extension ".__avatar_backup_17", which is no image extension, and a scan
// passes over it.
const QString backupMarker = QStringLiteral(".__avatar_backup_");
const QString renameMarker = QStringLiteral(".__avatar_rename_");

// Guards the hook, which is set on one thread and read on workers.
std::mutex hookMutex;
std::function<void(SingerAvatarLibraryService::FileStep)> &fileStepHook()
{
    static std::function<void(SingerAvatarLibraryService::FileStep)> hook;
    return hook;
}

void runHook(SingerAvatarLibraryService::FileStep step)
{
    // The hook is copied under the lock and called after it is released, so a hook that blocks,
    // throws or sets another hook does not hold hookMutex meanwhile.
    std::function<void(SingerAvatarLibraryService::FileStep)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = fileStepHook();
    }
    if (hook)
        hook(step);
}

// The last path segment from its last "." on; none for a segment whose only
// dot is its first character.
QString extensionOf(const QString &path)
{
    // Cutting to the last segment first keeps a dot in a folder name from counting: "my.dir/face"
    // has no extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot);
}

// Expects a bare file name, since the extension's length is cut from the end: "a.b.PNG" gives
// "a.b", and ".png" stays whole because it has no extension.
QString stemOf(const QString &fileName)
{
    return fileName.left(fileName.size() - extensionOf(fileName).size());
}

bool isImageExtension(const QString &extension)
{
    return imageExtensions.contains(extension.toLower());
}

// True for one or more ASCII digits. The emptiness test is needed because all_of holds for an
// empty range, which would let a marker with no stamp pass as a left-over.
bool isDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "<name><marker><digits>": the name, or none.
std::optional<QString> leftOverOwner(const QString &fileName, const QString &marker)
{
    // The last marker counts, and something must stand before it: "Aoi.png.__avatar_backup_17"
    // gives "Aoi.png", while a name that starts with the marker or has other text after it gives
    // none.
    const qsizetype at = fileName.lastIndexOf(marker);
    if (at <= 0 || !isDigits(QStringView(fileName).mid(at + marker.size())))
        return std::nullopt;
    return fileName.left(at);
}

// Matches the prefix, digits and a lower-case image extension, the form importImage builds, such
// as ".__avatar_import_17.png". Anything else with this prefix is left alone, since a match is
// deleted.
bool isImportLeftOver(const QString &fileName)
{
    if (!fileName.startsWith(importPrefix))
        return false;
    const QString rest = fileName.mid(importPrefix.size());
    // The "x" keeps the dot from being the first character, so a rest of ".png" still splits into
    // an extension and an empty digit part, which isDigits refuses.
    const QString extension = extensionOf(QStringLiteral("x") + rest);
    return imageExtensions.contains(extension) && isDigits(QStringView(rest).left(rest.size() - extension.size()));
}

// Microseconds since the system clock's epoch, in decimal. The left-over checks accept digits
// alone after a marker, so another format here would make interrupted work unrecognisable to
// tidyLeftOvers.
QString stamp()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(qint64(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

// Runs on a worker, as it touches the disk. mkpath creates missing parents too, and a folder that
// cannot be made ends in FileSystemError.
QString libraryDirectoryPath()
{
    const QString path = QDir(FolderLocator::documentsDir()).filePath(QStringLiteral("corvane/singer_avatars"));
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + path + u'\'');
    return path;
}

// QFile::rename refuses an existing target, so a file that appeared since
// the last scan is never overwritten.
void renameFile(const QString &from, const QString &to)
{
    QFile file(from);
    if (!file.rename(to))
        throw FileSystemError(QStringLiteral("Cannot rename file to '") + to + QStringLiteral("', path = '") + from
                              + QStringLiteral("' (") + file.errorString() + u')');
}

void removeFile(const QString &path)
{
    QFile file(path);
    if (!file.remove())
        throw FileSystemError(QStringLiteral("Cannot delete file, path = '") + path + QStringLiteral("' (")
                              + file.errorString() + u')');
}

bool exists(const QString &path)
{
    // A dangling link counts as present: nothing may be renamed over it.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The key a scan would file a listed name under, or none when the scan
// would not show it.
std::optional<QString> acceptedKey(const QString &fileName)
{
    // The extension is tested before the stem, so "Aoi.PNG" gives the key "aoi", while "Aoi.txt"
    // and a file without an extension give none.
    if (!isImageExtension(extensionOf(fileName)))
        return std::nullopt;
    const QString stem = stemOf(fileName);
    // The stem is checked untrimmed, so a file name with blanks around the singer's name is not
    // shown, even though the key itself would ignore them.
    if (stem.startsWith(u'.') || SingerAvatarLibraryService::validateSingerName(stem))
        return std::nullopt;
    return TextRules::trimmed(stem).toLower();
}

void logTidyFailure(const ServiceError &error)
{
    debugLog(QStringLiteral("Avatar library tidy-up failed: "), error.message());
}

// Puts right what an interrupted import or rename left behind: an import's
// copy is deleted (the source is outside), a rename's intermediate file takes
// its target name when that is free, and a replaced picture's backup comes
// back when no picture of its singer is present (else the replace had
// finished and it goes). Failures are logged; the next scan tries again.
bool tidyLeftOvers(const QString &folder)
{
    bool changed = false;
    const QDir dir(folder);
    const QList<LibraryFileEntry> entries = LibraryFiles::listPlainFiles(folder);
    // Backups wait until the first pass is done: whether one is still needed depends on which
    // pictures exist after the interrupted renames have been finished.
    QList<std::pair<QString, QString>> backups;
    for (const LibraryFileEntry &entry : entries) {
        try {
            // Each file has its own try, so one that cannot be moved or deleted does not stop the
            // rest from being put right.
            if (isImportLeftOver(entry.fileName)) {
                removeFile(entry.path);
                changed = true;
            } else if (const auto target = leftOverOwner(entry.fileName, renameMarker)) {
                const QString targetPath = dir.filePath(*target);
                // When the target name is taken the intermediate file stays as it is, and nothing
                // is overwritten.
                if (!exists(targetPath)) {
                    renameFile(entry.path, targetPath);
                    changed = true;
                }
            } else if (const auto owner = leftOverOwner(entry.fileName, backupMarker)) {
                backups.append({entry.path, *owner});
            }
        } catch (const ServiceError &error) {
            logTidyFailure(error);
        }
    }
    if (backups.isEmpty())
        return changed;
    // The folder is listed again because the first pass may have given pictures back their names.
    QSet<QString> presentKeys;
    for (const LibraryFileEntry &entry : LibraryFiles::listPlainFiles(folder)) {
        if (const auto key = acceptedKey(entry.fileName))
            presentKeys.insert(*key);
    }
    for (const auto &[backupPath, owner] : backups) {
        try {
            // Only a picture's backup is ours to put right.
            const std::optional<QString> key = acceptedKey(owner);
            if (!key)
                continue;
            // Compared by key and not by file name, because a replacement may have another
            // extension: with "Aoi.png" present, the backup of "Aoi.jpg" is deleted.
            if (presentKeys.contains(*key)) {
                removeFile(backupPath);
            } else {
                renameFile(backupPath, dir.filePath(owner));
                // Recording the restored key means that a second backup of the same singer is
                // deleted instead of being restored beside the first, which would make a conflict.
                presentKeys.insert(*key);
            }
            changed = true;
        } catch (const ServiceError &error) {
            logTidyFailure(error);
        }
    }
    return changed;
}

// Reads the whole file and decodes its first frame; the decoder's
// allocation limit bounds what a frame may take.
void validateImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '") + path + QStringLiteral("' (") + file.errorString() + u')');
    // A failed readAll just returns fewer bytes, so the file's error state has to be asked for
    // separately.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file, path = '") + path + QStringLiteral("' (") + file.errorString() + u')');
    // The reader gets bytes without a file name, so the format is detected from the content.
    // QBuffer refers to the array without copying it, and both must outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage frame = reader.read();
    if (frame.isNull())
        throw FormatError(QStringLiteral("画像を読み込めません"));
    if (frame.width() < 1 || frame.height() < 1)
        throw FormatError(QStringLiteral("画像サイズが正しくありません"));
}

// The file steps of an import, in one piece on one worker: nothing else of
// the library moves files between them.
void placeImport(const QString &source, const QString &target, const QString &temporary,
                 const std::optional<QString> &existingPath, const QString &backupSuffix)
{
    // Set just before the old picture is moved, so the handler knows whether there may be a backup
    // to bring back.
    std::optional<QString> backupPath;
    try {
        runHook(SingerAvatarLibraryService::FileStep::ImportCopy);
        // The copy comes first, under a hidden name, while the old picture is still in place. A
        // full disk or unreadable source then costs the singer nothing, and what remains are
        // renames inside one folder.
        if (!QFile::copy(source, temporary))
            throw FileSystemError(QStringLiteral("Cannot copy file to '") + temporary + QStringLiteral("', path = '") + source + u'\'');
        if (existingPath) {
            backupPath = *existingPath + backupSuffix;
            runHook(SingerAvatarLibraryService::FileStep::ImportBackup);
            // The old picture must leave before the new one arrives: the target may be the same
            // name, and with another extension both files would share a key.
            renameFile(*existingPath, *backupPath);
        }
        runHook(SingerAvatarLibraryService::FileStep::ImportPlace);
        renameFile(temporary, target);
    } catch (...) {
        // Undoes the steps in reverse effect: the copy is deleted, then the old picture gets its
        // name back if it had been moved. If the backup rename itself failed, no backup exists and
        // the old picture is still in place. The first error is the one passed on.
        if (exists(temporary) && !QFile::remove(temporary))
            debugLog(QStringLiteral("Cannot delete the import copy: "), temporary);
        if (backupPath && exists(*backupPath)) {
            // Should this fail too, the next scan restores the backup.
            try {
                renameFile(*backupPath, *existingPath);
            } catch (const ServiceError &error) {
                debugLog(QStringLiteral("Cannot restore the replaced picture: "), error.message());
            }
        }
        throw;
    }
    // The import has succeeded by now, so a backup that cannot be deleted is no error. The next
    // scan finds the singer's new picture and tries again to delete it.
    if (backupPath && exists(*backupPath))
        QFile::remove(*backupPath);
}

// A rename to a name the platform calls equal goes through an intermediate
// name; when its second step fails the file goes back to its old name.
void moveToNewName(const QString &from, const QString &target)
{
    // For instance "aoi.png" to "Aoi.png" where the platform ignores letter case: both names mean
    // the same file, so the target looks taken by the picture itself.
    if (!LibraryFiles::samePath(from, target)) {
        runHook(SingerAvatarLibraryService::FileStep::RenameIntoPlace);
        renameFile(from, target);
        return;
    }
    // The intermediate name carries the target, so if the process ends between the two renames,
    // tidyLeftOvers can finish the move by cutting the marker and stamp.
    const QString intermediate = target + renameMarker + stamp();
    runHook(SingerAvatarLibraryService::FileStep::RenameAside);
    renameFile(from, intermediate);
    try {
        runHook(SingerAvatarLibraryService::FileStep::RenameIntoPlace);
        renameFile(intermediate, target);
    } catch (...) {
        try {
            renameFile(intermediate, from);
        } catch (const ServiceError &error) {
            debugLog(QStringLiteral("Cannot move the picture back: "), error.message());
        }
        throw;
    }
}

// Thrown when a wait ends after the service was destroyed; from then on no member may be read.
PlainError goneError()
{
    return PlainError(QStringLiteral("The singer avatar library is gone"));
}

} // namespace

SingerAvatarLibraryService::SingerAvatarLibraryService(QObject *parent) : QObject(parent) {}

void SingerAvatarLibraryService::setFileStepHookForTesting(std::function<void(FileStep)> hook)
{
    std::lock_guard lock(hookMutex);
    fileStepHook() = std::move(hook);
}

// Gives the same form as acceptedKey, so lookups match what a scan filed: " Aoi " and "aoi" both
// become "aoi".
QString SingerAvatarLibraryService::_nameKey(const QString &name)
{
    return TextRules::trimmed(name).toLower();
}

// The pointer leads into _assetsByKey and dangles once a scan replaces that list, so it must not
// be kept across a co_await.
const SingerAvatarAsset *SingerAvatarLibraryService::_assetForKey(const QString &key) const
{
    for (const auto &[assetKey, asset] : _assetsByKey) {
        if (assetKey == key)
            return &asset;
    }
    return nullptr;
}

bool SingerAvatarLibraryService::_conflictsWithKey(const QString &key) const
{
    // Conflicts are stored under a display name, so each is turned into a key here. A conflicting
    // key is absent from _assetsByKey, which is why _assetForKey alone cannot tell that a name is
    // taken.
    return std::any_of(_conflictsByName.begin(), _conflictsByName.end(),
                       [&](const std::pair<QString, QStringList> &conflict) { return _nameKey(conflict.first) == key; });
}

void SingerAvatarLibraryService::_notifyChanged()
{
    if (!_isDisposed)
        emit changed();
}

void SingerAvatarLibraryService::dispose()
{
    // Silences the signal and nothing more: work already under way goes on and still updates the
    // lists.
    _isDisposed = true;
}

QList<SingerAvatarAsset> SingerAvatarLibraryService::assets() const
{
    QList<SingerAvatarAsset> list;
    list.reserve(_assetsByKey.size());
    for (const auto &entry : _assetsByKey)
        list.append(entry.second);
    // _assetsByKey is in scan order, so the copy is sorted here and the stored order stays
    // untouched.
    std::stable_sort(list.begin(), list.end(),
                     [](const SingerAvatarAsset &a, const SingerAvatarAsset &b) { return a.singerName() < b.singerName(); });
    return list;
}

QMap<QString, QString> SingerAvatarLibraryService::assetPathsBySinger() const
{
    QMap<QString, QString> paths;
    for (const auto &entry : _assetsByKey)
        paths.insert(entry.second.singerName(), entry.second.path());
    return paths;
}

std::optional<SingerAvatarAsset> SingerAvatarLibraryService::findBySinger(const QString &name) const
{
    if (const SingerAvatarAsset *asset = _assetForKey(_nameKey(name)))
        return *asset;
    return std::nullopt;
}

bool SingerAvatarLibraryService::containsSinger(const QString &name) const
{
    return _assetForKey(_nameKey(name)) != nullptr;
}

QString SingerAvatarLibraryService::leadingPeriodMessage()
{
    return QStringLiteral("先頭に「.」は使えません");
}

// The first broken rule decides the message. Scans use the same rules to choose which files to
// show, so a rule added here also hides existing pictures that break it.
std::optional<QString> SingerAvatarLibraryService::validateSingerName(const QString &name)
{
    if (TextRules::trimmed(name).isEmpty())
        return QStringLiteral("歌手名を入力してください");
    // front() and back() need a non-empty name, which the check above has ensured.
    if (TextRules::isTrimSpace(name.front().unicode()) || TextRules::isTrimSpace(name.back().unicode()))
        return QStringLiteral("歌手名の先頭と末尾に空白は使用できません");
    // The scan hides such files (the import's own copies among them), so a
    // singer of that name would never show.
    if (name.startsWith(u'.'))
        return leadingPeriodMessage();
    // Refusing both slashes also keeps the name a single path segment, as importImage and
    // renameSinger join it to the folder.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); }))
        return QStringLiteral("歌手名に < > : \" / \\ | ? * は使用できません");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() <= 0x1F || c.unicode() == 0x7F; }))
        return QStringLiteral("歌手名に制御文字は使用できません");
    if (name.endsWith(u'.'))
        return QStringLiteral("歌手名の末尾にピリオドまたは空白は使用できません");
    // Windows' reserved device names, as a whole name ignoring letter case.
    const QString lower = name.toLower();
    static const QStringList devices = {QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"), QStringLiteral("nul")};
    // The length test comes first, so index 3 exists when it is read. "COM1" and "lpt9" are
    // refused; "com0" and "com10" are not.
    const bool numbered = lower.size() == 4 && (lower.startsWith(QStringLiteral("com")) || lower.startsWith(QStringLiteral("lpt")))
                          && lower[3] >= u'1' && lower[3] <= u'9';
    if (devices.contains(lower) || numbered)
        return QStringLiteral("この名前はファイル名に使用できません");
    return std::nullopt;
}

QCoro::Task<QString> SingerAvatarLibraryService::getLibraryDirectory()
{
    // A copy: QCoro's return_value moves from a non-const lvalue.
    if (_libraryDirectory)
        co_return QString(*_libraryDirectory);
    QPointer<SingerAvatarLibraryService> self(this);
    QCoro::Task<QString> locating = onWorker(&libraryDirectoryPath);
    // The member is looked at again only through self, but the path is returned even when the
    // service is gone, so callers make their own check.
    const QString path = co_await std::move(locating);
    if (self)
        self->_libraryDirectory = path;
    co_return path;
}

QCoro::Task<> SingerAvatarLibraryService::refresh()
{
    return JoinedScan::refresh(*this);
}

QCoro::Task<> SingerAvatarLibraryService::_performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan)
{
    QPointer<SingerAvatarLibraryService> self(this);
    JoinedScan::begin(*this);

    // Errors are kept instead of leaving the coroutine, so that JoinedScan::end is reached on
    // success and on failure alike.
    std::exception_ptr failure;
    QList<std::pair<QString, SingerAvatarAsset>> assets;
    SingerAvatarConflicts conflicts;
    try {
        QCoro::Task<QString> locating = getLibraryDirectory();
        const QString folder = co_await std::move(locating);
        if (!self)
            throw goneError();
        // The folder and the mutex's shared pointer are captured by value, so the worker can
        // finish even if the service is destroyed. Tidying and listing share one lock, so no
        // import or rename of this service can slip between them.
        auto list = [folder, fileWork = _fileWork] {
            std::lock_guard lock(*fileWork);
            tidyLeftOvers(folder);
            runHook(FileStep::Listing);
            return LibraryFiles::listPlainFiles(folder);
        };
        QCoro::Task<QList<LibraryFileEntry>> listing = onWorker(std::move(list));
        const QList<LibraryFileEntry> entries = co_await std::move(listing);
        if (!self)
            throw goneError();

        // Groups by key, in the order their keys first appear.
        QList<std::pair<QString, QList<SingerAvatarAsset>>> groups;
        // Maps a key to its position in groups. A position stays right while the list grows, where
        // a pointer to an element might not.
        QHash<QString, qsizetype> groupIndex;
        for (const LibraryFileEntry &entry : entries) {
            const std::optional<QString> key = acceptedKey(entry.fileName);
            if (!key)
                continue;
            const QString extension = extensionOf(entry.fileName);
            // The asset keeps the stem as written on disk for display, while its extension is
            // lowered.
            SingerAvatarAsset asset(stemOf(entry.fileName), entry.path, extension.toLower(), entry.lastModified);
            const auto it = groupIndex.constFind(*key);
            if (it == groupIndex.constEnd()) {
                groupIndex.insert(*key, groups.size());
                groups.append({*key, {asset}});
            } else {
                groups[*it].second.append(asset);
            }
        }
        for (auto &[key, members] : groups) {
            // "Aoi.png" and "aoi.jpg" share the key "aoi", so both go to the conflicts and neither
            // is listed as an asset.
            if (members.size() == 1) {
                assets.append({key, members.first()});
                continue;
            }
            // Sorting by path makes the reported name independent of listing order: of "aoi.jpg"
            // and "Aoi.png" the latter comes first, as "A" sorts before "a".
            std::stable_sort(members.begin(), members.end(),
                             [](const SingerAvatarAsset &a, const SingerAvatarAsset &b) { return a.path() < b.path(); });
            QStringList paths;
            for (const SingerAvatarAsset &member : members)
                paths.append(member.path());
            conflicts.append({members.first().singerName(), paths});
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The lists are replaced together and only after a complete scan; a failed one leaves the
    // earlier result standing. This comes before end, so that the lists are current when the scan
    // is closed.
    if (self && !failure) {
        _assetsByKey = std::move(assets);
        _conflictsByName = std::move(conflicts);
    }
    JoinedScan::end(self.data(), scan, completion, failure);
}

QCoro::Task<> SingerAvatarLibraryService::_refreshAfterChange()
{
    return JoinedScan::refreshAfterChange(this, [] { return goneError(); });
}

QCoro::Task<> SingerAvatarLibraryService::importImage(QString sourcePath, QString singerName, bool replace)
{
    // The cheap checks on name and source come before the decoding and the scan, so bad input
    // fails without touching the library.
    const QString name = TextRules::trimmed(singerName);
    if (const std::optional<QString> message = validateSingerName(name))
        throw ArgumentError(*message);
    if (!QFileInfo(sourcePath).isFile())
        throw StateError(QStringLiteral("画像ファイルが見つかりません"));
    // Lowered because it becomes part of the new file names, and isImportLeftOver recognises
    // lower-case extensions alone.
    const QString extension = extensionOf(sourcePath).toLower();
    if (!isImageExtension(extension))
        throw ArgumentError(QStringLiteral("PNG、JPEG、WebP 形式の画像のみ使用できます"));

    QPointer<SingerAvatarLibraryService> self(this);
    QCoro::Task<> checking = onWorker([sourcePath] { validateImage(sourcePath); });
    co_await std::move(checking);
    if (!self)
        throw goneError();
    // The folder may have changed since the last scan, so whether the name is free is decided on
    // fresh lists.
    QCoro::Task<> scanning = refresh();
    co_await std::move(scanning);
    if (!self)
        throw goneError();

    const QString key = _nameKey(name);
    // Refused even with replace set: conflicting files are not in _assetsByKey, so the import
    // would find nothing to replace and add one more file to the conflict.
    if (_conflictsWithKey(key))
        throw StateError(QStringLiteral("この歌手名には重複ファイルがあります。先に競合を解消してください"));
    const SingerAvatarAsset *existing = _assetForKey(key);
    if (existing && !replace)
        throw StateError(QStringLiteral("この歌手のアイコンは既に登録されています"));

    QCoro::Task<QString> locating = getLibraryDirectory();
    const QString folder = co_await std::move(locating);
    if (!self)
        throw goneError();
    // Looked up again because the earlier pointer may have died during the wait. The path is then
    // copied for the worker.
    existing = _assetForKey(key);
    const std::optional<QString> existingPath = existing ? std::optional<QString>(existing->path()) : std::nullopt;
    const QString now = stamp();
    // "face.JPG" imported for "Aoi" becomes "Aoi.jpg". An existing "Aoi.png" is still the one
    // moved aside, because it was found by key.
    const QString target = QDir(folder).filePath(name + extension);
    const QString temporary = QDir(folder).filePath(importPrefix + now + extension);
    auto place = [sourcePath, target, temporary, existingPath, backupSuffix = backupMarker + now, fileWork = _fileWork] {
        std::lock_guard lock(*fileWork);
        placeImport(sourcePath, target, temporary, existingPath, backupSuffix);
    };
    QCoro::Task<> placing = onWorker(std::move(place));
    co_await std::move(placing);
    if (!self)
        throw goneError();
    QCoro::Task<> rescanning = _refreshAfterChange();
    co_await std::move(rescanning);
}

QCoro::Task<> SingerAvatarLibraryService::renameSinger(SingerAvatarAsset asset, QString newName)
{
    const QString name = TextRules::trimmed(newName);
    if (const std::optional<QString> message = validateSingerName(name))
        throw ArgumentError(*message);
    QPointer<SingerAvatarLibraryService> self(this);
    QCoro::Task<QString> locating = getLibraryDirectory();
    const QString folder = co_await std::move(locating);
    if (!self)
        throw goneError();
    // The very name it has: nothing to do, not even a scan.
    if (asset.path() == QDir(folder).filePath(name + asset.extension()))
        co_return;

    QCoro::Task<> scanning = refresh();
    co_await std::move(scanning);
    if (!self)
        throw goneError();
    // The caller's asset may be older than the scan, so it serves only to find the current one,
    // whose path and extension are used below.
    const QString oldKey = _nameKey(asset.singerName());
    const SingerAvatarAsset *current = _assetForKey(oldKey);
    if (!current)
        throw StateError(QStringLiteral("元のアイコンファイルが見つかりません"));
    const QString newKey = _nameKey(name);
    // An equal key is let through, since it is the singer's own entry: this permits changing just
    // the letter case, "aoi" to "Aoi".
    if ((newKey != oldKey && _assetForKey(newKey)) || _conflictsWithKey(newKey))
        throw StateError(QStringLiteral("変更先の歌手名には既にアイコンが登録されています"));
    const QString target = QDir(folder).filePath(name + current->extension());
    if (current->path() == target)
        co_return;
    // The path is copied into the closure now, because current would dangle if a scan replaced the
    // list while the worker runs.
    auto move = [from = current->path(), target, fileWork = _fileWork] {
        std::lock_guard lock(*fileWork);
        moveToNewName(from, target);
    };
    QCoro::Task<> moving = onWorker(std::move(move));
    co_await std::move(moving);
    if (!self)
        throw goneError();
    QCoro::Task<> rescanning = _refreshAfterChange();
    co_await std::move(rescanning);
}

QCoro::Task<> SingerAvatarLibraryService::deleteAsset(SingerAvatarAsset asset)
{
    QPointer<SingerAvatarLibraryService> self(this);
    // Without an entry under this key no file is touched, and the scan below just brings the lists
    // up to date.
    if (const SingerAvatarAsset *current = _assetForKey(_nameKey(asset.singerName()))) {
        auto remove = [path = current->path(), fileWork = _fileWork] {
            std::lock_guard lock(*fileWork);
            // A picture that has already vanished counts as deleted. The test runs on the worker
            // under the lock, so no import or rename of this service comes between it and the
            // removal.
            if (exists(path))
                removeFile(path);
        };
        QCoro::Task<> removing = onWorker(std::move(remove));
        co_await std::move(removing);
        if (!self)
            throw goneError();
    }
    QCoro::Task<> rescanning = _refreshAfterChange();
    co_await std::move(rescanning);
}
