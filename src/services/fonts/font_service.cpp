#include "services/fonts/font_service.h"

#include "services/folder_lock.h"
#include "services/folder_locator.h"
#include "services/fonts/open_type_family_name.h"
#include "services/service_errors.h"
#include "services/windows_file_name.h"
#include "services/worker_call.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFuture>
#include <QGuiApplication>
#include <QHash>
#include <QLockFile>
#include <QPromise>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <vector>

namespace {

const char *const builtInFontResource = ":/assets/fonts/KosugiMaru-Regular.ttf";

// Each process's face folder is "corvane_faces_<pid>_<random>" beside its
// lock file "<folder>.lock", which the process holds while it runs; a lock
// nobody holds any more marks a folder an ended instance left.
const QString faceFolderPrefix = QStringLiteral("corvane_faces_");
const QString lockSuffix = FolderLock::suffix.toString();

// The face folders this process made, one per temporary folder it was
// pointed at. They go when the application object does, at the end of the
// run.
class ScreenFaceFolders {
public:
    ScreenFaceFolders() = default;
    ScreenFaceFolders(const ScreenFaceFolders &) = delete;
    ScreenFaceFolders &operator=(const ScreenFaceFolders &) = delete;

    void removeAll()
    {
        std::lock_guard guard(_mutex);
        for (Folder &folder : _folders) {
            QDir(folder.path).removeRecursively();
            // A lock whose file someone else removed (a temporary folder
            // deleted meanwhile) stays held: unlocking would complain.
            if (QFileInfo::exists(folder.path + lockSuffix))
                folder.lock->unlock();
        }
    }

    QString current()
    {
        std::lock_guard guard(_mutex);
        return _currentLocked();
    }

    // A new file name in the current folder.
    QString newFilePath(const QString &extension)
    {
        std::lock_guard guard(_mutex);
        const QString folder = _currentLocked();
        return folder + u'/' + QString::number(++_files) + extension;
    }

    QStringList paths()
    {
        std::lock_guard guard(_mutex);
        QStringList list;
        for (const Folder &folder : _folders)
            list << folder.path;
        return list;
    }

private:
    struct Folder {
        QString parent;
        QString path;
        std::unique_ptr<QLockFile> lock;
    };

    QString _currentLocked()
    {
        const QString parent = QDir(FolderLocator::tempDir()).absolutePath();
        if (!_folders.empty() && _folders.back().parent == parent && QFileInfo(_folders.back().path).isDir())
            return _folders.back().path;
        if (!QDir().mkpath(parent))
            throw FileSystemError(QStringLiteral("Creation failed, path = '") + parent + u'\'');
        // The lock comes before the folder, so a sweep never sees this
        // folder without a held lock.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString path = parent + u'/' + faceFolderPrefix + QString::number(QCoreApplication::applicationPid())
                                 + u'_' + QString::number(QRandomGenerator::global()->generate(), 16);
            if (QFileInfo::exists(path))
                continue;
            std::unique_ptr<QLockFile> lock = FolderLock::lockNewFolder(path);
            if (!lock)
                continue;
            if (!QDir().mkdir(path)) {
                lock->unlock();
                throw FileSystemError(QStringLiteral("Creation failed, path = '") + path + u'\'');
            }
            _folders.push_back({parent, path, std::move(lock)});
            return path;
        }
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + parent + u'/' + faceFolderPrefix + u'\'');
    }

    std::mutex _mutex;
    std::vector<Folder> _folders;
    quint64 _files = 0;
};

ScreenFaceFolders &screenFaceFolders()
{
    // Never destroyed: its locks must not be released after their files
    // are gone.
    static ScreenFaceFolders *folders = [] {
        auto *made = new ScreenFaceFolders;
        if (QCoreApplication::instance())
            qAddPostRoutine([] { screenFaceFolders().removeAll(); });
        return made;
    }();
    return *folders;
}

// Face files are written one at a time: their registrations then end one
// by one, each a short turn of the GUI thread, instead of in bunches.
QThreadPool *screenFaceWriter()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(2000);
        return p;
    }();
    return pool;
}

// The registrations of registerScreenFaceOnce, by family, path and face
// index. The GUI thread's alone.
QHash<QString, QFuture<void>> &onceRegistrations()
{
    static QHash<QString, QFuture<void>> registrations;
    return registrations;
}

QCoro::Task<> registerOnce(std::shared_ptr<QPromise<void>> promise, int faceIndex, QString fontPath, QString family, QString key)
{
    std::exception_ptr failure;
    try {
        FontService fonts;
        QCoro::Task<QString> writing = fonts.writeScreenFaceFile(faceIndex, fontPath, family);
        const QString file = co_await std::move(writing);
        FontService::addScreenFace(file, family);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The next request tries again.
        onceRegistrations().remove(key);
        promise->setException(failure);
    }
    promise->finish();
}

} // namespace

