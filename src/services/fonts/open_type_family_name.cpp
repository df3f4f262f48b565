/*
 * Gives a single-face font a new name table so that it is found under a chosen family. One route
 * takes finished font bytes apart, swaps the table and lays out a new file in memory; the other
 * builds just the table and lets the face stream the font to a device. Both go through
 * buildNameTable, which filters the old records, adds the new names and emits sorted records with
 * shared strings. Reads are bounds-checked, and malformed input ends in OpenTypeFontException.
 */
#include "services/fonts/open_type_family_name.h"

#include "services/fonts/open_type_font.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

const char *const corruptMessage = "フォントファイルが破損しています。";

[[noreturn]] void fail()
{
    throw OpenTypeFontException(QString::fromUtf8(corruptMessage));
}

std::uint32_t readU32(const QByteArray &b, qsizetype at)
{
    // The bound is tested before the pointer is formed, so a damaged offset ends in the exception
    // and not in a read outside the array.
    if (at < 0 || at + 4 > b.size())
        fail();
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t readU16(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at + 2 > b.size())
        fail();
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return std::uint16_t((p[0] << 8) | p[1]);
}

void putU16(QByteArray &b, std::uint16_t v)
{
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
}

void putU32(QByteArray &b, std::uint32_t v)
{
    putU16(b, std::uint16_t(v >> 16));
    putU16(b, std::uint16_t(v & 0xFFFF));
}

// Overwrites four bytes that already exist, where putU32 appends; the caller makes sure that at +
// 4 lies within the array.
void writeU32At(QByteArray &b, qsizetype at, std::uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char((v >> 16) & 0xFF);
    b[at + 2] = char((v >> 8) & 0xFF);
    b[at + 3] = char(v & 0xFF);
}

std::uint32_t checksum(const QByteArray &b, qsizetype from, qsizetype length)
{
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < length; i += 4) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            const qsizetype at = from + i + k;
            // Bytes past length count as zero and are not read: 5 bytes give two words, the second
            // being the fifth byte shifted left by 24.
            const std::uint32_t byte = (i + k < length) ? std::uint8_t(b[at]) : 0;
            word = (word << 8) | byte;
        }
        sum += word;
    }
    return sum;
}

struct NameRecord {
    std::uint16_t platform = 0;
    std::uint16_t encoding = 0;
    std::uint16_t language = 0;
    std::uint16_t nameId = 0;
    QByteArray value;
};

QByteArray utf16be(const QString &text)
{
    QByteArray out;
    // Each QChar is one UTF-16 unit, so a character beyond U+FFFF goes out as its two surrogates,
    // four bytes in all.
    for (const QChar c : text)
        putU16(out, c.unicode());
    return out;
}

QByteArray buildNameTable(const QByteArray &sfnt, qsizetype offset, qsizetype length, const QString &family)
{
    std::vector<NameRecord> records;
    // A length below 6 cannot hold the table header and counts as having no old records; callers
    // without a name table pass 0 and get a table of two records.
    if (length >= 6) {
        const std::uint16_t count = readU16(sfnt, offset + 2);
        const std::uint16_t stringOffset = readU16(sfnt, offset + 4);
        for (int i = 0; i < count; ++i) {
            const qsizetype at = offset + 6 + qsizetype(i) * 12;
            NameRecord r;
            r.platform = readU16(sfnt, at);
            r.encoding = readU16(sfnt, at + 2);
            r.language = readU16(sfnt, at + 4);
            r.nameId = readU16(sfnt, at + 6);
            const std::uint16_t len = readU16(sfnt, at + 8);
            const std::uint16_t off = readU16(sfnt, at + 10);
            const qsizetype from = offset + stringOffset + off;
            // Strings outside the file are dropped, as the reader skips them.
            if (from + len > sfnt.size())
                continue;
            // Language-tag records (format 1) would lose their tags here.
            if (r.language >= 0x8000)
                continue;
            // IDs 1 and 4 are replaced below. IDs 16 and 17 must go too, since a reader that
            // prefers them, as OpenTypeFontFace::_parse does, would still report the old family.
            if (r.nameId == 1 || r.nameId == 4 || r.nameId == 16 || r.nameId == 17)
                continue;
            r.value = sfnt.mid(from, len);
            records.push_back(std::move(r));
        }
    }
    const QByteArray value = utf16be(family);
    records.push_back({3, 1, 0x0409, 1, value});
    records.push_back({3, 1, 0x0409, 4, value});
    // The format wants records ordered by these four fields; the stable sort leaves records with
    // equal keys in their file order.
    std::stable_sort(records.begin(), records.end(), [](const NameRecord &a, const NameRecord &b) {
        return std::tie(a.platform, a.encoding, a.language, a.nameId)
            < std::tie(b.platform, b.encoding, b.language, b.nameId);
    });

    // The record count and the offset to the strings are 16-bit.
    if (6 + records.size() * 12 > 0xFFFF)
        fail();
    QByteArray table;
    putU16(table, 0);
    putU16(table, std::uint16_t(records.size()));
    // The strings start right after the records: with 3 records, at 6 + 3 * 12 = 42.
    putU16(table, std::uint16_t(6 + records.size() * 12));
    // Identical strings are stored once; the format only needs each string's
    // offset and length to fit in 16 bits, not the storage as a whole.
    QByteArray strings;
    QHash<QByteArray, qsizetype> stored;
    for (const NameRecord &r : records) {
        auto at = stored.constFind(r.value);
        if (at == stored.constEnd()) {
            // The offset is the size of the storage before the string is added, so the insert has
            // to precede the append.
            at = stored.insert(r.value, strings.size());
            strings += r.value;
        }
        if (*at > 0xFFFF || r.value.size() > 0xFFFF)
            fail();
        putU16(table, r.platform);
        putU16(table, r.encoding);
        putU16(table, r.language);
        putU16(table, r.nameId);
        putU16(table, std::uint16_t(r.value.size()));
        putU16(table, std::uint16_t(*at));
    }
    return table + strings;
}

} // namespace

