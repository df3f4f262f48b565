/*
 * Gives tests the paths of installed system fonts and loads a face from them by reading the whole
 * file into memory and parsing it.
 */
#pragma once

#include "services/fonts/open_type_font.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Fonts from Debian packages (fonts-dejavu-core, fonts-noto-cjk) for the
// exporter's tests.
namespace AssTestFonts {

inline QString dejaVuSans() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }
inline QString notoSansCjkRegular() { return QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"); }
inline QString notoSansCjkBold() { return QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"); }

// A file that cannot be opened yields an empty array, just as an empty file does.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The index selects a face inside a .ttc collection.
inline OpenTypeFontFace loadFace(const QString &path, int index = 0)
{
    return OpenTypeFontFile::parse(readAll(path)).faceAt(index);
}

} // namespace AssTestFonts
