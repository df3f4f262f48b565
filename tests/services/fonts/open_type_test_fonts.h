/*
 * Assembles big-endian font tables in memory and joins them into whole font files, so that a test
 * can vary one field without a font on disk. Integer writers sit at the bottom, the table builders
 * use them to return the bytes of a table, and a list of tagged tables then goes through sfnt for
 * one font or collection for several. Counts that depend on each other are passed in separately,
 * so a caller has to keep hhea, hmtx, maxp and loca in agreement.
 */
#pragma once

// Small font files built byte by byte for the reader's tests.
#include "services/fonts/open_type_font.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace testfont {

// The reader's message when the action fails, or "<no failure>".
inline QString failureOf(const std::function<void()> &action)
{
    // An exception of another type is not caught here and fails the calling test.
    try {
        action();
    } catch (const OpenTypeFontException &e) {
        return e.message;
    }
    return QStringLiteral("<no failure>");
}

inline void u8(QByteArray &b, int v) { b.append(char(v & 0xFF)); }
// Keeps the low 16 bits, so signed fields can be given as negative numbers: a descender of -200 is
// stored as 0xFF38.
inline void u16(QByteArray &b, int v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
inline void u32(QByteArray &b, std::uint32_t v)
{
    u16(b, int(v >> 16));
    u16(b, int(v & 0xFFFF));
}
// Overwrites bytes that must already exist, which is why the fixed-size tables are allocated
// zero-filled at full length first.
inline void setU16(QByteArray &b, qsizetype at, int v)
{
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}
inline void setU32(QByteArray &b, qsizetype at, std::uint32_t v)
{
    setU16(b, at, int(v >> 16));
    setU16(b, at + 2, int(v & 0xFFFF));
}
inline std::uint32_t getU32(const QByteArray &b, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | std::uint8_t(b.at(at + i));
    return v;
}

using Tables = std::vector<std::pair<QByteArray, QByteArray>>; // tag, data (in directory order)

// An sfnt with the tables in the given order, each 4-aligned; base is where
// the file will start (for faces inside a collection).
inline QByteArray sfnt(const Tables &tables, const QByteArray &version = QByteArray("\x00\x01\x00\x00", 4),
                       std::uint32_t base = 0)
{
    QByteArray out = version;
    u16(out, int(tables.size()));
    u16(out, 0);
    u16(out, 0);
    u16(out, 0);
    // Data begins after the 12-byte header and a 16-byte record per table, so a tag has to be
    // exactly 4 bytes long. With two tables it begins at 44; a first body of 6 bytes gets offset
    // 44 and length 6, and padding puts the second at 52.
    qsizetype dataAt = 12 + 16 * qsizetype(tables.size());
    QByteArray data;
    for (const auto &[tag, body] : tables) {
        out.append(tag);
        u32(out, 0);
        u32(out, std::uint32_t(base + dataAt + data.size()));
        u32(out, std::uint32_t(body.size()));
        data.append(body);
        while (data.size() % 4)
            data.append('\0');
    }
    return out + data;
}

inline QByteArray head(int unitsPerEm = 1000, int indexToLocFormat = 0)
{
    QByteArray b(54, '\0');
    setU32(b, 0, 0x00010000);
    setU32(b, 12, 0x5F0F3CF5);
    setU16(b, 18, unitsPerEm);
    // Zero selects the short loca format, in which offsets are stored halved.
    setU16(b, 50, indexToLocFormat);
    return b;
}
inline QByteArray hhea(int ascender, int descender, int numberOfHMetrics)
{
    QByteArray b(36, '\0');
    setU32(b, 0, 0x00010000);
    setU16(b, 4, ascender);
    setU16(b, 6, descender);
    // Must equal the number of pairs given to hmtx, which stores no count of its own.
    setU16(b, 34, numberOfHMetrics);
    return b;
}
inline QByteArray maxp(int numGlyphs)
{
    QByteArray b(6, '\0');
    setU32(b, 0, 0x00005000);
    setU16(b, 4, numGlyphs);
    return b;
}
// (advance, lsb) for the long metrics, then the extra left side bearings.
inline QByteArray hmtx(const std::vector<std::pair<int, int>> &longMetrics, const std::vector<int> &extraLsb = {})
{
    // Glyphs beyond the long metrics share the last advance, so extraLsb needs one entry for each
    // of them.
    QByteArray b;
    for (const auto &[advance, lsb] : longMetrics) {
        u16(b, advance);
        u16(b, lsb);
    }
    for (int lsb : extraLsb)
        u16(b, lsb);
    return b;
}

struct Name {
    int platform;
    int encoding;
    int language;
    int nameId;
    QByteArray raw; // already encoded
};
inline QByteArray utf16be(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        u16(b, c.unicode());
    return b;
}
inline QByteArray name(const std::vector<Name> &names)
{
    QByteArray b;
    u16(b, 0);
    u16(b, int(names.size()));
    // Strings start after the 6-byte header and 12 bytes per record, and their offsets count from
    // there. Two names put the storage at 30; a first string of 20 bytes puts the second at offset
    // 20.
    u16(b, 6 + 12 * int(names.size()));
    QByteArray strings;
    for (const Name &n : names) {
        u16(b, n.platform);
        u16(b, n.encoding);
        u16(b, n.language);
        u16(b, n.nameId);
        u16(b, int(n.raw.size()));
        u16(b, int(strings.size()));
        strings.append(n.raw);
    }
    return b + strings;
}

// cmap subtables: (platform, encoding, subtable bytes).
inline QByteArray cmap(const std::vector<std::tuple<int, int, QByteArray>> &subtables)
{
    QByteArray b;
    u16(b, 0);
    u16(b, int(subtables.size()));
    QByteArray body;
    // Subtable offsets count from the start of the cmap table, so a lone subtable lies at 12.
    const int base = 4 + 8 * int(subtables.size());
    for (const auto &[platform, encoding, sub] : subtables) {
        u16(b, platform);
        u16(b, encoding);
        u32(b, std::uint32_t(base + body.size()));
        body.append(sub);
    }
    return b + body;
}
// Format 4 with one segment per (start, end, delta) plus the final 0xFFFF segment.
inline QByteArray cmapFormat4(const std::vector<std::tuple<int, int, int>> &segments)
{
    // Segments are written as given and must already ascend by end code. Each takes 8 bytes across
    // four parallel arrays: two plus the final one give a length of 16 + 24 = 40.
    const int segCount = int(segments.size()) + 1;
    QByteArray b;
    u16(b, 4);
    u16(b, 16 + 8 * segCount);
    u16(b, 0);
    u16(b, segCount * 2);
    u16(b, 0);
    u16(b, 0);
    u16(b, 0);
    for (const auto &[start, end, delta] : segments)
        u16(b, end);
    u16(b, 0xFFFF);
    u16(b, 0);
    for (const auto &[start, end, delta] : segments)
        u16(b, start);
    u16(b, 0xFFFF);
    for (const auto &[start, end, delta] : segments)
        u16(b, delta);
    // The sum wraps at 16 bits, so a delta of 1 sends 0xFFFF to glyph 0.
    u16(b, 1);
    for (int i = 0; i < segCount; ++i)
        u16(b, 0);
    return b;
}
// Format 12 with (start, end, startGlyph) groups; format 13 when constant.
inline QByteArray cmapFormat12(const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> &groups,
                               int format = 12)
{
    QByteArray b;
    u16(b, format);
    u16(b, 0);
    u32(b, std::uint32_t(16 + 12 * groups.size()));
    u32(b, 0);
    u32(b, std::uint32_t(groups.size()));
    // The third value is the first glyph of a rising run in format 12, but the one glyph for the
    // whole range in format 13.
    for (const auto &[s, e, g] : groups) {
        u32(b, s);
        u32(b, e);
        u32(b, g);
    }
    return b;
}
inline QByteArray cmapFormat0(const std::vector<std::pair<int, int>> &map)
{
    QByteArray b;
    u16(b, 0);
    u16(b, 262);
    u16(b, 0);
    // Codes not listed keep glyph 0. A code must lie in 0 to 255 and a glyph must fit in one byte.
    QByteArray glyphs(256, '\0');
    for (const auto &[cp, g] : map)
        glyphs[cp] = char(g);
    return b + glyphs;
}
inline QByteArray cmapFormat6(int firstCode, const std::vector<int> &glyphs)
{
    QByteArray b;
    u16(b, 6);
    u16(b, 10 + 2 * int(glyphs.size()));
    u16(b, 0);
    u16(b, firstCode);
    u16(b, int(glyphs.size()));
    for (int g : glyphs)
        u16(b, g);
    return b;
}

// A glyph header with the given x extent and no contours of interest.
inline QByteArray glyphHeader(int xMin, int xMax)
{
    QByteArray b;
    // No contour data follows, so the result is 10 bytes long, which the loca offsets in
    // trueTypeTables rely on.
    u16(b, 1);
    u16(b, xMin);
    u16(b, 0);
    u16(b, xMax);
    u16(b, 700);
    return b;
}

// A small TrueType font: glyph 0 (.notdef, box 50..450), glyph 1 'A' (10..590),
// glyph 2 space (no outline), glyph 3 (a zero-width mark, 5..5); 'A' and ' '
// mapped through format 4 (3, 1).
inline Tables trueTypeTables()
{
    QByteArray glyf = glyphHeader(50, 450) + glyphHeader(10, 590) + glyphHeader(5, 5);
    QByteArray loca;
    // There is one offset more than there are glyphs, because a glyph ends where the next begins.
    // Glyph 2 starts and ends at 20 and so is empty.
    for (int offset : {0, 10, 20, 20, 30})
        u16(loca, offset / 2);
    // Three long metrics serve four glyphs: glyph 3 takes the advance 250 of the last pair and its
    // bearing 5 from the extra list.
    return {
        {"cmap", cmap({{3, 1, cmapFormat4({{0x20, 0x20, 2 - 0x20}, {0x41, 0x41, 1 - 0x41}})}})},
        {"glyf", glyf},
        {"head", head(1000, 0)},
        {"hhea", hhea(800, -200, 3)},
        {"hmtx", hmtx({{500, 50}, {600, 10}, {250, 0}}, {5})},
        {"loca", loca},
        {"maxp", maxp(4)},
        {"name", name({{3, 1, 1033, 1, utf16be(QStringLiteral("Probe Sans"))}, {3, 1, 1033, 2, utf16be(QStringLiteral("Regular"))}})},
    };
}

inline QByteArray replaceTable(Tables tables, const QByteArray &tag, const QByteArray &data)
{
    // A tag that is not in the list is appended as a new table, so this can also add one.
    bool found = false;
    for (auto &[t, body] : tables)
        if (t == tag) {
            body = data;
            found = true;
        }
    if (!found)
        tables.emplace_back(tag, data);
    return sfnt(tables);
}

inline Tables withoutTable(Tables tables, const QByteArray &tag)
{
    Tables out;
    for (auto &entry : tables)
        if (entry.first != tag)
            out.push_back(entry);
    return out;
}

// A collection of the given fonts (each built for its own offset).
inline QByteArray collection(const std::vector<Tables> &faces)
{
    QByteArray header("ttcf");
    u32(header, 0x00010000);
    u32(header, std::uint32_t(faces.size()));
    const std::uint32_t dirStart = 12 + 4 * std::uint32_t(faces.size());
    QByteArray body;
    std::vector<std::uint32_t> offsets;
    for (const Tables &t : faces) {
        // Table offsets in a collection count from the start of the file, not of the face, so sfnt
        // needs this position as its base. With two faces the first one starts at 20.
        const std::uint32_t at = dirStart + std::uint32_t(body.size());
        offsets.push_back(at);
        body.append(sfnt(t, QByteArray("\x00\x01\x00\x00", 4), at));
    }
    for (std::uint32_t o : offsets)
        u32(header, o);
    return header + body;
}

} // namespace testfont
