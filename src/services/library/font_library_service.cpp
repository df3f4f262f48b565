/*
 * Keeps an index of the font files in one folder and lets only a scan of that folder replace it.
 * Imports and deletes change the disk on a worker thread and then rescan, so the index follows the
 * files and is not edited directly. Previews run apart from scans: a stored future for a file
 * version and face gives the family, and a shared record lists the registered faces until the
 * destructor releases them. Coroutines that need members after a wait hold a QPointer and test it
 * first, since the service may be destroyed meanwhile.
 */
#include "services/library/font_library_service.h"

#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "services/library/joined_scan.h"
#include "services/library/library_files.h"
#include "services/service_errors.h"
#include "services/worker_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// Must stay in lower case with the dot, as they are compared with lowered names: "Sans.TTF"
// becomes "sans.ttf" and matches.
const QStringList acceptedExtensions = {QStringLiteral(".ttf"), QStringLiteral(".otf"), QStringLiteral(".ttc")};

std::mutex hookMutex;
// Callers hold hookMutex while using the reference, because a test sets the hook on one thread
// while a worker reads it.
std::function<void(FontLibraryService::ImportStep)> &importHook()
{
    static std::function<void(FontLibraryService::ImportStep)> hook;
    return hook;
}

void runImportHook(FontLibraryService::ImportStep step)
{
    std::function<void(FontLibraryService::ImportStep)> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied under the lock and called outside it, so a hook may block or set another hook
        // without a deadlock.
        hook = importHook();
    }
    if (hook)
        hook(step);
}

bool hasAcceptedExtension(const QString &fileName)
{
    const QString lower = fileName.toLower();
    return std::any_of(acceptedExtensions.begin(), acceptedExtensions.end(),
                       [&](const QString &extension) { return lower.endsWith(extension); });
}

// The message, then the path when there is one.
FileSystemError fileSystemError(const QString &message, const QString &path = {})
{
    return FileSystemError(path.isEmpty() ? message : message + QStringLiteral(", path = '") + path + u'\'');
}

// The text a failure is listed with: the font reader's message alone, other
// errors with their kind first.
QString failureText(std::exception_ptr error)
{
    // Needs a non-null error, as rethrowing a null one is undefined. Handlers are tried from top
    // to bottom, so the specific types stand before std::exception, and anything else falls
    // through to the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const OpenTypeFontException &e) {
        return e.message;
    } catch (const ServiceError &e) {
        return e.textForm();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    // The wide form avoids a conversion through the code page. The other branch uses Qt's own file
    // name encoding, so that std::filesystem and QFile reach the same file.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString libraryDirectoryPath()
{
    const QString path = QDir(FolderLocator::documentsDir()).filePath(QStringLiteral("corvane/fonts"));
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + path + u'\'');
    return path;
}

void removeFile(const QString &path)
{
    // A file that is already gone gives no error here, so only a real failure to delete throws. A
    // link is removed itself, not what it points to.
    std::error_code error;
    std::filesystem::remove(nativePath(path), error);
    if (error)
        throw FileSystemError(QStringLiteral("Cannot delete file, path = '") + path + QStringLiteral("' (")
                              + QString::fromStdString(error.message()) + u')');
}

