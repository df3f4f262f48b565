/*
 * Reads OpenType fonts and collections, measures glyphs, and writes a face out as a font of its
 * own. OpenTypeFontFile::parse builds one face per directory entry over shared file bytes, with a
 * common ParseBudget that limits repeated work. A face checks its directory, basic metrics and
 * names while it is parsed; character map, CFF outlines and glyph metrics are read at first use
 * and kept in FaceCaches. A code point goes through the Cmap to a glyph id, then through hmtx and
 * the outline bounds to its metrics. The two standalone writers lay out the same tables, one into
 * memory and one into a device, and differ in allowing replaced tables.
 */
#include "services/fonts/open_type_font.h"

#include "services/fonts/cff_font.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <vector>

using opentype_internal::CffFont;

namespace opentype_internal {

// A character map: code point to glyph id (0 when not mapped).
class Cmap {
public:
    virtual ~Cmap() = default;
    virtual qint64 glyphFor(qint64 codePoint) const = 0;
};

// Work shared by all faces of one file. Sound collections keep each face's
// directory in bytes of their own and give their name tables bytes of their
// own or share one table exactly; a shared table is read once, so the name
// records read in all are bounded by the file's size. Overlapping directories
// that would multiply the work are refused, the records of overlapping name
// tables beyond the budget skipped.
struct ParseBudget {
    // Directory entries that may still be read; _parse refuses the file once this falls below
    // zero.
    qint64 directoryRecords = 0;
    // Name records that may still be read; when they run out readNames stops quietly, and the face
    // makes do with the names found so far.
    qint64 nameRecords = 0;
    // Family, subfamily and full name chosen from the name table at an offset.
    std::unordered_map<qint64, std::array<QString, 3>> namesAt;
};

// Holds what a face has worked out so far. Const methods fill it without a lock, so a face serves
// one thread at a time; a copy of the face has caches of its own.
struct FaceCaches {
    std::unique_ptr<Cmap> cmap;
    std::unique_ptr<CffFont> cff;
    std::unordered_map<int, OpenTypeGlyphMetrics> glyphCache;
};

} // namespace opentype_internal

using opentype_internal::Cmap;
using opentype_internal::FaceCaches;
using opentype_internal::ParseBudget;

namespace {

// Packs the four characters as the file stores them, first one highest, so "head" gives 0x68656164
// and numeric order is the byte order of the tags.
constexpr std::uint32_t tagValue(const char *tag)
{
    return (std::uint32_t(std::uint8_t(tag[0])) << 24) | (std::uint32_t(std::uint8_t(tag[1])) << 16)
        | (std::uint32_t(std::uint8_t(tag[2])) << 8) | std::uint32_t(std::uint8_t(tag[3]));
}

QString msg(const char *utf8) { return QString::fromUtf8(utf8); }

// The Unicode White_Space set plus U+FEFF.
bool isTrimmedSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Text made of nothing but such characters comes back empty, which readNames takes as no name.
QString trimSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

struct NameRecord {
    int platform;
    int language;
    int nameId;
    QString value;
};

bool isUsedNameId(int id) { return id == 1 || id == 2 || id == 4 || id == 16 || id == 17; }

// Only the name IDs the reader uses are decoded, so a table of many long
// records costs no more than its record list.
std::vector<NameRecord> readNames(const FontByteReader &data, const std::uint32_t *tableOffset, std::uint32_t tableLength,
                                  ParseBudget &budget)
{
    // An absent table, passed as a null offset, or one too short for its header gives no records
    // and no error; _parse then falls back to default names.
    std::vector<NameRecord> records;
    if (!tableOffset || tableLength < 6)
        return records;
    const qint64 table = *tableOffset;
    const int count = data.u16(table + 2);
    const int stringOffset = data.u16(table + 4);
    // The record list as a whole must lie in the file, else the font is refused; a single bad
    // string further down is just skipped.
    data.require(table + 6, qint64(count) * 12, msg("name テーブルのレコードが不正です。"));
    for (int i = 0; i < count && budget.nameRecords-- > 0; ++i) {
        const qint64 rec = table + 6 + qint64(i) * 12;
        const int platform = data.u16(rec);
        const int language = data.u16(rec + 4);
        const int nameId = data.u16(rec + 6);
        const int length = data.u16(rec + 8);
        const int offset = data.u16(rec + 10);
        if (!isUsedNameId(nameId) || (platform != 0 && platform != 1 && platform != 3))
            continue;
        // A string's place is the table start plus the storage offset plus its own offset. With 42
        // and 10 in a table at 1000 it starts at 1052.
        const qint64 start = table + stringOffset + offset;
        if (!data.contains(start, length))
            continue;
        QString text;
        // Platform 1 strings are taken one byte per character, each byte becoming the code point
        // of the same value; the other platforms hold big-endian UTF-16.
        if (platform == 1) {
            text.reserve(length);
            for (int k = 0; k < length; ++k)
                text.append(QChar(char16_t(data.u8(start + k))));
        } else {
            // UTF-16 needs whole pairs of bytes, and an odd length would make the last read run
            // one byte past the checked string.
            if (length % 2 != 0)
                continue;
            text.reserve(length / 2);
            for (int k = 0; k < length; k += 2)
                text.append(QChar(char16_t(data.u16(start + k))));
        }
        // NULs go first, since one at the end would shield the spaces before it from the trim.
        text.remove(QChar(u'\0'));
        text = trimSpace(text);
        if (text.isEmpty())
            continue;
        records.push_back({platform, language, nameId, text});
    }
    return records;
}

// Lower is better: Windows US English (language 1033), then the Unicode platform, Windows in other
// languages, Macintosh English, and whatever is left.
int nameScore(const NameRecord &r)
{
    if (r.platform == 3 && r.language == 1033)
        return 0;
    if (r.platform == 0)
        return 1;
    if (r.platform == 3)
        return 2;
    if (r.platform == 1 && r.language == 0)
        return 3;
    return 4;
}

std::optional<QString> pickName(const std::vector<NameRecord> &records, int nameId)
{
    const NameRecord *best = nullptr;
    for (const NameRecord &r : records) {
        if (r.nameId != nameId)
            continue;
        // The strict comparison lets the earlier record win a tie, so the choice depends on
        // nothing but the file.
        if (!best || nameScore(r) < nameScore(*best))
            best = &r;
    }
    if (!best)
        return std::nullopt;
    return best->value;
}

// The sum of the big-endian 32-bit words, the last one padded with zeros.
std::uint32_t fontChecksum(std::span<const std::uint8_t> bytes)
{
    // Unsigned arithmetic wraps at 32 bits, which the format's checksum relies on.
    std::uint32_t sum = 0;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) | (std::uint32_t(bytes[i + 2]) << 8) | bytes[i + 3];
    if (i < n) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < n ? bytes[i + k] : 0u);
        sum += word;
    }
    return sum;
}

