#include "services/fonts/cff_font.h"

#include "services/fonts/open_type_font_exception.h"
#include "services/fonts/type2_charstring.h"

#include <charconv>
#include <cmath>
#include <string>

namespace opentype_internal {

namespace {

QString msg(const char *utf8) { return QString::fromUtf8(utf8); }

[[noreturn]] void fail(const char *utf8) { throw OpenTypeFontException(msg(utf8)); }

constexpr int kCharset = 15;
constexpr int kRos = 1230;
constexpr int kFontMatrix = 1207;
constexpr int kFdArray = 1236;
constexpr int kFdSelect = 1237;
constexpr int kCharStrings = 17;
constexpr int kPrivate = 18;
constexpr int kSubrs = 19;
constexpr int kVsIndex = 22;
constexpr int kBlend = 23;
constexpr int kVStore = 24;

// Standard Encoding: code -> standard string id (0: no glyph).
constexpr std::array<std::uint8_t, 256> kStandardEncoding = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
    65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
    81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    0, 111, 112, 113, 114, 0, 115, 116, 117, 118, 119, 120, 121, 122, 0, 123,
    0, 124, 125, 126, 127, 128, 129, 130, 131, 0, 132, 133, 0, 134, 135, 136,
    137, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 138, 0, 139, 0, 0, 0, 0, 140, 141, 142, 143, 0, 0, 0, 0,
    0, 144, 0, 0, 0, 145, 0, 0, 146, 147, 148, 149, 0, 0, 0, 0,
};
constexpr qint64 kStandardSidCount = 150;

// DICT operand stack limits of the two formats.
constexpr std::size_t kCffDictStackLimit = 48;
constexpr std::size_t kCff2DictStackLimit = 513;

// Roughly the power of ten of a real's text: positive for values of 1 and
// above, so out-of-range texts can be told apart as overflow or underflow.
qint64 decimalMagnitude(const std::string &text)
{
    const std::size_t e = text.find('E');
    const std::string mantissa = text.substr(0, e);
    qint64 exponent = 0;
    if (e != std::string::npos) {
        bool negative = false;
        for (std::size_t i = e + 1; i < text.size(); ++i) {
            if (text[i] == '-')
                negative = true;
            else if (text[i] >= '0' && text[i] <= '9')
                exponent = std::min<qint64>(exponent * 10 + (text[i] - '0'), 1000000);
        }
        if (negative)
            exponent = -exponent;
    }
    qint64 magnitude = 0;
    const std::size_t point = mantissa.find('.');
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string::npos)
        return -1; // zero
    if (point == std::string::npos || first < point)
        magnitude = qint64((point == std::string::npos ? mantissa.size() : point) - first);
    else
        magnitude = -qint64(first - point - 1);
    return magnitude + exponent;
}

double parseReal(const std::string &text)
{
    if (text.empty())
        return 0;
    double value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent is 0; too large would not be a finite number.
        if (decimalMagnitude(text) <= 0)
            return 0;
        fail("CFF の実数が不正です。");
    }
    if (ec != std::errc() || ptr != last)
        return 0;
    if (!std::isfinite(value))
        fail("CFF の実数が不正です。");
    return value;
}

qint64 roundOrFail(double value)
{
    const auto rounded = cffRound(value);
    if (!rounded)
        fail("CFF DICT の値が不正です。");
    return *rounded;
}

} // namespace

std::optional<qint64> cffRound(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(std::llround(value));
}

std::shared_ptr<const CffPrivateData> emptyCffPrivateData()
{
    static const auto empty = std::make_shared<const CffPrivateData>();
    return empty;
}

// ---- INDEX ----

