#include "services/library/singer_avatar_library_service.h"

#include "models/text_rules.h"
#include "services/folder_locator.h"
#include "services/library/library_files.h"
#include "services/service_errors.h"
#include "services/worker_call.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

const QStringList imageExtensions = {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".webp")};
const QString importPrefix = QStringLiteral(".__avatar_import_");
const QString backupMarker = QStringLiteral(".__avatar_backup_");
const QString renameMarker = QStringLiteral(".__avatar_rename_");

std::mutex hookMutex;
std::function<void(SingerAvatarLibraryService::FileStep)> &fileStepHook()
{
    static std::function<void(SingerAvatarLibraryService::FileStep)> hook;
    return hook;
}

void runHook(SingerAvatarLibraryService::FileStep step)
{
    std::function<void(SingerAvatarLibraryService::FileStep)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = fileStepHook();
    }
    if (hook)
        hook(step);
}

// The last segment's part from its last dot on; none for a segment whose
// only dot is its first character.
QString extensionOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    return name.mid(dot);
}

bool isImageExtension(const QString &extension)
{
    return imageExtensions.contains(extension.toLower());
}

QString stamp()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(qint64(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void copyFile(const QString &source, const QString &target)
{
    if (!QFile::copy(source, target)) {
        QFile::remove(target);
        throw FileSystemError(QStringLiteral("Cannot copy file to '") + target + QStringLiteral("', path = '") + source + u'\'');
    }
}

// Refuses an existing target: a file that appeared since the last scan is
// never overwritten.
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
        throw FileSystemError(QStringLiteral("Cannot delete file, path = '") + path + QStringLiteral("' (") + file.errorString()
                              + u')');
}

QString libraryDirectoryPath()
{
    const QString path = QDir(FolderLocator::documentsDir()).filePath(QStringLiteral("corvane/singer_avatars"));
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + path + u'\'');
    return path;
}

QString nameKeyOf(const QString &name)
{
    return TextRules::trimmed(name).toLower();
}

// Puts right what an interrupted import or rename left behind: a stray
// import copy goes; a backup returns to its name unless its singer has an
// image again (then its replace had finished); a half-done rename ends.
void repairLeftOvers(const QString &folder)
{
    const QList<LibraryFileEntry> entries = LibraryFiles::listPlainFiles(folder);
    QStringList presentKeys;
    for (const LibraryFileEntry &entry : entries) {
        const QString extension = extensionOf(entry.fileName);
        if (isImageExtension(extension))
            presentKeys << nameKeyOf(entry.fileName.left(entry.fileName.size() - extension.size()));
    }
    for (const LibraryFileEntry &entry : entries) {
        const QString &name = entry.fileName;
        if (name.startsWith(importPrefix)) {
            const QString rest = name.mid(importPrefix.size());
            const QString extension = extensionOf(rest);
            if (isImageExtension(extension) && allDigits(QStringView(rest).left(rest.size() - extension.size())))
                QFile::remove(entry.path);
            continue;
        }
        if (const qsizetype at = name.lastIndexOf(backupMarker); at > 0 && allDigits(QStringView(name).mid(at + backupMarker.size()))) {
            const QString original = name.left(at);
            const QString extension = extensionOf(original);
            const QString key = nameKeyOf(original.left(original.size() - extension.size()));
            if (isImageExtension(extension) && presentKeys.contains(key)) {
                QFile::remove(entry.path);
            } else if (QFile::rename(entry.path, QDir(folder).filePath(original))) {
                presentKeys << key;
            }
            continue;
        }
        if (const qsizetype at = name.lastIndexOf(renameMarker); at > 0 && allDigits(QStringView(name).mid(at + renameMarker.size()))) {
            const QString target = QDir(folder).filePath(name.left(at));
            if (!QFileInfo::exists(target))
                QFile::rename(entry.path, target);
        }
    }
}

struct ScanGroup {
    QString key;
    QList<SingerAvatarAsset> files;
};

