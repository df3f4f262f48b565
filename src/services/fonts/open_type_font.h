#pragma once

#include "services/fonts/font_byte_reader.h"
#include "services/fonts/open_type_font_exception.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// Horizontal metrics of one glyph, in font units.
struct OpenTypeGlyphMetrics {
    double xMin = 0;
    double xMax = 0;
    double advanceWidth = 0;
    double leftSideBearing = 0;
    double rightSideBearing = 0;
    // True only when the glyph has an outline of positive width.
    bool hasOutline = false;
};

// The names under which a face is listed and written into subtitle styles.
struct OpenTypeFontFaceInfo {
    int index = 0;
    QString familyName;
    QString subfamilyName;
    QString fullName;

    // The name written into subtitle styles and used for the render font's file name.
    QString assFontName() const;
    // The name shown in lists.
    QString displayName() const;
};

namespace opentype_internal {
class CffFont;
class Cmap;
struct FaceCaches;
struct ParseBudget;
} // namespace opentype_internal

// One face of a font file. Parsing reads only the directory and the head,
// hhea, maxp and name tables; the character map, the CFF data and glyph
// metrics are read on first use and cached. A copy starts with empty caches,
// so copies may live on different threads; one face object must not.
class OpenTypeFontFace {
public:
    OpenTypeFontFace(const OpenTypeFontFace &other);
    OpenTypeFontFace &operator=(const OpenTypeFontFace &other);
    OpenTypeFontFace(OpenTypeFontFace &&other) noexcept;
    OpenTypeFontFace &operator=(OpenTypeFontFace &&other) noexcept;
    ~OpenTypeFontFace();

    int sfntOffset = 0;
    QString sfntVersion;
    OpenTypeFontFaceInfo info;
    int unitsPerEm = 0;
    int ascent = 0;
    int descent = 0;
    int numGlyphs = 0;
    int numberOfHMetrics = 0;

    // Metrics of the glyph the character map gives for a code point; an
    // unmapped code point gives glyph 0 (.notdef). The reference stays valid
    // as long as this face object.
    const OpenTypeGlyphMetrics &metricsForCodePoint(qint64 codePoint) const;
    const OpenTypeGlyphMetrics &metricsForGlyph(qint64 glyphId) const;

    // A complete font file that holds this face alone.
    QByteArray buildStandaloneFont() const;
    // The same font written to `out` table by table, never held whole (the
    // tables come from the file's bytes, which may be mapped). A table of
    // `replacements` (by its four-character tag) takes the place of the
    // face's own, or is added. False when `out` refuses a write; fails as
    // buildStandaloneFont does.
    bool writeStandaloneFont(QIODevice &out, const std::map<QByteArray, QByteArray> &replacements = {}) const;
    // The bytes of the face's table of that tag, or none.
    std::optional<QByteArray> tableBytes(const char *tag) const;
    // ".otf" for a face with PostScript outlines ("OTTO"), ".ttf" otherwise.
    QString standaloneExtension() const;

private:
    friend class OpenTypeFontFile;

    struct TableRecord {
        QString tag;
        std::uint32_t checksum = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    // Keyed by the tag's four bytes read as a big-endian number, so the map's
    // order is the byte order of the tags.
    using TableMap = std::map<std::uint32_t, TableRecord>;

    OpenTypeFontFace() = default;
    static OpenTypeFontFace _parse(const std::shared_ptr<const FontFileBytes> &bytes, const FontByteReader &data,
                                   int faceIndex, qint64 offset, opentype_internal::ParseBudget &budget);

    const TableRecord *_table(const char *tag) const;
    const TableRecord &_requiredTable(const char *tag) const;
    const opentype_internal::Cmap &_cmapTable() const;
    std::pair<int, int> _horizontalMetric(int glyph) const;
    std::optional<std::pair<double, double>> _glyphBounds(int glyph) const;
    std::optional<std::pair<double, double>> _trueTypeBounds(int glyph) const;

    std::shared_ptr<const FontFileBytes> _bytes;
    FontByteReader _data;
    std::shared_ptr<const TableMap> _tables;
    int _indexToLocFormat = 0;
    mutable std::unique_ptr<opentype_internal::FaceCaches> _caches;
};

// The faces of one font file: one for a single font, one per entry of a collection.
class OpenTypeFontFile {
public:
    // Parses every face of the file (eagerly, first to last); a failure in any face fails the file.
    static OpenTypeFontFile parse(const QByteArray &bytes);
    // The same on a shared buffer (a mapped file), which the faces keep alive instead of copying it.
    static OpenTypeFontFile parse(std::shared_ptr<const FontFileBytes> bytes);

    // A copy (sharing the bytes, with its own caches), so it may outlive the file object.
    OpenTypeFontFace faceAt(int index) const;

    QList<OpenTypeFontFace> faces;
};