CffIndex CffIndex::parse(const FontByteReader &data, qint64 p, bool isCff2)
{
    const int countSize = isCff2 ? 4 : 2;
    data.require(p, countSize, msg("CFF INDEX が不正です。"));
    CffIndex index;
    index.count = isCff2 ? qint64(data.u32(p)) : qint64(data.u16(p));
    if (index.count == 0) {
        index.dataStart = index.nextOffset = index.offsetsStart = p + countSize;
        return index;
    }
    if (index.count > 1048576)
        fail("CFF INDEX の項目数が不正です。");
    const qint64 offSizeAt = p + countSize;
    if (!data.contains(offSizeAt, 1))
        fail("CFF INDEX の offsetSize が不正です。");
    index.offSize = data.u8(offSizeAt);
    if (index.offSize < 1 || index.offSize > 4)
        fail("CFF INDEX の offsetSize が不正です。");
    index.offsetsStart = offSizeAt + 1;
    const qint64 offsetsLength = (index.count + 1) * index.offSize;
    data.require(index.offsetsStart, offsetsLength, msg("CFF INDEX のオフセット一覧が不正です。"));
    const qint64 first = data.uN(index.offsetsStart, index.offSize);
    const qint64 last = data.uN(index.offsetsStart + index.count * index.offSize, index.offSize);
    if (first != 1 || last < 1)
        fail("CFF INDEX のオフセットが不正です。");
    index.dataStart = index.offsetsStart + offsetsLength;
    data.require(index.dataStart, last - 1, msg("CFF INDEX のデータが範囲外です。"));
    index.nextOffset = index.dataStart + last - 1;
    return index;
}

std::pair<qint64, qint64> CffIndex::objectRange(const FontByteReader &data, qint64 i) const
{
    if (i < 0 || i >= count)
        throw OpenTypeFontException(msg("CFF INDEX の番号が不正です：") + QString::number(i));
    const qint64 start = data.uN(offsetsStart + i * offSize, offSize);
    const qint64 end = data.uN(offsetsStart + (i + 1) * offSize, offSize);
    return {dataStart + start - 1, dataStart + end - 1};
}

// ---- numbers ----

CffNumber readCffNumber(const FontByteReader &data, qint64 offset, qint64 end, bool dictMode)
{
    const int b0 = data.u8(offset);
    if (b0 >= 32 && b0 <= 246)
        return {double(b0 - 139), offset + 1};
    if (b0 >= 247 && b0 <= 250) {
        if (!data.contains(offset, 2))
            fail("CFF の数値が不正です。");
        return {double((b0 - 247) * 256 + data.u8(offset + 1) + 108), offset + 2};
    }
    if (b0 >= 251 && b0 <= 254) {
        if (!data.contains(offset, 2))
            fail("CFF の数値が不正です。");
        return {double(-(b0 - 251) * 256 - data.u8(offset + 1) - 108), offset + 2};
    }
    if (b0 == 28) {
        if (!data.contains(offset, 3))
            fail("CFF shortint が不正です。");
        return {double(data.i16(offset + 1)), offset + 3};
    }
    if (b0 == 29 && dictMode) {
        if (!data.contains(offset, 5))
            fail("CFF longint が不正です。");
        return {double(data.i32(offset + 1)), offset + 5};
    }
    if (b0 == 30 && dictMode) {
        std::string text;
        qint64 pos = offset + 1;
        while (pos < end) {
            const int byte = data.u8(pos++);
            bool done = false;
            for (const int nibble : {byte >> 4, byte & 0x0F}) {
                if (nibble <= 9)
                    text.push_back(char('0' + nibble));
                else if (nibble == 10)
                    text.push_back('.');
                else if (nibble == 11)
                    text.push_back('E');
                else if (nibble == 12)
                    text.append("E-");
                else if (nibble == 14)
                    text.push_back('-');
                else if (nibble == 15) {
                    done = true;
                    break;
                }
            }
            if (done)
                break;
        }
        return {parseReal(text), pos};
    }
    if (b0 == 255) {
        if (!data.contains(offset, 5))
            fail("CFF fixed の数値が不正です。");
        return {double(data.i32(offset + 1)) / 65536.0, offset + 5};
    }
    throw OpenTypeFontException(msg("対応していない CFF 数値形式です：") + QString::number(b0));
}

// ---- DICT ----

void CffFont::spendDictBytes(qint64 length)
{
    _dictBudget -= std::max<qint64>(length, 1);
    if (_dictBudget < 0)
        fail("CFF の DICT の読み取り量が上限を超えました。");
}

