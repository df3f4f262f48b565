#pragma once

#include "services/fonts/open_type_font.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// Connects font files to the font reader: loads the face subtitles use (the
// built-in font when no path is given), gives faces as standalone font bytes,
// inspects font files, and prepares the render-font folder from which
// external renderers take their font. Holds no state; make one per operation.
//
// The coroutines complete with their result or fail with: PlainError
// "フォントファイルが見つかりません：" + path for a missing file,
// OpenTypeFontException for an unreadable font or face index, file-system
// errors as FileSystemError. The Sync forms do the same work in place.
//
// Faces drawn on screen reach the toolkit as files, which it reads on demand
// (given bytes, it keeps them for the whole run). The files lie in a folder
// of this process under the temporary folder, removed when the process ends;
// sweepScreenFaceFiles removes the folders that ended instances left.
class FontService {
public:
    QCoro::Task<OpenTypeFontFace> loadSelectedFace(int faceIndex, std::optional<QString> fontPath);
    QCoro::Task<QByteArray> loadStandaloneFaceBytes(int faceIndex, std::optional<QString> fontPath);
    QCoro::Task<OpenTypeFontFile> inspectFontFile(QString path);
    // Completes when the render-font folder holds that face alone.
    QCoro::Task<> prepareFontForRendering(int faceIndex, std::optional<QString> fontPath);
    QCoro::Task<QString> getSandboxFontsDir();

    OpenTypeFontFace loadSelectedFaceSync(int faceIndex, const std::optional<QString> &fontPath);
    QByteArray loadStandaloneFaceBytesSync(int faceIndex, const std::optional<QString> &fontPath);
    OpenTypeFontFile inspectFontFileSync(const QString &path);
    // The path of the written font file.
    QString prepareFontForRenderingSync(int faceIndex, const std::optional<QString> &fontPath);
    QString getSandboxFontsDirSync();

    // The file name a face is stored under in the render-font folder.
    static QString renderFontFileName(const OpenTypeFontFace &face);

    // Writes the face, as a standalone font whose family is `family`, to a
    // new file in this process's face folder: the file's native path.
    QCoro::Task<QString> writeScreenFaceFile(int faceIndex, std::optional<QString> fontPath, QString family);
    QString writeScreenFaceFileSync(int faceIndex, const std::optional<QString> &fontPath, const QString &family);
    // Registers a written face file with the toolkit, on the GUI thread: its
    // font id. When the toolkit refuses it or finds another family there the
    // file is removed and PlainError raised.
    static int addScreenFace(const QString &path, const QString &family);
    // Unregisters a face added by addScreenFace and removes its file.
    static void removeScreenFace(int fontId, const QString &path);
    // Registers the face under `family` once per family, path and face index
    // for the process: later requests join the first; a failed one is tried
    // again by the next request.
    static QCoro::Task<> registerScreenFaceOnce(int faceIndex, QString fontPath, QString family);
    // Removes the face folders of instances that have ended (a crash or a
    // kill leaves them behind); the folders of running instances stay.
    static void sweepScreenFaceFiles();
    // This process's face folder under the current temporary folder, made
    // when missing.
    static QString screenFaceFolder();

private:
    // The file's bytes, memory-mapped where possible, shared by the faces read from them.
    std::shared_ptr<const FontFileBytes> _readFontFile(const QString &path);
    std::shared_ptr<const FontFileBytes> _loadBundledFontBytes();
    QString processAndSandboxFont(const QString &path, int faceIndex);
    QString extractBundledFont();
    // Deletes the folder's files, all but `keep` when given.
    void _clearSandboxDirectory(const QString &folder, const QString &keep = {});
    QString _writeStandaloneFace(const QString &folder, const OpenTypeFontFace &face);
};