// The file work of an import. The new file takes the target's name in one
// replacing rename, so the target is always either the old font or the new
// one; the older file of the same key is removed only when it is another
// file than the new one (on a case-insensitive folder it is the same).
void placeImportedFile(const QString &source, const QString &target, const std::optional<QString> &olderPath)
{
    // Lies beside the target, so the rename stays within one folder. A scan that runs in between
    // skips it, since "Sans.ttf.importing" does not end in an accepted extension.
    const QString importing = target + QStringLiteral(".importing");
    std::error_code error;
    // QFile::copy does not overwrite, so a leftover of an interrupted import has to go first.
    // symlink_status does not follow links, so a dangling one is found as well.
    if (std::filesystem::exists(std::filesystem::symlink_status(nativePath(importing), error)))
        removeFile(importing);
    if (!QFile::copy(source, importing)) {
        QFile::remove(importing);
        throw FileSystemError(QStringLiteral("Cannot copy file to '") + importing + QStringLiteral("', path = '")
                              + source + u'\'');
    }
    try {
        runImportHook(FontLibraryService::ImportStep::Copied);
    } catch (...) {
        // The target is still untouched at this point; dropping the copy leaves the folder as it
        // was.
        QFile::remove(importing);
        throw;
    }
    std::filesystem::rename(nativePath(importing), nativePath(target), error);
    if (error) {
        QFile::remove(importing);
        throw FileSystemError(QStringLiteral("Cannot rename file to '") + target + QStringLiteral("', path = '")
                              + importing + QStringLiteral("' (") + QString::fromStdString(error.message()) + u')');
    }
    runImportHook(FontLibraryService::ImportStep::Replaced);
    if (!olderPath)
        return;
    const std::filesystem::path older = nativePath(*olderPath);
    const auto status = std::filesystem::symlink_status(older, error);
    // The new font is already in place, so an older file that has gone, or is now a link or a
    // folder, does not fail the import.
    if (error || !std::filesystem::is_regular_file(status))
        return;
    // Example: "sans.ttf" replaces "Sans.ttf". Where case matters these are two files and the old
    // one is removed; elsewhere both names reach the new font, and removing it would lose the
    // import. When the comparison itself fails, the older file is kept for the same reason.
    const bool sameFile = std::filesystem::equivalent(older, nativePath(target), error);
    if (error || sameFile)
        return;
    removeFile(*olderPath);
}

// A file version's face: path, size, modification time and face index.
QString previewKeyOf(const FontLibraryAsset &asset, int faceIndex)
{
    // For example "/f/a.ttf|1200|5000|0" for the first face. A replaced file with another size or
    // time gets another key, so it is registered anew instead of showing the old face.
    return asset.path() + u'|' + QString::number(asset.fileSize()) + u'|' + QString::number(asset.lastModified()) + u'|'
           + QString::number(faceIndex);
}

// A fixed seed, so a key gives the same family on every run.
QString familyForPreviewKey(const QString &key)
{
    // Keeps the low 32 bits of the hash in hexadecimal: a value of 255 gives
    // "OndriFontPreview_ff".
    return QStringLiteral("OndriFontPreview_") + QString::number(quint32(qHash(key, size_t(0))), 16);
}

// What reading one file gave.
struct FileReading {
    // None when reading threw, and errorText then says why. A list that is present may still be
    // empty.
    std::optional<QList<OpenTypeFontFaceInfo>> faces;
    QString errorText;
};

} // namespace

// Owned jointly by the service and its running registrations. It has no lock, so both must use it
// on the GUI thread.
struct FontLibraryService::ScreenFaces {
    // Tells a registration that is still writing its file that nobody will clean up after it.
    bool released = false;
    std::vector<std::pair<int, QString>> faces; // font id, file

    void release()
    {
        released = true;
        for (const auto &[id, file] : faces)
            FontService::removeScreenFace(id, file);
        faces.clear();
    }
};

