#pragma once

#include "models/singer_avatar_asset.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>

template <typename T>
class QFutureWatcher;
class QImage;

// The avatar tiles' pictures, decoded on a worker at the size of the tile's
// box (QImageReader with setScaledSize) and kept in the toolkit's image cache
// under the file version's key, path ":" lastModified. A tile asks for its
// picture when it paints; until the picture is decoded it gets the one shown
// before for that path, or none. ready(key) tells when a picture arrived.
// A cached picture is the file's own for a box when it fills the box's width
// or height and fits in it.
class AvatarPictureLoader : public QObject {
    Q_OBJECT
public:
    struct Picture {
        QPixmap pixmap;       // what to draw (possibly the previous picture), or null
        bool broken = false;  // the file cannot be shown
        bool current = false; // the file's own picture at this box size
    };

    explicit AvatarPictureLoader(QObject *parent = nullptr);
    ~AvatarPictureLoader() override;

    static QString cacheKey(const SingerAvatarAsset &asset);

    // Never decodes here; starts the decoding the box needs.
    Picture picture(const SingerAvatarAsset &asset, const QSize &box, qreal devicePixelRatio);
    // After the toolkit's image cache was cleared: every picture is read
    // again from its file, the ones shown staying until their new ones arrive.
    void reload();
    // Decodes under way.
    int pending() const { return int(_pending.size()); }

    // Decodes the file to fit the box (contain, in device pixels); a null
    // image when it cannot be read. Runs on a worker.
    static QImage decode(const QString &path, const QSize &pixelBox);

    // Runs on the worker after each decode, before its picture goes back; for tests.
    static void setDecodeHookForTesting(std::function<void(const QString &path)> hook);

signals:
    void ready(const QString &key);

private:
    struct Pending {
        quint64 generation = 0;
        QFutureWatcher<QImage> *watcher = nullptr;
    };

    void _request(const SingerAvatarAsset &asset, const QString &key, const QSize &pixelBox, qreal devicePixelRatio);

    quint64 _generation = 0;
    QHash<QString, Pending> _pending;
    QSet<QString> _broken;
    // Per path, the last picture decoded: shown while a newer one is decoded.
    // Bounded (cost in KiB): only the tiles in view need theirs.
    QCache<QString, QPixmap> _previous{32 * 1024};
};
