#pragma once

#include "services/fonts/open_type_font.h"

#include <QList>
#include <QString>

// One font file of the font library with the names of its faces, in the
// file's face order.
class FontLibraryAsset {
public:
    FontLibraryAsset() = default;
    FontLibraryAsset(QString fileName, QString path, qint64 lastModified, qint64 fileSize, QList<OpenTypeFontFaceInfo> faces)
        : _fileName(std::move(fileName)), _path(std::move(path)), _lastModified(lastModified), _fileSize(fileSize),
          _faces(std::move(faces))
    {
    }

    // The name as on disk.
    const QString &fileName() const { return _fileName; }
    // The full path as listed.
    const QString &path() const { return _path; }
    // Modification time in microseconds since the Unix epoch.
    qint64 lastModified() const { return _lastModified; }
    qint64 fileSize() const { return _fileSize; }
    const QList<OpenTypeFontFaceInfo> &faces() const { return _faces; }

    // The first face's display name, or the file name without faces.
    QString displayName() const { return _faces.isEmpty() ? _fileName : _faces.first().displayName(); }

private:
    QString _fileName;
    QString _path;
    qint64 _lastModified = 0;
    qint64 _fileSize = 0;
    QList<OpenTypeFontFaceInfo> _faces;
};
