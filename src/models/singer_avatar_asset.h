#pragma once

#include <QString>
#include <QtGlobal>

// One singer's picture in the avatar library, as the last scan found it.
class SingerAvatarAsset {
public:
    SingerAvatarAsset() = default;
    SingerAvatarAsset(QString singerName, QString path, QString extension, qint64 lastModified)
        : _singerName(std::move(singerName)), _path(std::move(path)), _extension(std::move(extension)), _lastModified(lastModified)
    {
    }

    // The file name without its extension, exactly as on disk.
    const QString &singerName() const { return _singerName; }
    // The full path as the folder listing gave it.
    const QString &path() const { return _path; }
    // Lower case with its dot: ".png", ".jpg", ".jpeg" or ".webp".
    const QString &extension() const { return _extension; }
    // Modification time in microseconds since the Unix epoch.
    qint64 lastModified() const { return _lastModified; }

    bool operator==(const SingerAvatarAsset &other) const = default;

private:
    QString _singerName;
    QString _path;
    QString _extension;
    qint64 _lastModified = 0;
};