QByteArray renameSfntFamily(const QByteArray &sfnt, const QString &family)
{
    if (sfnt.size() < 12)
        fail();
    const std::uint32_t version = readU32(sfnt, 0);
    // Only a single face: a collection or anything else is refused.
    if (version != 0x00010000u && version != 0x4F54544Fu /* OTTO */ && version != 0x74727565u /* true */
        && version != 0x74797031u /* typ1 */)
        fail();
    const std::uint16_t numTables = readU16(sfnt, 4);
    if (numTables == 0)
        fail();

    struct Table {
        std::uint32_t tag = 0;
        std::uint32_t checksum = 0;
        QByteArray data;
    };
    std::vector<Table> tables;
    bool hasName = false;
    const std::uint32_t nameTag = 0x6E616D65; // 'name'
    const std::uint32_t headTag = 0x68656164; // 'head'
    for (int i = 0; i < numTables; ++i) {
        const qsizetype at = 12 + qsizetype(i) * 16;
        const std::uint32_t tag = readU32(sfnt, at);
        const std::uint32_t sum = readU32(sfnt, at + 4);
        const std::uint32_t offset = readU32(sfnt, at + 8);
        const std::uint32_t length = readU32(sfnt, at + 12);
        // Both values are widened before the addition, so that a huge offset plus length does not
        // wrap round 32 bits and pass the check.
        if (qsizetype(offset) + qsizetype(length) > sfnt.size())
            fail();
        Table t{tag, sum, {}};
        if (tag == nameTag) {
            hasName = true;
            t.data = buildNameTable(sfnt, offset, length, family);
            t.checksum = checksum(t.data, 0, t.data.size());
        } else {
            // Other tables keep their bytes and therefore the checksum from the old directory;
            // just the name table needs a new one.
            t.data = sfnt.mid(offset, length);
        }
        tables.push_back(std::move(t));
    }
    if (!hasName) {
        Table t{nameTag, 0, buildNameTable(sfnt, 0, 0, family)};
        t.checksum = checksum(t.data, 0, t.data.size());
        tables.push_back(std::move(t));
    }
    // searchRange and rangeShift hold 16 times the table count in 16 bits.
    if (tables.size() > 0xFFF)
        fail();
    // Readers may search the directory by tag, so a name table appended above has to move to its
    // sorted place.
    std::stable_sort(tables.begin(), tables.end(), [](const Table &a, const Table &b) { return a.tag < b.tag; });

    const auto n = std::uint16_t(tables.size());
    std::uint16_t power = 1;
    std::uint16_t log2 = 0;
    // Finds the largest power of two not above n. With 10 tables power is 8 and log2 is 3, so the
    // fields become 128, 3 and 160 - 128 = 32.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    putU32(out, version);
    putU16(out, n);
    putU16(out, std::uint16_t(16 * power));
    putU16(out, log2);
    putU16(out, std::uint16_t(16 * n - 16 * power));
    qsizetype offset = (12 + 16 * qsizetype(n) + 3) / 4 * 4;
    std::vector<qsizetype> offsets;
    // Offsets are settled before anything is written, because the directory, which names them,
    // precedes the data.
    for (const Table &t : tables) {
        offsets.push_back(offset);
        offset = (offset + t.data.size() + 3) / 4 * 4;
    }
    qsizetype headOffset = -1;
    for (size_t i = 0; i < tables.size(); ++i) {
        putU32(out, tables[i].tag);
        putU32(out, tables[i].checksum);
        putU32(out, std::uint32_t(offsets[i]));
        putU32(out, std::uint32_t(tables[i].data.size()));
        // A head too short to hold the adjustment is left alone rather than
        // overwriting the table after it.
        if (tables[i].tag == headTag && tables[i].data.size() >= 12)
            headOffset = offsets[i];
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        out.append(QByteArray(offsets[i] - out.size(), '\0'));
        out += tables[i].data;
    }
    out.append(QByteArray(offset - out.size(), '\0'));
    if (headOffset >= 0) {
        // The adjustment has to be zero while the file is summed; storing the difference then
        // brings the sum of the whole file to 0xB1B0AFBA.
        writeU32At(out, headOffset + 8, 0);
        writeU32At(out, headOffset + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()));
    }
    return out;
}

QByteArray buildStandaloneFontWithFamily(const OpenTypeFontFace &face, const QString &family)
{
    return renameSfntFamily(face.buildStandaloneFont(), family);
}

bool writeStandaloneFontWithFamily(const OpenTypeFontFace &face, const QString &family, QIODevice &out)
{
    // The table is copied out on its own, so its strings are resolved from offset 0 and those
    // reaching past its end are dropped.
    const std::optional<QByteArray> names = face.tableBytes("name");
    const QByteArray table = names ? buildNameTable(*names, 0, names->size(), family) : buildNameTable({}, 0, 0, family);
    return face.writeStandaloneFont(out, {{QByteArrayLiteral("name"), table}});
}
