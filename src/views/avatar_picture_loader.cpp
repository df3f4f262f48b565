#include "views/avatar_picture_loader.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex hookMutex;
std::function<void(const QString &)> &decodeHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// The decoding's own few threads: each decode of a large picture holds the
// whole image for a moment, and the libraries' file work keeps the shared
// pool. Lives as long as the application.
QThreadPool *decodePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
    }
    return pool;
}

// Whether a picture decoded to fit a box fits this one as well: it fills
// the box's width or height and stays inside it.
bool fitsExactly(const QSize &picture, const QSize &box)
{
    return (picture.width() == box.width() || picture.height() == box.height()) && picture.width() <= box.width()
           && picture.height() <= box.height();
}

} // namespace

AvatarPictureLoader::AvatarPictureLoader(QObject *parent) : QObject(parent) {}

AvatarPictureLoader::~AvatarPictureLoader()
{
    // Decodes not yet started are dropped; running ones end on their worker
    // with no one to take the result.
    for (const Pending &pending : std::as_const(_pending))
        pending.watcher->future().cancel();
}

QString AvatarPictureLoader::cacheKey(const SingerAvatarAsset &asset)
{
    return asset.path() + u':' + QString::number(asset.lastModified());
}

void AvatarPictureLoader::setDecodeHookForTesting(std::function<void(const QString &path)> hook)
{
    std::lock_guard lock(hookMutex);
    decodeHook() = std::move(hook);
}

QImage AvatarPictureLoader::decode(const QString &path, const QSize &pixelBox)
{
    QImageReader reader(path);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty())
        reader.setScaledSize(full.scaled(pixelBox, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    // A format that does not tell its size beforehand is scaled afterwards.
    if (!image.isNull() && (image.width() > pixelBox.width() || image.height() > pixelBox.height()))
        image = image.scaled(pixelBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // In the screen's own format, so that making the pixmap on the interface
    // thread converts nothing.
    if (!image.isNull())
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    std::function<void(const QString &)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = decodeHook();
    }
    if (hook)
        hook(path);
    return image;
}

AvatarPictureLoader::Picture AvatarPictureLoader::picture(const SingerAvatarAsset &asset, const QSize &box, qreal devicePixelRatio)
{
    if (box.isEmpty())
        return {};
    const QSize pixelBox(int(std::lround(box.width() * devicePixelRatio)), int(std::lround(box.height() * devicePixelRatio)));
    const QString key = cacheKey(asset);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        if (fitsExactly(cached.size(), pixelBox) && cached.devicePixelRatio() == devicePixelRatio)
            return {cached, false, true};
        // Another box size: the picture at hand stands in meanwhile.
        _request(asset, key, pixelBox, devicePixelRatio);
        return {cached, false, false};
    }
    if (_broken.contains(key))
        return {QPixmap(), true, true};
    _request(asset, key, pixelBox, devicePixelRatio);
    const QPixmap *previous = _previous.object(asset.path());
    return {previous ? *previous : QPixmap(), false, false};
}

void AvatarPictureLoader::reload()
{
    ++_generation;
    _broken.clear();
}

void AvatarPictureLoader::_request(const SingerAvatarAsset &asset, const QString &key, const QSize &pixelBox, qreal devicePixelRatio)
{
    // One decode of a file version at a time: a box that changed meanwhile
    // asks again when the running one has arrived.
    const auto running = _pending.constFind(key);
    if (running != _pending.constEnd() && running->generation == _generation)
        return;
    auto *watcher = new QFutureWatcher<QImage>(this);
    const quint64 generation = _generation;
    const QString path = asset.path();
    _pending.insert(key, Pending{generation, watcher});
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, path, generation, devicePixelRatio] {
        watcher->deleteLater();
        const auto it = _pending.constFind(key);
        if (it != _pending.constEnd() && it->watcher == watcher)
            _pending.erase(it);
        if (watcher->future().isCanceled())
            return;
        const QImage image = watcher->future().result();
        // A decode begun before a reload may have read the file as it was:
        // it stands in until the next one, never as the file's picture.
        const bool current = generation == _generation;
        if (image.isNull()) {
            if (current)
                _broken.insert(key);
        } else {
            QPixmap pixmap = QPixmap::fromImage(image);
            pixmap.setDevicePixelRatio(devicePixelRatio);
            _previous.insert(path, new QPixmap(pixmap), std::max<qsizetype>(1, qsizetype(image.sizeInBytes() / 1024)));
            if (current)
                QPixmapCache::insert(key, pixmap);
        }
        emit ready(key);
    });
    watcher->setFuture(QtConcurrent::run(decodePool(), &AvatarPictureLoader::decode, path, pixelBox));
}