std::vector<ScanGroup> scanFolder(const QString &folder)
{
    repairLeftOvers(folder);
    std::vector<ScanGroup> groups;
    for (const LibraryFileEntry &entry : LibraryFiles::listPlainFiles(folder)) {
        const QString extension = extensionOf(entry.fileName);
        if (!isImageExtension(extension))
            continue;
        const QString stem = entry.fileName.left(entry.fileName.size() - extension.size());
        if (stem.startsWith(u'.') || SingerAvatarLibraryService::validateSingerName(stem))
            continue;
        const SingerAvatarAsset asset(stem, entry.path, extension.toLower(), entry.lastModified);
        const QString key = nameKeyOf(stem);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ScanGroup &group) { return group.key == key; });
        if (it == groups.end())
            groups.push_back(ScanGroup{key, {asset}});
        else
            it->files.append(asset);
    }
    return groups;
}

// Decodes the first frame: the bytes must be an image with pixels.
void validateImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '") + path + QStringLiteral("' (") + file.errorString() + u')');
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file, path = '") + path + QStringLiteral("' (") + file.errorString() + u')');
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage frame = reader.read();
    if (frame.isNull())
        throw FormatError(QStringLiteral("画像を読み込めません"));
    if (frame.width() < 1 || frame.height() < 1)
        throw FormatError(QStringLiteral("画像サイズが正しくありません"));
}

// Copy, move the replaced image aside, place the copy: no wait between
// them. On a failure the copy goes and the replaced image comes back.
void placeImage(const QString &source, const QString &temporary, const QString &target, const std::optional<QString> &existingPath,
                const QString &mark)
{
    std::optional<QString> backupPath;
    try {
        runHook(SingerAvatarLibraryService::FileStep::ImportCopy);
        copyFile(source, temporary);
        if (existingPath) {
            backupPath = *existingPath + backupMarker + mark;
            runHook(SingerAvatarLibraryService::FileStep::ImportBackup);
            renameFile(*existingPath, *backupPath);
        }
        runHook(SingerAvatarLibraryService::FileStep::ImportPlace);
        renameFile(temporary, target);
    } catch (...) {
        if (QFileInfo::exists(temporary))
            QFile::remove(temporary);
        if (backupPath && QFileInfo::exists(*backupPath) && !QFile::rename(*backupPath, *existingPath))
            // The next scan puts it back.
            qWarning("Could not restore %s", qPrintable(*existingPath));
        throw;
    }
    if (backupPath && QFileInfo::exists(*backupPath))
        QFile::remove(*backupPath);
}

} // namespace

SingerAvatarLibraryService::SingerAvatarLibraryService(QObject *parent) : QObject(parent)
{
    // Qt's 128 MiB default refuses an ordinary 48-megapixel photo; 1 GiB
    // still refuses a 65535 x 65535 bomb.
    QImageReader::setAllocationLimit(1024);
}

void SingerAvatarLibraryService::setFileStepHookForTesting(std::function<void(FileStep)> hook)
{
    std::lock_guard lock(hookMutex);
    fileStepHook() = std::move(hook);
}

QString SingerAvatarLibraryService::_nameKey(const QString &name)
{
    return nameKeyOf(name);
}

std::optional<QString> SingerAvatarLibraryService::validateSingerName(const QString &name)
{
    const QString trimmed = TextRules::trimmed(name);
    if (trimmed.isEmpty())
        return QStringLiteral("歌手名を入力してください");
    if (trimmed != name)
        return QStringLiteral("歌手名の先頭と末尾に空白は使用できません");
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); }))
        return QStringLiteral("歌手名に < > : \" / \\ | ? * は使用できません");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
        return QStringLiteral("歌手名に制御文字は使用できません");
    if (name.endsWith(u'.'))
        return QStringLiteral("歌手名の末尾にピリオドまたは空白は使用できません");
    const QString lower = name.toLower();
    static const QStringList fixed = {QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"), QStringLiteral("nul")};
    const bool numbered = lower.size() == 4 && (lower.startsWith(QLatin1String("com")) || lower.startsWith(QLatin1String("lpt")))
                          && lower.at(3) >= u'1' && lower.at(3) <= u'9';
    if (fixed.contains(lower) || numbered)
        return QStringLiteral("この名前はファイル名に使用できません");
    return std::nullopt;
}