// Registers one face under the family, as a file of the renamed standalone
// face, and completes the promise with the family. Holds no service, so it
// may outlive the one that asked; a face it registers after that is
// removed again.
QCoro::Task<> FontLibraryService::_registerPreviewFace(std::shared_ptr<QPromise<QString>> promise, std::shared_ptr<ScreenFaces> faces,
                                                       QString path, int faceIndex, QString family)
{
    // Kept until after the try block, so that success and failure both reach the one finish()
    // below and no waiter is left hanging.
    std::exception_ptr failure;
    try {
        FontService fonts;
        // Tasks are named: GCC 12 destroys temporaries of a co_await
        // expression twice.
        QCoro::Task<QString> writing = fonts.writeScreenFaceFile(faceIndex, path, family);
        const QString file = co_await std::move(writing);
        // release() may have run during the wait. Only the file exists so far, so deleting it is
        // enough. No wait follows before the face is recorded, so a release on this thread cannot
        // slip in between.
        if (faces->released) {
            QFile::remove(file);
            throw PlainError(QStringLiteral("The font library is gone"));
        }
        // The font database belongs to the GUI thread.
        const int id = FontService::addScreenFace(file, family);
        faces->faces.emplace_back(id, file);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        promise->setException(failure);
    else
        promise->addResult(family);
    promise->finish();
}

FontLibraryService::FontLibraryService(QObject *parent) : QObject(parent), _screenFaces(std::make_shared<ScreenFaces>()) {}

FontLibraryService::~FontLibraryService()
{
    // Registrations still waiting hold their own reference to the record, so it outlives the
    // service and they can see that it was released.
    _screenFaces->release();
}

void FontLibraryService::setImportHookForTesting(std::function<void(ImportStep)> hook)
{
    std::lock_guard lock(hookMutex);
    // An empty function clears the hook; runImportHook tests for that.
    importHook() = std::move(hook);
}

// The key of _assetsByFileName. Lookups by name must go through it, or "Sans.ttf" would miss the
// entry "sans.ttf".
QString FontLibraryService::_fileNameKey(const QString &fileName)
{
    return fileName.toLower();
}

std::optional<FontLibraryAsset> FontLibraryService::_findFileByName(const QString &fileName) const
{
    const auto it = _assetsByFileName.constFind(_fileNameKey(fileName));
    if (it == _assetsByFileName.constEnd())
        return std::nullopt;
    // Given as a copy, so it stays valid when a later scan replaces the map.
    return *it;
}

void FontLibraryService::_notifyChanged()
{
    if (!_isDisposed)
        emit changed();
}

void FontLibraryService::dispose()
{
    // Silences changed() only: running scans still finish and update the index, and preview faces
    // stay until the destructor.
    _isDisposed = true;
}

QList<FontLibraryAsset> FontLibraryService::assets() const
{
    QList<FontLibraryAsset> list = _assetsByFileName.values();
    std::stable_sort(list.begin(), list.end(), [](const FontLibraryAsset &a, const FontLibraryAsset &b) {
        // Both names are lowered, so "beta" comes after "Alpha". The file name settles equal
        // names, which keeps the order the same on every call.
        const int byName = QString::compare(a.displayName().toLower(), b.displayName().toLower(), Qt::CaseSensitive);
        if (byName != 0)
            return byName < 0;
        return a.fileName() < b.fileName();
    });
    return list;
}

bool FontLibraryService::containsPath(const QString &path) const
{
    // Searches every asset, as the map is keyed by name and not by path. The answer reflects the
    // last successful scan, not the disk.
    return std::any_of(_assetsByFileName.cbegin(), _assetsByFileName.cend(),
                       [&](const FontLibraryAsset &asset) { return LibraryFiles::samePath(asset.path(), path); });
}

bool FontLibraryService::containsFileName(const QString &fileName) const
{
    return _assetsByFileName.contains(_fileNameKey(fileName));
}

QCoro::Task<QString> FontLibraryService::getLibraryDirectory()
{
    // A copy: QCoro's return_value moves from a non-const lvalue.
    if (_libraryDirectory)
        co_return QString(*_libraryDirectory);
    QPointer<FontLibraryService> self(this);
    QCoro::Task<QString> locating = onWorker(&libraryDirectoryPath);
    const QString path = co_await std::move(locating);
    // Only the cache needs the service; the path itself lives in the coroutine and is returned
    // even when the service is gone.
    if (self)
        self->_libraryDirectory = path;
    co_return path;
}

QCoro::Task<> FontLibraryService::refresh()
{
    return JoinedScan::refresh(*this);
}

// The caller drops this task, so an outcome reaches the waiting callers only through completion.
// Every failure is therefore caught and passed to JoinedScan::end, with the serial that shows
// whether _refreshFuture still belongs to this scan.
QCoro::Task<> FontLibraryService::_performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan)
{
    QPointer<FontLibraryService> self(this);
    JoinedScan::begin(*this);

    std::exception_ptr failure;
    QMap<QString, FontLibraryAsset> assets;
    QMap<QString, QString> invalid;
    QMap<QString, ScannedFile> scanned;
    try {
        QCoro::Task<QString> locating = getLibraryDirectory();
        const QString folder = co_await std::move(locating);
        if (!self)
            throw PlainError(QStringLiteral("The font library is gone"));
        auto list = [folder] { return LibraryFiles::listPlainFiles(folder); };
        QCoro::Task<QList<LibraryFileEntry>> listing = onWorker(std::move(list));
        QList<LibraryFileEntry> entries = co_await std::move(listing);
        if (!self)
            throw PlainError(QStringLiteral("The font library is gone"));
        entries.removeIf([](const LibraryFileEntry &entry) { return !hasAcceptedExtension(entry.fileName); });

        // Every changed file is read at once on the workers; the results are
        // taken in name order, so the last file of a key wins on every run.
        const QMap<QString, ScannedFile> previous = _scannedFiles;
        // One slot for each entry, at the same index; an empty slot means the file is unchanged
        // and its previous result is reused.
        std::vector<std::optional<QCoro::Task<FileReading>>> readings;
        readings.reserve(size_t(entries.size()));
        for (const LibraryFileEntry &entry : entries) {
            const auto it = previous.constFind(entry.fileName);
            // Size and time must both match: 1200 bytes at time 5000 is read again once the time
            // is 6000. Unreadable files are remembered too and not retried until they change.
            if (it != previous.constEnd() && it->size == entry.size && it->lastModified == entry.lastModified) {
                readings.emplace_back(std::nullopt);
                continue;
            }
            // Runs on a worker, so it captures the path alone and no member. It catches
            // everything, so one bad font becomes an invalid entry and does not fail the scan.
            auto read = [path = entry.path] {
                FileReading reading;
                try {
                    const OpenTypeFontFile file = FontService().inspectFontFileSync(path);
                    QList<OpenTypeFontFaceInfo> faces;
                    faces.reserve(file.faces.size());
                    for (const OpenTypeFontFace &face : file.faces)
                        faces.append(face.info);
                    reading.faces = std::move(faces);
                } catch (...) {
                    reading.errorText = failureText(std::current_exception());
                }
                return reading;
            };
            readings.emplace_back(onWorker(std::move(read)));
        }
        // The loop waits but uses only locals and a static function, so one test of self after it
        // is enough.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const LibraryFileEntry &entry = entries[i];
            ScannedFile file;
            if (readings[size_t(i)]) {
                const FileReading reading = co_await std::move(*readings[size_t(i)]);
                file.size = entry.size;
                file.lastModified = entry.lastModified;
                if (reading.faces && !reading.faces->isEmpty())
                    file.asset = FontLibraryAsset(entry.fileName, entry.path, entry.lastModified, entry.size, *reading.faces);
                else
                    file.errorText = reading.errorText;
            } else {
                file = previous.value(entry.fileName);
            }
            // Where case matters, "A.ttf" and "a.ttf" share the key "a.ttf". Entries come in
            // UTF-16 order, "A" (65) before "a" (97), so "a.ttf" is the one kept.
            if (file.asset)
                assets.insert(_fileNameKey(entry.fileName), *file.asset);
            else
                invalid.insert(entry.fileName, file.errorText);
            // Keyed by the exact name, so files differing only in case each keep their own
            // reading. Moved last, because the lines above still use it.
            scanned.insert(entry.fileName, std::move(file));
        }
        if (!self)
            throw PlainError(QStringLiteral("The font library is gone"));
    } catch (...) {
        failure = std::current_exception();
    }

    // The three maps change together with no wait between, so callers see one whole scan; a failed
    // scan leaves the earlier index as it was.
    if (self && !failure) {
        _assetsByFileName = std::move(assets);
        _invalidFiles = std::move(invalid);
        _scannedFiles = std::move(scanned);
    }
    JoinedScan::end(self.data(), scan, completion, failure);
}