std::uint32_t fontChecksum(const QByteArray &bytes)
{
    return fontChecksum(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())));
}

// Writes into bytes that already exist; unlike an appending writer it needs the array to be at its
// final size.
void putU16(QByteArray &out, qint64 at, std::uint32_t v)
{
    out[at] = char((v >> 8) & 0xFF);
    out[at + 1] = char(v & 0xFF);
}

// The table directory's first 12 bytes: the version, the table count and
// the binary-search fields derived from it.
void putDirectoryHead(QByteArray &out, std::span<const std::uint8_t> version, qint64 tableCount)
{
    // The version is copied from the source directory, so the new file keeps its outline flavour,
    // such as OTTO.
    std::copy(version.begin(), version.end(), out.begin());
    qint64 power = 1;
    int log2 = 0;
    // Ends with the largest power of two not above the count. For 12 tables power is 8 and log2 is
    // 3, giving a searchRange of 128 and a last field of 192 - 128 = 64.
    while (power * 2 <= tableCount) {
        power *= 2;
        ++log2;
    }
    const qint64 searchRange = 16 * power;
    putU16(out, 4, std::uint32_t(tableCount));
    putU16(out, 6, std::uint32_t(searchRange));
    putU16(out, 8, std::uint32_t(log2));
    putU16(out, 10, std::uint32_t(16 * tableCount - searchRange));
}

void putU32(QByteArray &out, qint64 at, std::uint32_t v)
{
    out[at] = char((v >> 24) & 0xFF);
    out[at + 1] = char((v >> 16) & 0xFF);
    out[at + 2] = char((v >> 8) & 0xFF);
    out[at + 3] = char(v & 0xFF);
}

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays.
qint64 align4(qint64 v) { return (v + 3) & ~qint64(3); }

// ---- character maps ----

class CmapFormat0 final : public Cmap {
public:
    explicit CmapFormat0(std::array<std::uint8_t, 256> glyphs) : _glyphs(glyphs) {}
    qint64 glyphFor(qint64 cp) const override { return cp >= 0 && cp <= 255 ? _glyphs[std::size_t(cp)] : 0; }

private:
    std::array<std::uint8_t, 256> _glyphs;
};

// Segments of 16-bit codes, searched in place. The four parallel arrays are ordered by end code,
// and the search depends on that order.
class CmapFormat4 final : public Cmap {
public:
    CmapFormat4(const FontByteReader &data, qint64 s) : _data(data)
    {
        _segmentCount = data.u16(s + 6) / 2;
        _endCodes = s + 14;
        // Two reserved bytes lie between the end codes and the start codes, hence 16 here against
        // 14 above. With 3 segments the start codes begin at s + 22.
        _startCodes = s + 16 + 2 * qint64(_segmentCount);
        _idDeltas = s + 16 + 4 * qint64(_segmentCount);
        _idRangeOffsets = s + 16 + 6 * qint64(_segmentCount);
    }
    qint64 glyphFor(qint64 cp) const override
    {
        // The format holds 16-bit codes, so anything beyond U+FFFF is unmapped here and needs one
        // of the group formats.
        if (cp < 0 || cp > 0xFFFF)
            return 0;
        qint64 low = 0;
        qint64 high = qint64(_segmentCount) - 1;
        while (low <= high) {
            const qint64 mid = (low + high) / 2;
            const int end = _data.u16(_endCodes + 2 * mid);
            if (end < cp) {
                low = mid + 1;
                continue;
            }
            const int start = _data.u16(_startCodes + 2 * mid);
            // The code is at or below this segment's end but before its start. It may still belong
            // to an earlier segment; if none fits, it lies in a gap and ends as 0.
            if (start > cp) {
                high = mid - 1;
                continue;
            }
            const int delta = _data.u16(_idDeltas + 2 * mid);
            const qint64 rangeOffsetAt = _idRangeOffsets + 2 * mid;
            const int rangeOffset = _data.u16(rangeOffsetAt);
            // The delta is a signed value read as unsigned, and the modulo undoes that: 65507
            // stands for -29, so code 65 gives (65507 + 65) % 65536 = 36.
            if (rangeOffset == 0)
                return (delta + cp) % 65536;
            // The range offset counts from its own position in the file, not from the start of the
            // subtable, so rangeOffsetAt must be part of the sum.
            const qint64 at = rangeOffsetAt + rangeOffset + 2 * (cp - start);
            if (!_data.contains(at, 2))
                return 0;
            const int g = _data.u16(at);
            // A stored 0 means no glyph and must stay 0; adding the delta would turn it into some
            // other glyph.
            return g == 0 ? 0 : (delta + g) % 65536;
        }
        return 0;
    }

private:
    FontByteReader _data;
    int _segmentCount = 0;
    qint64 _endCodes = 0, _startCodes = 0, _idDeltas = 0, _idRangeOffsets = 0;
};