void SingerAvatarLibraryService::_notifyChanged()
{
    if (!_isDisposed)
        emit changed();
}

void SingerAvatarLibraryService::dispose()
{
    _isDisposed = true;
}

QList<SingerAvatarAsset> SingerAvatarLibraryService::assets() const
{
    QList<SingerAvatarAsset> list;
    for (const auto &entry : _assetsByKey)
        list.append(entry.second);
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
    const QString key = _nameKey(name);
    for (const auto &entry : _assetsByKey) {
        if (entry.first == key)
            return entry.second;
    }
    return std::nullopt;
}

bool SingerAvatarLibraryService::containsSinger(const QString &name) const
{
    return findBySinger(name).has_value();
}

bool SingerAvatarLibraryService::_conflictHasKey(const QString &key) const
{
    return std::any_of(_conflictsByName.begin(), _conflictsByName.end(), [&](const auto &c) { return _nameKey(c.first) == key; });
}

QCoro::Task<QString> SingerAvatarLibraryService::getLibraryDirectory()
{
    // A copy: QCoro's return_value moves from a non-const lvalue.
    if (_libraryDirectory)
        co_return QString(*_libraryDirectory);
    QPointer<SingerAvatarLibraryService> self(this);
    QCoro::Task<QString> locating = onWorker(&libraryDirectoryPath);
    const QString path = co_await std::move(locating);
    if (self)
        self->_libraryDirectory = path;
    co_return path;
}

QCoro::Task<> SingerAvatarLibraryService::refresh()
{
    QFuture<void> scan;
    if (_refreshFuture) {
        scan = *_refreshFuture;
    } else {
        auto completion = std::make_shared<QPromise<void>>();
        completion->start();
        scan = completion->future();
        _refreshFuture = scan;
        // May end before it returns.
        _performRefresh(completion, ++_scanSerial);
    }
    co_await futureFinished(&scan);
    scan.waitForFinished();
}

QCoro::Task<> SingerAvatarLibraryService::_performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan)
{
    QPointer<SingerAvatarLibraryService> self(this);
    _isLoading = true;
    _notifyChanged();
    std::exception_ptr failure;
    std::vector<ScanGroup> groups;
    try {
        QCoro::Task<QString> locating = getLibraryDirectory();
        const QString folder = co_await std::move(locating);
        auto work = [folder] { return scanFolder(folder); };
        QCoro::Task<std::vector<ScanGroup>> scanning = onWorker(std::move(work));
        groups = co_await std::move(scanning);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (!failure) {
            _assetsByKey.clear();
            _conflictsByName.clear();
            for (ScanGroup &group : groups) {
                if (group.files.size() == 1) {
                    _assetsByKey.emplace_back(_nameKey(group.files[0].singerName()), group.files[0]);
                    continue;
                }
                std::stable_sort(group.files.begin(), group.files.end(),
                                 [](const SingerAvatarAsset &a, const SingerAvatarAsset &b) { return a.path() < b.path(); });
                QStringList paths;
                for (const SingerAvatarAsset &file : group.files)
                    paths << file.path();
                _conflictsByName.emplace_back(group.files[0].singerName(), paths);
            }
        }
        if (_scanSerial == scan)
            _refreshFuture.reset();
        _isLoading = false;
        _notifyChanged();
    }
    if (failure)
        completion->setException(failure);
    completion->finish();
}