QString FontService::renderFontFileName(const OpenTypeFontFace &face)
{
    return windowsSafeFileName(face.info.assFontName() + face.standaloneExtension());
}

std::shared_ptr<const FontFileBytes> FontService::_readFontFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw PlainError(QStringLiteral("フォントファイルが見つかりません：") + path);
    QString error;
    auto bytes = FontFileBytes::fromFile(path, &error);
    if (!bytes)
        throw FileSystemError(QStringLiteral("Cannot open file, path = '") + path + QStringLiteral("' (") + error + u')');
    return bytes;
}

std::shared_ptr<const FontFileBytes> FontService::_loadBundledFontBytes()
{
    auto bytes = FontFileBytes::fromFile(QString::fromLatin1(builtInFontResource));
    if (!bytes)
        throw PlainError(QStringLiteral("Unable to load asset: \"assets/fonts/KosugiMaru-Regular.ttf\"."));
    return bytes;
}

OpenTypeFontFace FontService::loadSelectedFaceSync(int faceIndex, const std::optional<QString> &fontPath)
{
    const OpenTypeFontFile file = OpenTypeFontFile::parse(fontPath ? _readFontFile(*fontPath) : _loadBundledFontBytes());
    return file.faceAt(faceIndex);
}

QByteArray FontService::loadStandaloneFaceBytesSync(int faceIndex, const std::optional<QString> &fontPath)
{
    return loadSelectedFaceSync(faceIndex, fontPath).buildStandaloneFont();
}

OpenTypeFontFile FontService::inspectFontFileSync(const QString &path)
{
    return OpenTypeFontFile::parse(_readFontFile(path));
}

QString FontService::getSandboxFontsDirSync()
{
    const QString path = QDir(FolderLocator::documentsDir()).filePath(QStringLiteral("ondri_fonts_sandbox"));
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + path + u'\'');
    return QDir::toNativeSeparators(path);
}

void FontService::_clearSandboxDirectory(const QString &folder, const QString &keep)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Plain files only; sub-folders someone else placed there stay.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() || (!keep.isEmpty() && entry == QFileInfo(keep)))
            continue;
        QFile file(entry.filePath());
        if (!file.remove())
            throw FileSystemError(QStringLiteral("Cannot delete file, path = '") + entry.filePath()
                                  + QStringLiteral("' (") + file.errorString() + u')');
    }
}

QString FontService::_writeStandaloneFace(const QString &folder, const OpenTypeFontFace &face)
{
    const QString path = QDir(folder).filePath(renderFontFileName(face));
    // Renderers look the face up by the name the subtitles use.
    const QByteArray bytes = buildStandaloneFontWithFamily(face, face.info.assFontName());
    // Written under a temporary name in the same folder, then renamed over
    // its file in one step: a failed write leaves the folder as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write file, path = '") + path + QStringLiteral("' (")
                              + file.errorString() + u')');
    return QDir::toNativeSeparators(path);
}

QString FontService::screenFaceFolder()
{
    return QDir::toNativeSeparators(screenFaceFolders().current());
}

QString FontService::writeScreenFaceFileSync(int faceIndex, const std::optional<QString> &fontPath, const QString &family)
{
    const OpenTypeFontFace face = loadSelectedFaceSync(faceIndex, fontPath);
    const QString path = screenFaceFolders().newFilePath(face.standaloneExtension());
    QFile file(path);
    bool written = false;
    try {
        // Written as it is made, from the mapped font file: a face of a large
        // collection never lies whole in memory.
        written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && writeStandaloneFontWithFamily(face, family, file) && file.flush();
    } catch (...) {
        file.close();
        QFile::remove(path);
        throw;
    }
    if (!written) {
        const QString error = file.errorString();
        file.close();
        QFile::remove(path);
        throw FileSystemError(QStringLiteral("Cannot write file, path = '") + path + QStringLiteral("' (") + error + u')');
    }
    return QDir::toNativeSeparators(path);
}

int FontService::addScreenFace(const QString &path, const QString &family)
{
    // A native path: the toolkit keeps the name and reads the file when it
    // draws, not the bytes.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        QFile::remove(path);
        throw PlainError(QStringLiteral("The face could not be registered as ") + family);
    }
    if (!QFontDatabase::applicationFontFamilies(id).contains(family)) {
        removeScreenFace(id, path);
        throw PlainError(QStringLiteral("The face was not registered as ") + family);
    }
    return id;
}

void FontService::removeScreenFace(int fontId, const QString &path)
{
    // Unregistered first: the toolkit may read the file until then.
    if (qGuiApp)
        QFontDatabase::removeApplicationFont(fontId);
    QFile::remove(path);
}

