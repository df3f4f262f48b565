#pragma once

#include <QByteArray>
#include <QString>

class OpenTypeFontFace;
class QIODevice;

// A standalone one-face font that renderers find under a chosen family.
// Renderers match a face by its family name (name ID 1) or, for CFF faces,
// its PostScript name, not by its full name, so a face whose subtitle font
// name is its full name would not be found under that name. The returned
// font's name table carries `family` as family (ID 1) and full name (ID 4),
// drops the typographic family and subfamily (IDs 16, 17) and keeps every
// other record.
QByteArray buildStandaloneFontWithFamily(const OpenTypeFontFace &face, const QString &family);

// The same font written to `out` as it is made, never held whole. False when
// `out` refuses a write.
bool writeStandaloneFontWithFamily(const OpenTypeFontFace &face, const QString &family, QIODevice &out);

// The same rewrite on the bytes of a plain (non-collection) sfnt font.
// Fails with OpenTypeFontException when the bytes are not such a font.
QByteArray renameSfntFamily(const QByteArray &sfnt, const QString &family);
