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
