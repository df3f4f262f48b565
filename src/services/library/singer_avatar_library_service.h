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
#include <optional>
#include <utility>
#include <vector>

template <typename T>
class QPromise;

// One picture a singer in <documents>/corvane/singer_avatars, named after
// the singer. Names that differ only in letter case are one singer; a name
// that two files claim is a conflict and no asset. Emits changed() when a
// scan starts and when it ends; never after dispose().
class SingerAvatarLibraryService : public QObject {
    Q_OBJECT
public:
    // The file steps of an import and a rename, for tests.
    enum class FileStep {
        ImportCopy,           // the source to the temporary copy
        ImportBackup,         // the replaced image to its backup name
        ImportPlace,          // the temporary copy to the singer's name
        RenameToIntermediate, // the first of a two-step rename
        RenameToTarget,       // the rename (or its second step)
    };

    explicit SingerAvatarLibraryService(QObject *parent = nullptr);

    QCoro::Task<QString> getLibraryDirectory();
    // Completes when a scan has ended; joins the scan that is running.
    QCoro::Task<> refresh();
    bool isLoading() const { return _isLoading; }
    // Sorted by singer name in code-unit order.
    QList<SingerAvatarAsset> assets() const;
    // Singer name -> the paths claiming it, sorted.
    std::vector<std::pair<QString, QStringList>> conflicts() const { return _conflictsByName; }
    QMap<QString, QString> assetPathsBySinger() const;
    std::optional<SingerAvatarAsset> findBySinger(const QString &name) const;
    bool containsSinger(const QString &name) const;

    // none, or the message of the first rule the name breaks.
    static std::optional<QString> validateSingerName(const QString &name);

    QCoro::Task<> importImage(QString sourcePath, QString singerName, bool replace);
    QCoro::Task<> renameSinger(SingerAvatarAsset asset, QString newName);
    QCoro::Task<> deleteAsset(SingerAvatarAsset asset);
    void dispose();

    // Runs before each file step; a throwing hook makes that step fail.
    static void setFileStepHookForTesting(std::function<void(FileStep)> hook);

signals:
    void changed();

private:
    QCoro::Task<> _performRefresh(std::shared_ptr<QPromise<void>> completion, quint64 scan);
    void _notifyChanged();
    static QString _nameKey(const QString &name);
    bool _conflictHasKey(const QString &key) const;

    std::vector<std::pair<QString, SingerAvatarAsset>> _assetsByKey;
    std::vector<std::pair<QString, QStringList>> _conflictsByName;
    std::optional<QString> _libraryDirectory;
    bool _isLoading = false;
    std::optional<QFuture<void>> _refreshFuture;
    bool _isDisposed = false;
    quint64 _scanSerial = 0;
};