QCoro::Task<> SingerAvatarLibraryService::importImage(QString sourcePath, QString singerName, bool replace)
{
    const QString name = TextRules::trimmed(singerName);
    if (const std::optional<QString> problem = validateSingerName(name))
        throw ArgumentError(*problem);
    if (!QFileInfo::exists(sourcePath))
        throw StateError(QStringLiteral("画像ファイルが見つかりません"));
    const QString extension = extensionOf(sourcePath).toLower();
    if (!isImageExtension(extension))
        throw ArgumentError(QStringLiteral("PNG、JPEG、WebP 形式の画像のみ使用できます"));
    QPointer<SingerAvatarLibraryService> self(this);
    auto check = [sourcePath] { validateImage(sourcePath); };
    QCoro::Task<> checking = onWorker(std::move(check));
    co_await std::move(checking);
    if (!self)
        throw StateError(QStringLiteral("The avatar library is gone"));
    QCoro::Task<> scanning = refresh();
    co_await std::move(scanning);
    if (!self)
        throw StateError(QStringLiteral("The avatar library is gone"));
    const QString key = _nameKey(name);
    if (_conflictHasKey(key))
        throw StateError(QStringLiteral("この歌手名には重複ファイルがあります。先に競合を解消してください"));
    const std::optional<SingerAvatarAsset> existing = findBySinger(name);
    if (existing && !replace)
        throw StateError(QStringLiteral("この歌手のアイコンは既に登録されています"));
    const QString folder = _libraryDirectory ? *_libraryDirectory : libraryDirectoryPath();
    const QString mark = stamp();
    const QString target = QDir(folder).filePath(name + extension);
    const QString temporary = QDir(folder).filePath(importPrefix + mark + extension);
    placeImage(sourcePath, temporary, target, existing ? std::optional<QString>(existing->path()) : std::nullopt, mark);
    QCoro::Task<> rescanning = refresh();
    co_await std::move(rescanning);
}

QCoro::Task<> SingerAvatarLibraryService::renameSinger(SingerAvatarAsset asset, QString newName)
{
    const QString name = TextRules::trimmed(newName);
    if (const std::optional<QString> problem = validateSingerName(name))
        throw ArgumentError(*problem);
    QPointer<SingerAvatarLibraryService> self(this);
    QCoro::Task<> scanning = refresh();
    co_await std::move(scanning);
    if (!self)
        throw StateError(QStringLiteral("The avatar library is gone"));
    const std::optional<SingerAvatarAsset> current = findBySinger(asset.singerName());
    if (!current)
        throw StateError(QStringLiteral("元のアイコンファイルが見つかりません"));
    const QString oldKey = _nameKey(current->singerName());
    const QString newKey = _nameKey(name);
    if ((newKey != oldKey && containsSinger(name)) || _conflictHasKey(newKey))
        throw StateError(QStringLiteral("変更先の歌手名には既にアイコンが登録されています"));
    const QString target = QDir(QFileInfo(current->path()).path()).filePath(name + current->extension());
    if (current->path() == target)
        co_return;
    if (LibraryFiles::samePath(current->path(), target)) {
        // Only the letter case changes on a folder that ignores it: two
        // steps, and back to the old name when the second fails.
        const QString intermediate = target + renameMarker + stamp();
        runHook(FileStep::RenameToIntermediate);
        renameFile(current->path(), intermediate);
        try {
            runHook(FileStep::RenameToTarget);
            renameFile(intermediate, target);
        } catch (...) {
            if (!QFile::rename(intermediate, current->path()))
                qWarning("Could not restore %s", qPrintable(current->path()));
            throw;
        }
    } else {
        runHook(FileStep::RenameToTarget);
        renameFile(current->path(), target);
    }
    QCoro::Task<> rescanning = refresh();
    co_await std::move(rescanning);
}

QCoro::Task<> SingerAvatarLibraryService::deleteAsset(SingerAvatarAsset asset)
{
    if (const std::optional<SingerAvatarAsset> current = findBySinger(asset.singerName()); current && QFileInfo::exists(current->path()))
        removeFile(current->path());
    QCoro::Task<> scanning = refresh();
    co_await std::move(scanning);
}