// One dense run of codes: with firstCode 32 and count 95 it covers 32 to 126, and other codes give
// 0.
class CmapFormat6 final : public Cmap {
public:
    CmapFormat6(const FontByteReader &data, int firstCode, int count, qint64 glyphOffset)
        : _data(data), _firstCode(firstCode), _count(count), _glyphOffset(glyphOffset)
    {
    }
    qint64 glyphFor(qint64 cp) const override
    {
        const qint64 index = cp - _firstCode;
        if (index < 0 || index >= _count)
            return 0;
        return _data.u16(_glyphOffset + 2 * index);
    }

private:
    FontByteReader _data;
    int _firstCode;
    int _count;
    qint64 _glyphOffset;
};

// Formats 12 and 13; the groups are read in place.
class CmapGroups final : public Cmap {
public:
    CmapGroups(const FontByteReader &data, qint64 groups, qint64 count, bool constantGlyph)
        : _data(data), _groups(groups), _count(count), _constantGlyph(constantGlyph)
    {
    }
    qint64 glyphFor(qint64 cp) const override
    {
        qint64 low = 0;
        qint64 high = _count - 1;
        while (low <= high) {
            const qint64 mid = (low + high) / 2;
            const qint64 g = _groups + 12 * mid;
            const qint64 start = _data.u32(g);
            if (cp < start) {
                high = mid - 1;
            } else if (cp <= qint64(_data.u32(g + 4))) {
                const qint64 startGlyph = _data.u32(g + 8);
                // Format 12 counts upward through the group, format 13 gives one glyph to all of
                // it. For a group from 0x4E00 with glyph 100, code 0x4E05 gives 105 or 100.
                return _constantGlyph ? startGlyph : startGlyph + (cp - start);
            } else {
                low = mid + 1;
            }
        }
        return 0;
    }

private:
    FontByteReader _data;
    qint64 _groups;
    qint64 _count;
    bool _constantGlyph;
};

// Lower is better and -1 means unusable. Full-range format 12 maps come before the 16-bit format 4
// ones, and formats 13, 6 and 0 serve as fallbacks whatever their platform. Format 4 on platform 3
// with an encoding other than 1 is passed over.
int cmapRank(int format, int platform, int encoding)
{
    if (format == 12 && platform == 3 && encoding == 10)
        return 0;
    if (format == 12 && platform == 0)
        return 1;
    if (format == 4 && platform == 3 && encoding == 1)
        return 2;
    if (format == 4 && platform == 0)
        return 3;
    if (format == 13)
        return 4;
    if (format == 6 || format == 0)
        return 5;
    return -1;
}