CffDict CffFont::parseDict(qint64 offset, qint64 length, bool isPrivate, int *vsIndexOut)
{
    _data.require(offset, length, msg("CFF DICT が範囲外です。"));
    spendDictBytes(length);
    const qint64 end = offset + length;
    // CFF2 adds vsindex, blend, vstore and maxstack (25) to the one-byte
    // operators and reserves the rest below 28: every operator this reader
    // does not use is skipped with its operands.
    const int lastOperator = isCff2 ? 27 : 21;
    const std::size_t stackLimit = isCff2 ? kCff2DictStackLimit : kCffDictStackLimit;
    CffDict dict;
    std::vector<double> operands;
    qint64 vsIndex = 0;
    qint64 pos = offset;
    while (pos < end) {
        const int b = _data.u8(pos);
        if (b > lastOperator) {
            const CffNumber number = readCffNumber(_data, pos, end, true);
            if (operands.size() >= stackLimit)
                fail("CFF DICT のオペランドが多すぎます。");
            operands.push_back(number.value);
            pos = number.next;
            continue;
        }
        int op = b;
        if (b == 12) {
            if (pos + 1 >= end)
                break;
            op = 1200 + _data.u8(pos + 1);
            pos += 2;
        } else {
            pos += 1;
        }
        if (isCff2 && op == kBlend) {
            // n default values, each followed by k region deltas further up,
            // and the count on top: keep the defaults where they are.
            if (!isPrivate || operands.empty())
                fail("CFF2 DICT の blend が不正です。");
            const qint64 n = roundOrFail(operands.back());
            operands.pop_back();
            if (n < 0 || n > qint64(operands.size()))
                fail("CFF2 DICT の blend が不正です。");
            const qint64 k = regionCount(vsIndex);
            if (n * (k + 1) > qint64(operands.size()))
                fail("CFF2 DICT の blend が不正です。");
            const qint64 base = qint64(operands.size()) - n * (k + 1);
            operands.resize(std::size_t(base + n));
            continue;
        }
        if (isCff2 && op == kVsIndex) {
            vsIndex = operands.empty() ? 0 : roundOrFail(operands.front());
            if (vsIndex < 0 || vsIndex > 0xFFFF)
                fail("CFF2 の vsindex が不正です。");
        }
        dict[op] = std::move(operands);
        operands.clear();
    }
    if (vsIndexOut)
        *vsIndexOut = int(vsIndex);
    return dict;
}

std::optional<qint64> CffFont::dictInt(const CffDict &dict, int op) const
{
    const auto it = dict.find(op);
    if (it == dict.end() || it->second.empty())
        return std::nullopt;
    return roundOrFail(it->second.front());
}

namespace {

std::optional<CffMatrix> dictMatrix(const CffDict &dict)
{
    const auto it = dict.find(kFontMatrix);
    if (it == dict.end() || it->second.size() < 6)
        return std::nullopt;
    CffMatrix m;
    for (std::size_t i = 0; i < 6; ++i)
        m[i] = it->second[i];
    return m;
}

} // namespace

int CffFont::regionCount(qint64 vsIndex) const
{
    if (!_varStoreOffset)
        fail("CFF2 の可変データストアがありません。");
    const qint64 store = *_varStoreOffset;
    const qint64 dataCount = _data.u16(store + 6);
    if (vsIndex < 0 || vsIndex >= dataCount)
        fail("CFF2 の vsindex が不正です。");
    const qint64 itemData = store + qint64(_data.u32(store + 8 + 4 * vsIndex));
    return _data.u16(itemData + 4);
}

