#pragma once

#include "models/font_library_asset.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QPromise;
struct JoinedScan;

// The font files the user added: the plain .ttf, .otf and .ttc files of
// <documents>/corvane/fonts, scanned into assets with the names of every
// face. Files that cannot be read are kept apart with their error text.
// Emits changed() when a scan starts and when it ends; never after dispose().
class FontLibraryService : public QObject {
    Q_OBJECT
public:
    // Points between the steps of an import's file work, for tests.
    enum class ImportStep {
        Copied,   // the source is copied to "<target>.importing"
        Replaced, // the copy was renamed over the target
    };

    explicit FontLibraryService(QObject *parent = nullptr);
    // Unregisters the preview faces and removes their files.
    ~FontLibraryService() override;

    // Completes when a scan has ended; joins the scan that is running.
    QCoro::Task<> refresh();
    // Sorted by display name in lower case, then by file name.
    QList<FontLibraryAsset> assets() const;
    // File name as on disk -> the text of the error reading it raised.
    QMap<QString, QString> invalidFiles() const { return _invalidFiles; }
    bool isLoading() const { return _isLoading; }
    bool containsPath(const QString &path) const;
    // Whether the name, ignoring letter case, is a library file's.
    bool containsFileName(const QString &fileName) const;
    // Copies a font file into the library (replacing one of the same name,
    // ignoring letter case, only when overwrite is on), rescans and gives
    // the file's asset.
    QCoro::Task<FontLibraryAsset> importFont(bool overwrite, QString sourcePath);
    // Deletes the asset's file when it still exists, then rescans.
    QCoro::Task<> deleteAsset(FontLibraryAsset asset);
    // The library folder, created when missing.
    QCoro::Task<QString> getLibraryDirectory();
    // The family under which that face of the file is drawn on screen. One
    // registration per file version and face for the service's life; a
    // failed one is not retried.
    QCoro::Task<QString> loadPreviewFontFamily(FontLibraryAsset asset, int faceIndex);
    // No notification is sent afterwards.
    void dispose();

    // The family a face of a file version is registered under.
    static QString previewFamilyName(const FontLibraryAsset &asset, int faceIndex);

    // Runs on the worker at each step of an import; a throwing hook
    // interrupts it there.
    static void setImportHookForTesting(std::function<void(ImportStep)> hook);

signals:
    void changed();

private:
    friend struct JoinedScan;

    // A scanned file as it was when read, so an unchanged file is not parsed again.
    struct ScannedFile {
        qint64 size = 0;
        qint64 lastModified = 0;
        std::optional<FontLibraryAsset> asset;
        QString errorText;
    };

    QCoro::Task<> _performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan);
    QCoro::Task<> _rescanAfterChange();
    void _notifyChanged();
    static QString _fileNameKey(const QString &fileName);
    std::optional<FontLibraryAsset> _findFileByName(const QString &fileName) const;
    QFuture<QString> _loadPreviewFontFamily(const QString &path, int faceIndex, const QString &previewKey);

    // The preview faces registered so far, shared with the registrations
    // still running, which may end after the service.
    struct ScreenFaces;
    static QCoro::Task<> _registerPreviewFace(std::shared_ptr<QPromise<QString>> promise, std::shared_ptr<ScreenFaces> faces,
                                              QString path, int faceIndex, QString family);

    QMap<QString, FontLibraryAsset> _assetsByFileName;
    QMap<QString, QString> _invalidFiles;
    QMap<QString, QFuture<QString>> _previewFontLoads;
    std::optional<QFuture<void>> _refreshFuture;
    std::optional<QString> _libraryDirectory;
    bool _isLoading = false;
    bool _isDisposed = false;

    std::shared_ptr<ScreenFaces> _screenFaces;
    QMap<QString, ScannedFile> _scannedFiles;
    quint64 _scanSerial = 0;
};