std::unique_ptr<Cmap> parseCmap(const FontByteReader &data, const std::uint32_t *tableOffset, std::uint32_t tableLength)
{
    if (!tableOffset || tableLength < 4)
        throw OpenTypeFontException(msg("フォントに cmap テーブルがありません。"));
    const qint64 cmap = *tableOffset;
    const int numTables = data.u16(cmap + 2);
    data.require(cmap + 4, qint64(numTables) * 8, msg("cmap の一覧が不正です。"));
    int bestRank = -1;
    qint64 bestStart = 0;
    int bestFormat = 0;
    for (int i = 0; i < numTables; ++i) {
        const qint64 rec = cmap + 4 + qint64(i) * 8;
        const int platform = data.u16(rec);
        const int encoding = data.u16(rec + 2);
        const qint64 start = cmap + qint64(data.u32(rec + 4));
        // A subtable whose format field lies outside the file is skipped, so that another entry
        // can still serve.
        if (!data.contains(start, 2))
            continue;
        const int format = data.u16(start);
        const int rank = cmapRank(format, platform, encoding);
        if (rank < 0)
            continue;
        // On equal rank the entry listed first stays.
        if (bestRank < 0 || rank < bestRank) {
            bestRank = rank;
            bestStart = start;
            bestFormat = format;
        }
    }
    if (bestRank < 0)
        throw OpenTypeFontException(msg("対応する Unicode cmap がありません。"));
    const qint64 s = bestStart;
    // Only the chosen subtable is checked in detail. If it is damaged the call fails, and no
    // lower-ranked one is tried.
    switch (bestFormat) {
    case 0: {
        // The format has a fixed size: 6 header bytes and 256 one-byte glyph ids make 262.
        data.require(s, 262, msg("cmap format 0 が不正です。"));
        std::array<std::uint8_t, 256> glyphs{};
        for (int i = 0; i < 256; ++i)
            glyphs[std::size_t(i)] = data.u8(s + 6 + i);
        return std::make_unique<CmapFormat0>(glyphs);
    }
    case 4:
        data.require(s, 16, msg("cmap format 4 が不正です。"));
        data.require(s, data.u16(s + 2), msg("cmap format 4 が範囲外です。"));
        return std::make_unique<CmapFormat4>(data, s);
    case 6: {
        data.require(s, 10, msg("cmap format 6 が不正です。"));
        const int firstCode = data.u16(s + 6);
        const int count = data.u16(s + 8);
        data.require(s + 10, qint64(count) * 2, msg("cmap format 6 が範囲外です。"));
        return std::make_unique<CmapFormat6>(data, firstCode, count, s + 10);
    }
    default: {
        data.require(s, 16, msg("cmap format 12/13 が不正です。"));
        const qint64 numGroups = data.u32(s + 12);
        // The count is 32-bit but held in 64 bits, so numGroups * 12 cannot overflow before it is
        // compared with the file.
        data.require(s + 16, numGroups * 12, msg("cmap のグループが範囲外です。"));
        return std::make_unique<CmapGroups>(data, s + 16, numGroups, bestFormat == 13);
    }
    }
}

} // namespace

// ---- names ----

QString OpenTypeFontFaceInfo::assFontName() const
{
    // For the plain style the family name alone is enough; for others the full name carries the
    // style. Family "Foo" with "Bold" gives "Foo Bold", while "Foo" with "Regular" gives "Foo".
    // The comparison ignores case.
    const QString lower = subfamilyName.toLower();
    if (lower == u"regular" || lower == u"normal" || lower == u"roman")
        return familyName;
    return fullName.isEmpty() ? familyName : fullName;
}

QString OpenTypeFontFaceInfo::displayName() const
{
    if (!fullName.isEmpty())
        return fullName;
    // Reached when there is no full name: the subfamily is added unless it is exactly "Regular",
    // so a family "Foo" with "Italic" reads "Foo Italic".
    if (!subfamilyName.isEmpty() && subfamilyName != u"Regular")
        return familyName + u' ' + subfamilyName;
    return familyName;
}

// ---- face ----

OpenTypeFontFace::OpenTypeFontFace(const OpenTypeFontFace &other)
    : sfntOffset(other.sfntOffset), sfntVersion(other.sfntVersion), info(other.info), unitsPerEm(other.unitsPerEm),
      ascent(other.ascent), descent(other.descent), numGlyphs(other.numGlyphs), numberOfHMetrics(other.numberOfHMetrics),
      _bytes(other._bytes), _data(other._data), _tables(other._tables), _indexToLocFormat(other._indexToLocFormat),
      _caches(std::make_unique<FaceCaches>())
{
}