std::shared_ptr<const CffPrivateData> CffFont::readPrivate(const std::vector<double> *operands)
{
    if (!operands || operands->size() < 2)
        return emptyCffPrivateData();
    const qint64 size = roundOrFail((*operands)[0]);
    const qint64 offset = roundOrFail((*operands)[1]);
    if (size <= 0)
        return emptyCffPrivateData();
    const qint64 start = _tableOffset + offset;
    _data.require(start, size, msg("CFF Private DICT が不正です。"));
    // Font DICTs of a CID-keyed font commonly share Private DICTs and Subrs:
    // read each one once.
    const auto key = std::make_pair(start, size);
    if (const auto it = _privateCache.find(key); it != _privateCache.end())
        return it->second;
    int vsIndex = 0;
    const CffDict dict = parseDict(start, size, true, &vsIndex);
    auto data = std::make_shared<CffPrivateData>();
    data->vsIndex = vsIndex;
    if (const auto subrs = dictInt(dict, kSubrs)) {
        const qint64 subrsAt = start + *subrs;
        auto it = _subrsCache.find(subrsAt);
        if (it == _subrsCache.end())
            it = _subrsCache.emplace(subrsAt, CffIndex::parse(_data, subrsAt, isCff2)).first;
        data->localSubrs = it->second;
    }
    std::shared_ptr<const CffPrivateData> result = data;
    if (!data->localSubrs && vsIndex == 0)
        result = emptyCffPrivateData();
    _privateCache.emplace(key, result);
    return result;
}

std::vector<std::uint16_t> readCffFdSelect(const FontByteReader &_data, qint64 p, qint64 glyphCount, qint64 fontDictCount,
                                           bool isCff2)
{
    std::vector<std::uint16_t> result(std::size_t(glyphCount), 0);
    const auto clamp = [&](qint64 fd) -> std::uint16_t {
        if (fontDictCount <= 0)
            return 0;
        return std::uint16_t(std::min(fd, fontDictCount - 1));
    };
    _data.require(p, 1, msg("CFF FDSelect が不正です。"));
    const int format = _data.u8(p);
    if (format == 0) {
        _data.require(p + 1, glyphCount, msg("CFF FDSelect format 0 が不正です。"));
        for (qint64 i = 0; i < glyphCount; ++i)
            result[std::size_t(i)] = clamp(_data.u8(p + 1 + i));
        return result;
    }
    const auto fillRanges = [&](qint64 ranges, qint64 nRanges, int firstSize, int fdSize) {
        const int recordSize = firstSize + fdSize;
        // Ranges are sorted in a sound font; a glyph already covered is not
        // covered again, so overlapping ranges cannot multiply the work.
        qint64 covered = 0;
        for (qint64 k = 0; k < nRanges; ++k) {
            const qint64 rec = ranges + k * recordSize;
            const qint64 first = _data.uN(rec, firstSize);
            const qint64 fd = _data.uN(rec + firstSize, fdSize);
            const qint64 next = std::min<qint64>(_data.uN(rec + recordSize, firstSize), glyphCount);
            for (qint64 g = std::max(first, covered); g < next; ++g)
                result[std::size_t(g)] = clamp(fd);
            covered = std::max(covered, next);
        }
    };
    if (format == 3) {
        _data.require(p + 1, 2, msg("CFF FDSelect format 3 が不正です。"));
        const qint64 nRanges = _data.u16(p + 1);
        _data.require(p + 3, 3 * nRanges + 2, msg("CFF FDSelect が範囲外です。"));
        fillRanges(p + 3, nRanges, 2, 1);
        return result;
    }
    if (format == 4 && isCff2) {
        _data.require(p + 1, 4, msg("CFF2 FDSelect format 4 が不正です。"));
        const qint64 nRanges = _data.u32(p + 1);
        _data.require(p + 5, 6 * nRanges + 4, msg("CFF2 FDSelect が範囲外です。"));
        fillRanges(p + 5, nRanges, 4, 2);
        return result;
    }
    throw OpenTypeFontException(msg("対応していない CFF FDSelect 形式です：") + QString::number(format));
}

// ---- table ----

