#pragma once

#include "services/fonts/font_byte_reader.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// The reader's view of a "CFF " or "CFF2" table: just enough to run glyph
// charstrings and measure their horizontal extent.
namespace opentype_internal {

using CffMatrix = std::array<double, 6>;
inline constexpr CffMatrix kDefaultCffMatrix{0.001, 0, 0, 0.001, 0, 0};

// A CFF INDEX. Object offsets are read from the file when an object is asked for.
struct CffIndex {
    qint64 count = 0;
    int offSize = 0;
    qint64 offsetsStart = 0; // file offset of offsets[0]
    qint64 dataStart = 0;    // an object offset of 1 points here
    qint64 nextOffset = 0;   // first byte after the INDEX

    static CffIndex parse(const FontByteReader &data, qint64 offset, bool isCff2 = false);
    // File offsets [start, end) of object i.
    std::pair<qint64, qint64> objectRange(const FontByteReader &data, qint64 i) const;
};

struct CffPrivateData {
    std::optional<CffIndex> localSubrs;
    int vsIndex = 0; // the Private DICT's vsindex (CFF2), the charstrings' default
};

// A number of a DICT or a charstring, and the offset after it.
struct CffNumber {
    double value;
    qint64 next;
};
CffNumber readCffNumber(const FontByteReader &data, qint64 offset, qint64 end, bool dictMode = false);

// A parsed DICT: operator (a two-byte operator 12 x is 1200 + x) to operands.
using CffDict = std::map<int, std::vector<double>>;

// One Font DICT index per glyph from an FDSelect, each clamped to the Font DICTs there are.
std::vector<std::uint16_t> readCffFdSelect(const FontByteReader &data, qint64 offset, qint64 glyphCount,
                                           qint64 fontDictCount, bool isCff2);

// Rounds half away from zero; none for a value that no integer index could hold.
std::optional<qint64> cffRound(double value);

class CffFont {
public:
    // Parses the table once per face; `table` is the table record's offset and length.
    static std::unique_ptr<CffFont> parse(std::shared_ptr<const FontFileBytes> bytes, const FontByteReader &data,
                                          bool isCff2, qint64 tableOffset, qint64 tableLength, int unitsPerEm);

    // The glyph's horizontal ink extent in font units, or none when it draws nothing
    // or its id is out of range.
    std::optional<std::pair<double, double>> boundsForGlyph(qint64 glyph);

    bool isCff2 = false;
    int unitsPerEm = 1000;
    CffIndex charStrings;
    CffIndex globalSubrs;
    std::shared_ptr<const CffPrivateData> topPrivate;
    std::vector<std::shared_ptr<const CffPrivateData>> fontDicts;
    std::optional<std::vector<std::uint16_t>> glyphFontDicts;
    CffMatrix topMatrix = kDefaultCffMatrix;
    std::vector<CffMatrix> fontMatrices;

    // Region count of a vsindex in the CFF2 variation store.
    int regionCount(qint64 vsIndex) const;

    // Exposed for tests of the DICT reader.
    CffDict parseDict(qint64 offset, qint64 length, bool isPrivate, int *vsIndexOut = nullptr);

private:
    CffFont(std::shared_ptr<const FontFileBytes> bytes, const FontByteReader &data)
        : _bytes(std::move(bytes)), _data(data)
    {
    }
    std::optional<qint64> dictInt(const CffDict &dict, int op) const;
    std::shared_ptr<const CffPrivateData> readPrivate(const std::vector<double> *operands);
    void spendDictBytes(qint64 length);
    std::optional<std::pair<qint64, qint64>> standardComponent(qint64 code);
    void readStandardGlyphs();

    std::shared_ptr<const FontFileBytes> _bytes; // keeps the bytes `_data` reads alive
    FontByteReader _data;
    qint64 _tableOffset = 0;
    std::optional<qint64> _varStoreOffset; // ItemVariationStore (after its length field)
    qint64 _dictBudget = 0;
    std::map<std::pair<qint64, qint64>, std::shared_ptr<const CffPrivateData>> _privateCache;
    std::map<qint64, CffIndex> _subrsCache;
    std::map<std::pair<qint64, qint64>, std::pair<std::shared_ptr<const CffPrivateData>, CffMatrix>> _fontDictCache;
    std::unordered_map<qint64, std::optional<std::pair<double, double>>> _boundsCache;
    // A name-keyed CFF font's charset (0 to 2: the predefined ones, else its
    // offset from the table), for the components of accented glyphs; none in
    // CFF2 and CID-keyed fonts, which have no glyph names.
    std::optional<qint64> _charset;
    // Glyph of each standard string id a Standard Encoding code can name (-1: none), read on first use.
    std::vector<qint64> _standardGlyphs;
};

// Creates an empty-private-data instance shared by every font without one.
std::shared_ptr<const CffPrivateData> emptyCffPrivateData();

} // namespace opentype_internal
