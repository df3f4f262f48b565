#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A copy of a single-face OpenType/TrueType font whose naming table calls it
// `family` (family, subfamily "Regular", unique, full and PostScript names),
// so that the toolkit's font loader registers it under that family instead
// of the face's own. None for bytes that are not a single sfnt face.
std::optional<QByteArray> fontWithFamilyName(const QByteArray &font, const QString &family);