std::unique_ptr<CffFont> CffFont::parse(std::shared_ptr<const FontFileBytes> bytes, const FontByteReader &data,
                                        bool isCff2, qint64 t, qint64 tableLength, int unitsPerEm)
{
    std::unique_ptr<CffFont> font(new CffFont(std::move(bytes), data));
    font->isCff2 = isCff2;
    font->unitsPerEm = unitsPerEm;
    font->_tableOffset = t;
    // Legitimate DICTs together are no larger than their table; shared ones
    // are read once. Anything beyond twice that is a hostile layout.
    font->_dictBudget = 2 * tableLength + 65536;
    const FontByteReader &d = font->_data;

    d.require(t, isCff2 ? 5 : 4, isCff2 ? msg("CFF2 テーブルが不正です。") : msg("CFF  テーブルが不正です。"));
    CffDict top;
    if (isCff2) {
        const qint64 headerSize = d.u8(t + 2);
        const qint64 topLength = d.u16(t + 3);
        d.require(t + headerSize, topLength, msg("CFF2 Top DICT が不正です。"));
        top = font->parseDict(t + headerSize, topLength, false);
        font->globalSubrs = CffIndex::parse(d, t + headerSize + topLength, true);
    } else {
        const qint64 hdrSize = d.u8(t + 2);
        const CffIndex names = CffIndex::parse(d, t + hdrSize);
        const CffIndex topDicts = CffIndex::parse(d, names.nextOffset);
        if (topDicts.count == 0)
            fail("CFF Top DICT が空です。");
        const auto [topStart, topEnd] = topDicts.objectRange(d, 0);
        top = font->parseDict(topStart, topEnd - topStart, false);
        const CffIndex strings = CffIndex::parse(d, topDicts.nextOffset);
        font->globalSubrs = CffIndex::parse(d, strings.nextOffset);
    }

    const auto charStrings = font->dictInt(top, kCharStrings);
    if (!charStrings)
        fail("CFF に CharStrings がありません。");
    font->charStrings = CffIndex::parse(d, t + *charStrings, isCff2);
    if (isCff2) {
        if (const auto vstore = font->dictInt(top, kVStore))
            font->_varStoreOffset = t + *vstore + 2; // past the store's length field
    }

    if (!isCff2 && top.find(kRos) == top.end())
        font->_charset = font->dictInt(top, kCharset).value_or(0);

    const auto privateIt = top.find(kPrivate);
    font->topPrivate = font->readPrivate(privateIt == top.end() ? nullptr : &privateIt->second);
    font->topMatrix = dictMatrix(top).value_or(kDefaultCffMatrix);

    const auto fdArray = font->dictInt(top, kFdArray);
    const auto fdSelect = font->dictInt(top, kFdSelect);
    // CFF2 may have a single Font DICT and no FDSelect: every glyph then uses Font DICT 0.
    if (fdArray && (fdSelect || isCff2)) {
        const CffIndex fonts = CffIndex::parse(d, t + *fdArray, isCff2);
        // FDSelect names at most 256 Font DICTs in CFF and 65536 in CFF2: the
        // rest could never be used, so they are not read.
        const qint64 usable = std::min<qint64>(fonts.count, isCff2 ? 65536 : 256);
        font->fontDicts.reserve(std::size_t(usable));
        font->fontMatrices.reserve(std::size_t(usable));
        for (qint64 i = 0; i < usable; ++i) {
            const auto [start, end] = fonts.objectRange(d, i);
            const auto key = std::make_pair(start, end);
            auto it = font->_fontDictCache.find(key);
            if (it == font->_fontDictCache.end()) {
                const CffDict fontDict = font->parseDict(start, end - start, false);
                const auto fdPrivateIt = fontDict.find(kPrivate);
                auto fdPrivate = font->readPrivate(fdPrivateIt == fontDict.end() ? nullptr : &fdPrivateIt->second);
                it = font->_fontDictCache
                         .emplace(key, std::make_pair(std::move(fdPrivate), dictMatrix(fontDict).value_or(font->topMatrix)))
                         .first;
            }
            font->fontDicts.push_back(it->second.first);
            font->fontMatrices.push_back(it->second.second);
        }
        if (fdSelect)
            font->glyphFontDicts = readCffFdSelect(d, t + *fdSelect, font->charStrings.count, usable, isCff2);
    }
    return font;
}