QCoro::Task<> FontLibraryService::_rescanAfterChange()
{
    return JoinedScan::refreshAfterChange(this, [] { return PlainError(QStringLiteral("The font library is gone")); });
}

QCoro::Task<FontLibraryAsset> FontLibraryService::importFont(bool overwrite, QString sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    if (!hasAcceptedExtension(name))
        throw FormatError(QStringLiteral("対応していないフォント形式です。"));
    if (!QFileInfo::exists(sourcePath))
        throw fileSystemError(QStringLiteral("フォントファイルが見つかりません。"));
    QPointer<FontLibraryService> self(this);
    {
        // Read before the library folder is touched, so a font that cannot be parsed throws with
        // nothing changed. The result is dropped, as the rescan reads the placed file.
        FontService fonts;
        QCoro::Task<OpenTypeFontFile> reading = fonts.inspectFontFile(sourcePath);
        co_await std::move(reading);
    }
    if (!self)
        throw PlainError(QStringLiteral("The font library is gone"));
    const QString key = _fileNameKey(name);
    // A quick answer from the last scan; the worker repeats the test against the folder itself.
    if (!overwrite && _assetsByFileName.contains(key))
        throw fileSystemError(QStringLiteral("同名のフォントは既に登録されています。"), name);

    QCoro::Task<QString> locating = getLibraryDirectory();
    const QString folder = co_await std::move(locating);
    if (!self)
        throw PlainError(QStringLiteral("The font library is gone"));
    // Takes the spelling of the source, while olderPath keeps that of the file being replaced; the
    // two may differ in case.
    const QString target = QDir(folder).filePath(name);
    std::optional<QString> olderPath;
    if (const std::optional<FontLibraryAsset> older = _findFileByName(name))
        olderPath = older->path();
    // The source may be the library's own file. With overwrite on, nothing is copied and only the
    // rescan runs; with it off, the check in the worker finds that file and throws.
    const bool sameFile = LibraryFiles::samePath(sourcePath, target);
    auto place = [overwrite, folder, key, name, sourcePath, target, olderPath, sameFile] {
        // The last scan may be old: a file of that name copied in since counts too.
        if (!overwrite) {
            const QList<LibraryFileEntry> present = LibraryFiles::listPlainFiles(folder);
            if (std::any_of(present.begin(), present.end(), [&](const LibraryFileEntry &entry) { return _fileNameKey(entry.fileName) == key; }))
                throw fileSystemError(QStringLiteral("同名のフォントは既に登録されています。"), name);
        }
        if (!sameFile)
            placeImportedFile(sourcePath, target, olderPath);
    };
    QCoro::Task<> placing = onWorker(std::move(place));
    co_await std::move(placing);
    if (!self)
        throw PlainError(QStringLiteral("The font library is gone"));
    QCoro::Task<> rescanning = _rescanAfterChange();
    co_await std::move(rescanning);
    if (!self)
        throw PlainError(QStringLiteral("The font library is gone"));
    // Missing when the rescan could not read the placed file or the file has gone again.
    const std::optional<FontLibraryAsset> imported = _findFileByName(name);
    if (!imported)
        throw fileSystemError(QStringLiteral("インポートしたフォントを読み込めませんでした。"));
    co_return *imported;
}