// The copy is made in full before this face is touched, so an exception while copying leaves it as
// it was. The move then takes over the new, empty caches.
OpenTypeFontFace &OpenTypeFontFace::operator=(const OpenTypeFontFace &other)
{
    if (this != &other) {
        OpenTypeFontFace copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Defaulted here because destroying or replacing the unique_ptr needs FaceCaches as a complete
// type. A moved-from face has lost its caches and can measure nothing until it is assigned again.
OpenTypeFontFace::OpenTypeFontFace(OpenTypeFontFace &&other) noexcept = default;
OpenTypeFontFace &OpenTypeFontFace::operator=(OpenTypeFontFace &&other) noexcept = default;
OpenTypeFontFace::~OpenTypeFontFace() = default;

// Builds one face from the directory at offset. It throws for damaged structure or metrics but
// never for names, apart from a name record list that runs out of the file. Outlines and cmap are
// not examined, so a face can load and still fail when it is first measured.
OpenTypeFontFace OpenTypeFontFace::_parse(const std::shared_ptr<const FontFileBytes> &bytes, const FontByteReader &data,
                                          int faceIndex, qint64 offset, ParseBudget &budget)
{
    data.require(offset, 12, msg("フォントフェイスのテーブル一覧が不正です。"));
    const std::uint32_t version = data.u32(offset);
    if (version != tagValue("OTTO") && version != tagValue("true") && version != tagValue("typ1") && version != 0x00010000u)
        throw OpenTypeFontException(msg("対応していないフォント形式です：") + data.tag(offset));
    const int numTables = data.u16(offset + 4);
    data.require(offset + 12, qint64(numTables) * 16, msg("フォントテーブル一覧が不正です。"));
    // Charged before the entries are read, so a collection with many overlapping directories is
    // stopped before their cost adds up.
    budget.directoryRecords -= numTables;
    if (budget.directoryRecords < 0)
        throw OpenTypeFontException(msg("フォントフェイスのテーブル一覧が重なり合っていて読み込めません。"));
    auto tables = std::make_shared<TableMap>();
    for (int i = 0; i < numTables; ++i) {
        const qint64 rec = offset + 12 + qint64(i) * 16;
        TableRecord record{data.tag(rec), data.u32(rec + 4), data.u32(rec + 8), data.u32(rec + 12)};
        // With each table inside the file from here on, later code can slice a record's range
        // without checking it again. The sum is made in 64 bits so that it cannot wrap.
        if (qint64(record.offset) + qint64(record.length) > data.size())
            throw OpenTypeFontException(msg("フォントテーブル ") + record.tag + msg(" がファイル範囲外です。"));
        (*tables)[data.u32(rec)] = record;
    }

    OpenTypeFontFace face;
    face._bytes = bytes;
    face._data = data;
    face._tables = tables;
    face._caches = std::make_unique<FaceCaches>();
    face.sfntOffset = int(offset);
    face.sfntVersion = data.tag(offset);

    const TableRecord &head = face._requiredTable("head");
    const TableRecord &hhea = face._requiredTable("hhea");
    const TableRecord &maxp = face._requiredTable("maxp");
    data.require(head.offset, 54, msg("head テーブルが不正です。"));
    data.require(hhea.offset, 36, msg("hhea テーブルが不正です。"));
    data.require(maxp.offset, 6, msg("maxp テーブルが不正です。"));
    const int unitsPerEm = data.u16(head.offset + 18);
    const int ascender = data.i16(hhea.offset + 4);
    const int descender = data.i16(hhea.offset + 6);
    const int numGlyphs = data.u16(maxp.offset + 4);
    const int numberOfHMetrics = data.u16(hhea.offset + 34);
    const int indexToLocFormat = data.i16(head.offset + 50);
    // Later code builds on these limits: glyph 0, the fallback for bad ids, needs at least one
    // glyph, and _horizontalMetric uses numberOfHMetrics - 1 as an index.
    if (unitsPerEm == 0 || ascender <= 0 || descender > 0 || numGlyphs == 0 || numberOfHMetrics == 0)
        throw OpenTypeFontException(msg("フォントのメトリクスが不正です。"));
    face.unitsPerEm = unitsPerEm;
    face.ascent = ascender;
    // The file gives the descender as zero or negative; it is kept as a positive distance, so -200
    // becomes 200.
    face.descent = -descender;
    face.numGlyphs = numGlyphs;
    face.numberOfHMetrics = numberOfHMetrics;
    face._indexToLocFormat = indexToLocFormat;

    face.info.index = faceIndex;
    const TableRecord *name = face._table("name");
    // A table without a full header yields no records and costs nothing, so its result is not
    // worth remembering.
    const bool sharable = name && name->length >= 6;
    if (sharable) {
        // Another face has already read the table at this offset, so its three names are reused
        // and no budget is spent. The face is complete at this point except for names, which is
        // why it can be returned.
        if (const auto it = budget.namesAt.find(name->offset); it != budget.namesAt.end()) {
            face.info.familyName = it->second[0];
            face.info.subfamilyName = it->second[1];
            face.info.fullName = it->second[2];
            return face;
        }
    }
    const std::uint32_t nameOffset = name ? name->offset : 0;
    const auto records = readNames(data, name ? &nameOffset : nullptr, name ? name->length : 0, budget);
    // The typographic names, 16 and 17, come before the older 1 and 2, which often put a weight
    // into the family. Fixed defaults keep the family and subfamily from being empty.
    face.info.familyName = pickName(records, 16).value_or(pickName(records, 1).value_or(QStringLiteral("Font")));
    face.info.subfamilyName = pickName(records, 17).value_or(pickName(records, 2).value_or(QStringLiteral("Regular")));
    if (auto full = pickName(records, 4))
        face.info.fullName = *full;
    else if (face.info.subfamilyName == u"Regular")
        face.info.fullName = face.info.familyName;
    else
        face.info.fullName = face.info.familyName + u' ' + face.info.subfamilyName;
    if (sharable)
        budget.namesAt.emplace(name->offset, std::array<QString, 3>{face.info.familyName, face.info.subfamilyName, face.info.fullName});
    return face;
}

// Null when the face lacks the table. The record belongs to the shared table map and stays valid
// as long as a face holds that map.
const OpenTypeFontFace::TableRecord *OpenTypeFontFace::_table(const char *tag) const
{
    const auto it = _tables->find(tagValue(tag));
    return it == _tables->end() ? nullptr : &it->second;
}

const OpenTypeFontFace::TableRecord &OpenTypeFontFace::_requiredTable(const char *tag) const
{
    if (const TableRecord *record = _table(tag))
        return *record;
    throw OpenTypeFontException(msg("フォントに ") + QString::fromLatin1(tag, 4) + msg(" テーブルがありません。"));
}

const Cmap &OpenTypeFontFace::_cmapTable() const
{
    // Parsed at the first code point asked for, so a font without a usable cmap can still be
    // loaded, measured by glyph id and exported. A failed parse stores nothing, and the next call
    // throws again.
    if (!_caches->cmap) {
        const TableRecord *cmap = _table("cmap");
        const std::uint32_t offset = cmap ? cmap->offset : 0;
        _caches->cmap = parseCmap(_data, cmap ? &offset : nullptr, cmap ? cmap->length : 0);
    }
    return *_caches->cmap;
}

const OpenTypeGlyphMetrics &OpenTypeFontFace::metricsForCodePoint(qint64 codePoint) const
{
    qint64 glyph = _cmapTable().glyphFor(codePoint);
    // Unmapped code points already give 0; ids past the last glyph join them, so text always gets
    // the metrics of some glyph.
    if (glyph < 0 || glyph >= numGlyphs)
        glyph = 0;
    return metricsForGlyph(glyph);
}

// The reference points into the cache. Entries in an unordered_map do not move when it grows, so
// it stays valid while this face keeps its caches; a caller that outlives the face must copy the
// value.
const OpenTypeGlyphMetrics &OpenTypeFontFace::metricsForGlyph(qint64 glyphId) const
{
    const int glyph = (glyphId < 0 || glyphId >= numGlyphs) ? 0 : int(glyphId);
    if (const auto it = _caches->glyphCache.find(glyph); it != _caches->glyphCache.end())
        return it->second;
    const auto [advance, lsb] = _horizontalMetric(glyph);
    const auto extent = _glyphBounds(glyph);
    OpenTypeGlyphMetrics m;
    const double width = extent ? std::max(0.0, extent->second - extent->first) : 0.0;
    // Without an outline, as for a space, both edges collapse onto the left bearing and the width
    // is 0.
    m.xMin = extent ? extent->first : lsb;
    m.xMax = extent ? extent->second : lsb;
    m.advanceWidth = advance;
    m.leftSideBearing = lsb;
    // What is left of the advance after bearing and outline: with 600, 50 and 480 it is 70. It
    // turns negative when the outline reaches past the advance.
    m.rightSideBearing = double(advance) - double(lsb) - width;
    m.hasOutline = extent && width > 0;
    return _caches->glyphCache.emplace(glyph, m).first->second;
}

std::pair<int, int> OpenTypeFontFace::_horizontalMetric(int glyph) const
{
    const TableRecord &hmtx = _requiredTable("hmtx");
    const int n = numberOfHMetrics;
    // Glyphs beyond the full entries share the advance of the last one, as in monospaced fonts.
    // With n = 3, glyph 5 reads its advance from entry 2.
    const qint64 entry = qint64(hmtx.offset) + 4 * qint64(std::min(glyph, n - 1));
    _data.require(entry, 4, msg("hmtx テーブルが不正です。"));
    const int advance = _data.u16(entry);
    if (glyph < n)
        return {advance, _data.i16(entry + 2)};
    // After the n four-byte entries come bare two-byte bearings: for n = 3 and glyph 5 the bearing
    // is at 4 * 3 + 2 * 2 = 16.
    const qint64 lsbAt = qint64(hmtx.offset) + 4 * qint64(n) + 2 * qint64(glyph - n);
    _data.require(lsbAt, 2, msg("hmtx の左サイドベアリングが不正です。"));
    return {advance, _data.i16(lsbAt)};
}

// Gives the left and right edge of the outline, or nothing for an empty glyph. TrueType outlines
// win when several kinds are present, then CFF, then CFF2.
std::optional<std::pair<double, double>> OpenTypeFontFace::_glyphBounds(int glyph) const
{
    if (_table("glyf"))
        return _trueTypeBounds(glyph);
    const TableRecord *cff = _table("CFF ");
    const bool isCff2 = !cff;
    if (!cff)
        cff = _table("CFF2");
    if (!cff)
        throw OpenTypeFontException(msg("対応する glyf、CFF、CFF2 アウトラインがありません。"));
    // The CFF table is parsed once per face and used for all its glyphs; doing it per glyph would
    // repeat the whole table's setup.
    if (!_caches->cff)
        _caches->cff = CffFont::parse(_bytes, _data, isCff2, cff->offset, cff->length, unitsPerEm);
    return _caches->cff->boundsForGlyph(glyph);
}

std::optional<std::pair<double, double>> OpenTypeFontFace::_trueTypeBounds(int glyph) const
{
    const TableRecord &loca = _requiredTable("loca");
    const TableRecord &glyf = _requiredTable("glyf");
    // The long form of loca holds byte offsets, the short form half of them, so a short entry of
    // 150 means byte 300.
    const auto offsetOf = [&](qint64 i) -> qint64 {
        if (_indexToLocFormat != 0) {
            const qint64 at = qint64(loca.offset) + 4 * i;
            _data.require(at, 4, msg("loca テーブルが不正です。"));
            return _data.u32(at);
        }
        const qint64 at = qint64(loca.offset) + 2 * i;
        _data.require(at, 2, msg("loca テーブルが不正です。"));
        return qint64(_data.u16(at)) * 2;
    };
    const qint64 start = offsetOf(glyph);
    // A glyph's data ends where the next one starts. The format gives loca one entry more than
    // there are glyphs, so the last glyph has an end too.
    const qint64 end = offsetOf(qint64(glyph) + 1);
    // Equal offsets mark a glyph without an outline, and a reversed pair is treated alike.
    if (end <= start)
        return std::nullopt;
    const qint64 header = qint64(glyf.offset) + start;
    _data.require(header, 10, msg("glyf のグリフデータが不正です。"));
    // The glyph header holds the contour count, then xMin, yMin, xMax and yMax, two bytes each;
    // the horizontal edges are therefore at 2 and 6.
    return std::pair<double, double>(_data.i16(header + 2), _data.i16(header + 6));
}

QString OpenTypeFontFace::standaloneExtension() const
{
    return sfntVersion == u"OTTO" ? QStringLiteral(".otf") : QStringLiteral(".ttf");
}

// Copies the face's tables behind a new directory. The caller gets the whole font in memory;
// writeStandaloneFont avoids that. Table order follows the map, and a tag listed twice in the
// source appears once, with its last record.
QByteArray OpenTypeFontFace::buildStandaloneFont() const
{
    const qint64 n = qint64(_tables->size());

    // Lay the tables out first, so that the output is allocated once at its
    // final size, and refuse a directory whose tables overlap so much that
    // the copy would outgrow the file it came from.
    std::vector<qint64> offsets;
    offsets.reserve(std::size_t(n));
    qint64 end = align4(12 + 16 * n);
    // The file's size, the new directory and up to 3 padding bytes per table: what tables that do
    // not overlap can need at most.
    const qint64 limit = _data.size() + 12 + 16 * n + 3 * n;
    for (const auto &[key, record] : *_tables) {
        offsets.push_back(end);
        end = align4(end + qint64(record.length));
        if (end > limit)
            throw OpenTypeFontException(msg("単体フォントの大きさが元のフォントファイルを超えるため、書き出せません。"));
    }
    const TableRecord &head = _requiredTable("head");
    if (head.length < 12)
        throw OpenTypeFontException(msg("head テーブルが不正です。"));

    // Filled with zeros, so the padding between tables needs no writing of its own.
    QByteArray out(end, '\0');
    putDirectoryHead(out, _data.slice(sfntOffset, 4), n);
    qint64 headAt = -1;
    std::size_t i = 0;
    for (const auto &[key, record] : *_tables) {
        const qint64 rec = 12 + 16 * qint64(i);
        putU32(out, rec, key);
        // The bytes are copied unchanged, so the source's checksum is carried over and not
        // computed again.
        putU32(out, rec + 4, record.checksum);
        putU32(out, rec + 8, std::uint32_t(offsets[i]));
        putU32(out, rec + 12, record.length);
        const auto source = _data.slice(record.offset, record.length);
        std::copy(source.begin(), source.end(), out.begin() + offsets[i]);
        if (key == tagValue("head"))
            headAt = offsets[i];
        ++i;
    }
    // The field must read zero while the sum is taken. Adding the difference afterwards makes the
    // finished file sum to 0xB1B0AFBA, with wrap-around at 32 bits.
    putU32(out, headAt + 8, 0);
    putU32(out, headAt + 8, 0xB1B0AFBAu - fontChecksum(out));
    return out;
}

// Gives a copy that does not depend on the face's lifetime, or nothing when the table is absent; a
// table of length 0 gives an empty array.
std::optional<QByteArray> OpenTypeFontFace::tableBytes(const char *tag) const
{
    const TableRecord *record = _table(tag);
    if (!record)
        return std::nullopt;
    const auto bytes = _data.slice(record->offset, record->length);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Every check is made before the first write, so an exception leaves out untouched, while a
// refused write returns false with part of the font already in it. A replacement whose tag the
// face lacks is added as a new table.
bool OpenTypeFontFace::writeStandaloneFont(QIODevice &out, const std::map<QByteArray, QByteArray> &replacements) const
{
    // The layout of buildStandaloneFont: the directory, then the tables in
    // tag order, each at a multiple of four.
    struct Entry {
        // A view into the font file or into the caller's replacement, not a copy; both outlive the
        // call.
        std::uint32_t checksum = 0;
        std::span<const std::uint8_t> data;
    };
    std::map<std::uint32_t, Entry> entries;
    for (const auto &[key, record] : *_tables)
        entries[key] = {record.checksum, _data.slice(record.offset, record.length)};
    qint64 replaced = 0;
    for (const auto &[tag, bytes] : replacements) {
        Q_ASSERT(tag.size() == 4);
        const auto data = std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        // New bytes need a new checksum, unlike the tables taken over from the file.
        entries[tagValue(tag.constData())] = {fontChecksum(data), data};
        replaced += bytes.size();
    }
    const qint64 n = qint64(entries.size());

    QByteArray directory(align4(12 + 16 * n), '\0');
    putDirectoryHead(directory, _data.slice(sfntOffset, 4), n);
    qint64 end = directory.size();
    // The same bound as in buildStandaloneFont, widened by the replacements, which may be larger
    // than the tables they stand in for.
    const qint64 limit = _data.size() + 12 + 16 * n + 3 * n + replaced;
    std::uint32_t sum = 0;
    qint64 i = 0;
    for (const auto &[key, entry] : entries) {
        const qint64 rec = 12 + 16 * i;
        putU32(directory, rec, key);
        putU32(directory, rec + 4, entry.checksum);
        putU32(directory, rec + 8, std::uint32_t(end));
        putU32(directory, rec + 12, std::uint32_t(entry.data.size()));
        end = align4(end + qint64(entry.data.size()));
        if (end > limit)
            throw OpenTypeFontException(msg("単体フォントの大きさが元のフォントファイルを超えるため、書き出せません。"));
        // Tables start at multiples of four and are padded with zeros, so the file's sum is the
        // sum of its parts. This gives the adjustment, which lies inside head, before any table
        // has been written.
        sum += fontChecksum(entry.data);
        ++i;
    }
    const auto head = entries.find(tagValue("head"));
    if (head == entries.end())
        _requiredTable("head"); // raises the missing table's error
    if (head == entries.end() || head->second.data.size() < 12)
        throw OpenTypeFontException(msg("head テーブルが不正です。"));
    // The whole file's sum with the adjustment itself taken as zero.
    const std::span<const std::uint8_t> headData = head->second.data;
    // These four bytes are the table's ninth to twelfth, one whole word of the sum, so subtracting
    // that word equals summing with zeros in its place.
    sum -= (std::uint32_t(headData[8]) << 24) | (std::uint32_t(headData[9]) << 16) | (std::uint32_t(headData[10]) << 8) | headData[11];
    sum += fontChecksum(directory);
    QByteArray adjustment(4, '\0');
    putU32(adjustment, 0, 0xB1B0AFBAu - sum);

    // A short write counts as a failure, as the layout would no longer match the directory already
    // sent.
    const auto write = [&out](std::span<const std::uint8_t> bytes) {
        return out.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
    };
    const auto view = [](const QByteArray &bytes) {
        return std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    };
    if (!write(view(directory)))
        return false;
    const QByteArray padding(3, '\0');
    for (const auto &[key, entry] : entries) {
        if (key == head->first) {
            // The source bytes are read-only, so head goes out in three pieces: the 8 bytes before
            // the adjustment, the new adjustment, and the rest from byte 12.
            if (!write(entry.data.first(8)) || !write(view(adjustment)) || !write(entry.data.subspan(12)))
                return false;
        } else if (!write(entry.data)) {
            return false;
        }
        // At most 3 bytes: a table of 13 gets 3, one of 16 none. The last table is padded too, in
        // line with the sum above.
        const qint64 pad = align4(qint64(entry.data.size())) - qint64(entry.data.size());
        if (pad > 0 && !write(view(padding).first(std::size_t(pad))))
            return false;
    }
    return true;
}

// ---- file ----

OpenTypeFontFile OpenTypeFontFile::parse(const QByteArray &source)
{
    // Checked here as well as in the overload, so bytes too short for any font are refused before
    // a shared holder is made for them.
    if (source.size() < 12)
        throw OpenTypeFontException(msg("フォントファイルが破損しています。"));
    // The faces must not see later changes to the caller's bytes: shared
    // array data detaches from them, foreign memory is copied.
    return parse(FontFileBytes::fromByteArray(source));
}

OpenTypeFontFile OpenTypeFontFile::parse(std::shared_ptr<const FontFileBytes> bytes)
{
    if (!bytes || bytes->size() < 12)
        throw OpenTypeFontException(msg("フォントファイルが破損しています。"));
    const FontByteReader data(bytes->bytes());
    OpenTypeFontFile file;
    // One allowance per 16-byte directory entry and per 12-byte name record that could fit in the
    // file, plus 4096. A file of 1,600,000 bytes may thus use 104,096 directory entries over all
    // its faces.
    ParseBudget budget{data.size() / 16 + 4096, data.size() / 12 + 4096, {}};
    if (data.u32(0) == tagValue("ttcf")) {
        const qint64 numFonts = data.u32(8);
        // The cap comes before the list is checked and space reserved, so a false count cannot
        // cause a large allocation.
        if (numFonts == 0 || numFonts > 4096)
            throw OpenTypeFontException(msg("TTC に有効なフォントフェイスがありません。"));
        data.require(12, numFonts * 4, msg("TTC のフォントフェイス一覧が不正です。"));
        file.faces.reserve(numFonts);
        // Entries naming the same directory give the same face under another index.
        std::unordered_map<qint64, qsizetype> parsedAt;
        for (qint64 i = 0; i < numFonts; ++i) {
            const qint64 offset = data.u32(12 + 4 * i);
            if (const auto it = parsedAt.find(offset); it != parsedAt.end()) {
                // The copy shares bytes and tables with the first face and differs in its index;
                // it spends no budget.
                OpenTypeFontFace face = file.faces.at(it->second);
                face.info.index = int(i);
                file.faces.append(std::move(face));
                continue;
            }
            // The size before the append is the index the new face will get.
            parsedAt.emplace(offset, file.faces.size());
            file.faces.append(OpenTypeFontFace::_parse(bytes, data, int(i), offset, budget));
        }
    } else {
        file.faces.append(OpenTypeFontFace::_parse(bytes, data, 0, 0, budget));
    }
    return file;
}

// Returns a copy with empty caches of its own; it keeps the font bytes alive after the file object
// is gone.
OpenTypeFontFace OpenTypeFontFile::faceAt(int index) const
{
    if (index < 0 || index >= faces.size())
        throw OpenTypeFontException(msg("フォントフェイス番号が不正です：") + QString::number(index));
    return faces.at(index);
}
