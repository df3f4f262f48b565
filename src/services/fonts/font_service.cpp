#include "services/fonts/font_service.h"

#include "services/folder_locator.h"
#include "services/fonts/open_type_family_name.h"
#include "services/service_errors.h"
#include "services/windows_file_name.h"
#include "services/worker_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char *const builtInFontResource = ":/assets/fonts/KosugiMaru-Regular.ttf";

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

QCoro::Task<QString> FontService::getSandboxFontsDir()
{
    auto work = [] { return FontService().getSandboxFontsDirSync(); };
    QCoro::Task<QString> task = onWorker(std::move(work));
    QString result = co_await std::move(task);
    co_return result;
}