QCoro::Task<> FontService::registerScreenFaceOnce(int faceIndex, QString fontPath, QString family)
{
    const QString key = family + u'|' + fontPath + u'|' + QString::number(faceIndex);
    QHash<QString, QFuture<void>> &registrations = onceRegistrations();
    QFuture<void> registration;
    if (const auto it = registrations.constFind(key); it != registrations.constEnd()) {
        registration = *it;
    } else {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        registration = promise->future();
        registrations.insert(key, registration);
        // May finish at once (a missing file) and drop the entry again:
        // the future is held here, not through the table.
        registerOnce(promise, faceIndex, fontPath, family, key);
    }
    co_await futureFinished(&registration);
    // Raises the registration's failure.
    registration.waitForFinished();
}

void FontService::sweepScreenFaceFiles()
{
    const QString temp = FolderLocator::tempDir();
    if (temp.isEmpty() || !QFileInfo(temp).isDir())
        return;
    const QStringList own = screenFaceFolders().paths();
    const QFileInfoList entries = QDir(temp).entryInfoList({faceFolderPrefix + u'*'},
                                                           QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Links are never ours, and are not followed.
        if (entry.isSymLink())
            continue;
        QString folder = entry.absoluteFilePath();
        if (entry.isFile()) {
            // A lock whose folder is gone; one with its folder goes with it.
            if (!folder.endsWith(lockSuffix))
                continue;
            folder.chop(lockSuffix.size());
            if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
                continue;
        } else if (!entry.isDir()) {
            continue;
        }
        if (own.contains(folder))
            continue;
        FolderLock::removeUnlessHeld(folder);
    }
}

QString FontService::processAndSandboxFont(const QString &path, int faceIndex)
{
    // Read and check the face before touching the folder, so that an
    // unreadable font leaves the face prepared last in place.
    const OpenTypeFontFile file = inspectFontFileSync(path);
    const OpenTypeFontFace &face = file.faceAt(faceIndex);
    const QString folder = getSandboxFontsDirSync();
    // The other files go only once the new face is in place, so that a
    // failure leaves the folder as it was.
    const QString written = _writeStandaloneFace(folder, face);
    _clearSandboxDirectory(folder, written);
    return written;
}

QString FontService::extractBundledFont()
{
    const QString folder = getSandboxFontsDirSync();
    const OpenTypeFontFile file = OpenTypeFontFile::parse(_loadBundledFontBytes());
    const QString written = _writeStandaloneFace(folder, file.faceAt(0));
    _clearSandboxDirectory(folder, written);
    return written;
}

QString FontService::prepareFontForRenderingSync(int faceIndex, const std::optional<QString> &fontPath)
{
    if (fontPath)
        return processAndSandboxFont(*fontPath, faceIndex);
    return extractBundledFont();
}

// The coroutines do their reading, parsing and building on a worker, which
// makes a service of its own: the caller's may be gone when the work ends.
// Work and task are named: GCC 12 destroys temporaries of a co_await
// expression twice.
QCoro::Task<OpenTypeFontFace> FontService::loadSelectedFace(int faceIndex, std::optional<QString> fontPath)
{
    auto work = [faceIndex, fontPath] { return FontService().loadSelectedFaceSync(faceIndex, fontPath); };
    QCoro::Task<OpenTypeFontFace> task = onWorker(std::move(work));
    OpenTypeFontFace result = co_await std::move(task);
    co_return result;
}

QCoro::Task<QByteArray> FontService::loadStandaloneFaceBytes(int faceIndex, std::optional<QString> fontPath)
{
    auto work = [faceIndex, fontPath] { return FontService().loadStandaloneFaceBytesSync(faceIndex, fontPath); };
    QCoro::Task<QByteArray> task = onWorker(std::move(work));
    QByteArray result = co_await std::move(task);
    co_return result;
}

QCoro::Task<OpenTypeFontFile> FontService::inspectFontFile(QString path)
{
    auto work = [path] { return FontService().inspectFontFileSync(path); };
    QCoro::Task<OpenTypeFontFile> task = onWorker(std::move(work));
    OpenTypeFontFile result = co_await std::move(task);
    co_return result;
}

QCoro::Task<> FontService::prepareFontForRendering(int faceIndex, std::optional<QString> fontPath)
{
    auto work = [faceIndex, fontPath] { FontService().prepareFontForRenderingSync(faceIndex, fontPath); };
    QCoro::Task<> task = onWorker(std::move(work));
    co_await std::move(task);
}

QCoro::Task<QString> FontService::writeScreenFaceFile(int faceIndex, std::optional<QString> fontPath, QString family)
{
    auto work = [faceIndex, fontPath, family] { return FontService().writeScreenFaceFileSync(faceIndex, fontPath, family); };
    QCoro::Task<QString> task = onWorker(std::move(work), screenFaceWriter());
    QString result = co_await std::move(task);
    co_return result;
}

QCoro::Task<QString> FontService::getSandboxFontsDir()
{
    auto work = [] { return FontService().getSandboxFontsDirSync(); };
    QCoro::Task<QString> task = onWorker(std::move(work));
    QString result = co_await std::move(task);
    co_return result;
}
