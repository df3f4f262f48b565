#pragma once

#include "models/singer_avatar_asset.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

template <typename T>
class QPromise;
struct JoinedScan;

// Singer names that more than one file claims (ignoring letter case and outer
// blanks): the first file's name with every path, in scan order.
using SingerAvatarConflicts = QList<std::pair<QString, QStringList>>;

// One picture a singer in <documents>/corvane/singer_avatars: the file name
// without its extension is the singer's name. Owns the singer name rules and
// imports, renames and deletes pictures so that a failed import leaves the
// folder as it was. Emits changed() when a scan starts and when it ends;
// never after dispose().
class SingerAvatarLibraryService : public QObject {
    Q_OBJECT
public:
    // The file system calls, for tests; a throwing hook fails that call.
    enum class FileStep {
        Listing,        // the folder is listed by a scan
        ImportCopy,     // the source is copied to ".__avatar_import_<stamp><ext>"
        ImportBackup,   // the replaced picture moves to "<path>.__avatar_backup_<stamp>"
        ImportPlace,    // the copy takes the singer's name
        RenameAside,    // a rename to a name the platform calls equal goes through "<target>.__avatar_rename_<stamp>"
        RenameIntoPlace // the picture takes its new name
    };

    explicit SingerAvatarLibraryService(QObject *parent = nullptr);

    // The library folder, created with its parents when missing.
    QCoro::Task<QString> getLibraryDirectory();
    // Rescans the folder; a call during a scan joins it and shares its outcome.
    QCoro::Task<> refresh();
    bool isLoading() const { return _isLoading; }
    // Sorted by singer name in code-unit order.
    QList<SingerAvatarAsset> assets() const;
    SingerAvatarConflicts conflicts() const { return _conflictsByName; }
    // Singer name as on disk -> path; conflicting names are absent.
    QMap<QString, QString> assetPathsBySinger() const;
    std::optional<SingerAvatarAsset> findBySinger(const QString &name) const;
    bool containsSinger(const QString &name) const;

    // none, or the message of the first singer name rule the name breaks.
    static std::optional<QString> validateSingerName(const QString &name);
    // validateSingerName's message for a name beginning with ".".
    static QString leadingPeriodMessage();

    // Copies a PNG, JPEG or WebP image into the library under the trimmed
    // singer name, replacing the singer's picture only when replace is set.
    QCoro::Task<> importImage(QString sourcePath, QString singerName, bool replace);
    QCoro::Task<> renameSinger(SingerAvatarAsset asset, QString newName);
    QCoro::Task<> deleteAsset(SingerAvatarAsset asset);
    // No notification is sent afterwards.
    void dispose();

    static void setFileStepHookForTesting(std::function<void(FileStep)> hook);

signals:
    void changed();

private:
    friend struct JoinedScan;

    QCoro::Task<> _performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan);
    QCoro::Task<> _refreshAfterChange();
    void _notifyChanged();
    static QString _nameKey(const QString &name);
    const SingerAvatarAsset *_assetForKey(const QString &key) const;
    bool _conflictsWithKey(const QString &key) const;

    // Key -> asset, in the order the scan found the keys.
    QList<std::pair<QString, SingerAvatarAsset>> _assetsByKey;
    SingerAvatarConflicts _conflictsByName;
    std::optional<QString> _libraryDirectory;
    bool _isLoading = false;
    std::optional<QFuture<void>> _refreshFuture;
    bool _isDisposed = false;

    quint64 _scanSerial = 0;
    // Held by the workers while they move files, so that a scan's tidying
    // never runs in the middle of an import or a rename.
    std::shared_ptr<std::mutex> _fileWork = std::make_shared<std::mutex>();
};