void CffFont::readStandardGlyphs()
{
    std::vector<qint64> glyphs(std::size_t(kStandardSidCount), -1);
    const qint64 count = charStrings.count;
    const auto assign = [&](qint64 sid, qint64 glyph) {
        if (sid < kStandardSidCount && glyphs[std::size_t(sid)] < 0)
            glyphs[std::size_t(sid)] = glyph;
    };
    if (*_charset == 0) {
        // ISOAdobe: glyph i has string id i.
        for (qint64 g = 0; g < std::min(count, kStandardSidCount); ++g)
            assign(g, g);
    } else if (*_charset > 2) {
        // The Expert charsets (1 and 2) hold no letters or accents: nothing to assign.
        const qint64 p = _tableOffset + *_charset;
        _data.require(p, 1, msg("CFF charset が不正です。"));
        const int format = _data.u8(p);
        if (format == 0) {
            _data.require(p + 1, 2 * std::max<qint64>(count - 1, 0), msg("CFF charset が不正です。"));
            for (qint64 g = 1; g < count; ++g)
                assign(_data.u16(p + 1 + 2 * (g - 1)), g);
        } else if (format == 1 || format == 2) {
            // Ranges of consecutive string ids; each covers at least one glyph,
            // so there are no more ranges than glyphs.
            const int leftSize = format == 1 ? 1 : 2;
            qint64 at = p + 1;
            for (qint64 g = 1; g < count;) {
                _data.require(at, 2 + leftSize, msg("CFF charset が不正です。"));
                const qint64 first = _data.u16(at);
                const qint64 left = _data.uN(at + 2, leftSize);
                for (qint64 sid = first; sid <= first + left && sid < kStandardSidCount && g + (sid - first) < count; ++sid)
                    assign(sid, g + (sid - first));
                g += left + 1;
                at += 2 + leftSize;
            }
        } else {
            throw OpenTypeFontException(msg("対応していない CFF charset 形式です：") + QString::number(format));
        }
    }
    _standardGlyphs = std::move(glyphs);
}

std::optional<std::pair<qint64, qint64>> CffFont::standardComponent(qint64 code)
{
    if (code < 0 || code > 255 || kStandardEncoding[std::size_t(code)] == 0)
        return std::nullopt;
    if (_standardGlyphs.empty())
        readStandardGlyphs();
    const qint64 glyph = _standardGlyphs[kStandardEncoding[std::size_t(code)]];
    if (glyph < 0)
        return std::nullopt;
    return charStrings.objectRange(_data, glyph);
}

std::optional<std::pair<double, double>> CffFont::boundsForGlyph(qint64 glyph)
{
    if (glyph < 0 || glyph >= charStrings.count)
        return std::nullopt;
    if (const auto it = _boundsCache.find(glyph); it != _boundsCache.end())
        return it->second;

    const CffPrivateData *priv = topPrivate.get();
    const CffMatrix *matrix = &topMatrix;
    if (glyphFontDicts) {
        if (glyph < qint64(glyphFontDicts->size())) {
            const std::size_t fd = (*glyphFontDicts)[std::size_t(glyph)];
            if (fd < fontDicts.size()) {
                priv = fontDicts[fd].get();
                matrix = &fontMatrices[fd];
            }
        }
    } else if (isCff2 && !fontDicts.empty()) {
        priv = fontDicts.front().get();
        matrix = &fontMatrices.front();
    }

    CffBoundsBuilder bounds(*matrix, unitsPerEm);
    Type2Interpreter interpreter(bounds, _data, globalSubrs, isCff2, priv->localSubrs ? &*priv->localSubrs : nullptr,
                                 priv->vsIndex, [this](qint64 vs) { return regionCount(vs); });
    if (_charset)
        interpreter.setAccentComponents([this](qint64 code) { return standardComponent(code); });
    const auto [start, end] = charStrings.objectRange(_data, glyph);
    interpreter.run(start, end);

    std::optional<std::pair<double, double>> result;
    if (bounds.minX() && bounds.maxX())
        result = std::make_pair(*bounds.minX(), *bounds.maxX());
    _boundsCache.emplace(glyph, result);
    return result;
}

} // namespace opentype_internal