QCoro::Task<> FontLibraryService::deleteAsset(FontLibraryAsset asset)
{
    QPointer<FontLibraryService> self(this);
    auto remove = [path = asset.path()] {
        std::error_code error;
        // A file already missing is no error: the rescan still runs and drops it from the index. A
        // failed delete throws before the rescan.
        if (std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), error)))
            removeFile(path);
    };
    QCoro::Task<> removing = onWorker(std::move(remove));
    co_await std::move(removing);
    if (!self)
        throw PlainError(QStringLiteral("The font library is gone"));
    QCoro::Task<> rescanning = _rescanAfterChange();
    co_await std::move(rescanning);
}

QString FontLibraryService::previewFamilyName(const FontLibraryAsset &asset, int faceIndex)
{
    return familyForPreviewKey(previewKeyOf(asset, faceIndex));
}

QCoro::Task<QString> FontLibraryService::loadPreviewFontFamily(FontLibraryAsset asset, int faceIndex)
{
    const QString key = previewKeyOf(asset, faceIndex);
    auto it = _previewFontLoads.find(key);
    // The future is stored before the first wait, so calls made meanwhile for the same key share
    // one registration.
    if (it == _previewFontLoads.end())
        it = _previewFontLoads.insert(key, _loadPreviewFontFamily(asset.path(), faceIndex, key));
    // A copy, since the map may change or go away with the service during the wait.
    QFuture<QString> registration = *it;
    co_await futureFinished(&registration);
    // Rethrows the registration's exception, if it had one.
    const QString family = registration.result();
    co_return family;
}

QFuture<QString> FontLibraryService::_loadPreviewFontFamily(const QString &path, int faceIndex, const QString &previewKey)
{
    const QString family = familyForPreviewKey(previewKey);
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    // Gets the shared record and no pointer to the service. The returned task is dropped, so the
    // result travels through the promise alone.
    _registerPreviewFace(promise, _screenFaces, path, faceIndex, family);
    return future;
}
