/*
 * Checks the OpenType reader and the writer that turns one face into a font of its own, using
 * fonts built in memory. Helpers turn a list of tables into an sfnt or a collection; tests then
 * drop or replace tables, or overwrite single fields by byte offset, and parse the result. Parsing
 * checks the container, the required tables and the names at once. The character map and glyph
 * tables are examined when metrics are asked for, so their errors appear only then. Failures are
 * compared by their exact message, which shows which check refused the input.
 */
#include "services/fonts/open_type_font.h"

#include "open_type_test_fonts.h"

#include <gtest/gtest.h>

using namespace testfont;

namespace {

QString parseFailure(const QByteArray &bytes)
{
    return failureOf([&] { OpenTypeFontFile::parse(bytes); });
}

// Returns the face by value. The parsed file, and often the font bytes too, are temporaries that
// are gone when a test asks for metrics, so a face has to keep its data alive on its own.
OpenTypeFontFace firstFace(const QByteArray &bytes) { return OpenTypeFontFile::parse(bytes).faceAt(0); }

// The explicit length drops the closing zero of the literal but keeps any U+0000 inside the text,
// where a search for the terminator would stop too early.
template <std::size_t N> QString text16(const char16_t (&s)[N]) { return QString::fromUtf16(s, N - 1); }

// Replaces the name table and leaves the other tables as they were. The new one goes to the end of
// the list.
Tables tablesWithNames(const std::vector<Name> &names)
{
    Tables t = withoutTable(trueTypeTables(), "name");
    t.emplace_back("name", name(names));
    return t;
}

// A record for platform 3 (Windows), encoding 1, whose strings are UTF-16BE. The default language
// 1033 is US English.
Name win(int id, const QString &text, int language = 1033) { return {3, 1, language, id, utf16be(text)}; }

} // namespace

TEST(OpenTypeFontFile, ContainerFailures)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        QString message;
    };
    QByteArray emptyTtc("ttcf\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    QByteArray hugeTtc = emptyTtc;
    // The face count sits at byte 8, after the tag and the version. 4097 is one more than the 4096
    // entries that a later test expects to be accepted.
    setU32(hugeTtc, 8, 4097);
    QByteArray shortList = emptyTtc;
    // Two faces are claimed but only one offset follows: the list would need 20 bytes and the data
    // ends at 16.
    setU32(shortList, 8, 2);
    u32(shortList, 12);
    QByteArray woff = sfnt(trueTypeTables(), "wOFF");
    // Keeps the header, which still claims all eight tables, but only three of their records.
    QByteArray noRecords = sfnt(trueTypeTables()).left(12 + 16 * 3);
    // Several cases sit right at a limit: eleven bytes is one short of a header, and a descender
    // of 1 is the smallest positive one. The case lacking both hhea and maxp fixes the order of
    // the checks, since hhea must be the one reported.
    const std::vector<Case> cases = {
        {"eleven bytes", QByteArray(11, '\0'), QStringLiteral("フォントファイルが破損しています。")},
        {"collection of none", emptyTtc, QStringLiteral("TTC に有効なフォントフェイスがありません。")},
        {"collection of 4097", hugeTtc, QStringLiteral("TTC に有効なフォントフェイスがありません。")},
        {"collection list outside", shortList, QStringLiteral("TTC のフォントフェイス一覧が不正です。")},
        {"WOFF", woff, QStringLiteral("対応していないフォント形式です：wOFF")},
        {"records outside", noRecords, QStringLiteral("フォントテーブル一覧が不正です。")},
        {"no head", sfnt(withoutTable(trueTypeTables(), "head")), QStringLiteral("フォントに head テーブルがありません。")},
        {"no hhea nor maxp", sfnt(withoutTable(withoutTable(trueTypeTables(), "hhea"), "maxp")),
         QStringLiteral("フォントに hhea テーブルがありません。")},
        {"no maxp", sfnt(withoutTable(trueTypeTables(), "maxp")), QStringLiteral("フォントに maxp テーブルがありません。")},
        {"ascender 0", replaceTable(trueTypeTables(), "hhea", hhea(0, -200, 3)), QStringLiteral("フォントのメトリクスが不正です。")},
        {"descender positive", replaceTable(trueTypeTables(), "hhea", hhea(800, 1, 3)),
         QStringLiteral("フォントのメトリクスが不正です。")},
        {"no long metrics", replaceTable(trueTypeTables(), "hhea", hhea(800, -200, 0)),
         QStringLiteral("フォントのメトリクスが不正です。")},
        {"no glyphs", replaceTable(trueTypeTables(), "maxp", maxp(0)), QStringLiteral("フォントのメトリクスが不正です。")},
        {"unitsPerEm 0", replaceTable(trueTypeTables(), "head", head(0)), QStringLiteral("フォントのメトリクスが不正です。")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseFailure(c.bytes), c.message) << c.what;
}

TEST(OpenTypeFontFile, TableOnePastTheEndAndShortHead)
{
    QByteArray bytes = sfnt(trueTypeTables());
    // glyf is directory entry 1: make its length reach one byte past the end.
    const qsizetype rec = 12 + 16 * 1;
    // In a directory record the offset is at byte 8 and the length at byte 12. In a file of 1000
    // bytes with glyf at 200 the length becomes 801, so the table would end at 1001.
    setU32(bytes, rec + 12, std::uint32_t(bytes.size()) - getU32(bytes, rec + 8) + 1);
    EXPECT_EQ(parseFailure(bytes), QStringLiteral("フォントテーブル glyf がファイル範囲外です。"));

    // head as the last table, its 54 bytes cut to 20 (its recorded length agrees).
    Tables t = withoutTable(trueTypeTables(), "head");
    t.emplace_back("head", head().left(20));
    EXPECT_EQ(parseFailure(sfnt(t).left(sfnt(t).size() - 0)), QStringLiteral("head テーブルが不正です。"));
}

TEST(OpenTypeFontFile, DescenderZeroIsAccepted)
{
    // The hhea descender is normally negative and the face reports it with the sign turned, so
    // -200 reads as 200. Zero is the highest value allowed.
    const OpenTypeFontFace face = firstFace(replaceTable(trueTypeTables(), "hhea", hhea(900, 0, 3)));
    EXPECT_EQ(face.ascent, 900);
    EXPECT_EQ(face.descent, 0);
    const OpenTypeFontFace normal = firstFace(sfnt(trueTypeTables()));
    EXPECT_EQ(normal.unitsPerEm, 1000);
    EXPECT_EQ(normal.ascent, 800);
    EXPECT_EQ(normal.descent, 200);
    EXPECT_EQ(normal.numGlyphs, 4);
    EXPECT_EQ(normal.numberOfHMetrics, 3);
    EXPECT_EQ(normal.sfntOffset, 0);
    // The version contains zero bytes, so the length has to be given.
    EXPECT_EQ(normal.sfntVersion, QString::fromLatin1("\x00\x01\x00\x00", 4));
    EXPECT_EQ(normal.standaloneExtension(), QStringLiteral(".ttf"));
}

TEST(OpenTypeFontFile, CollectionFacesAndFaceAt)
{
    std::vector<Tables> faces;
    for (const char *family : {"Zero", "One", "Two"})
        faces.push_back(tablesWithNames({win(1, QString::fromLatin1(family))}));
    const OpenTypeFontFile file = OpenTypeFontFile::parse(collection(faces));
    ASSERT_EQ(file.faces.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file.faces[i].info.index, i);
        EXPECT_EQ(file.faceAt(i).info.familyName, QString::fromLatin1(std::vector<const char *>{"Zero", "One", "Two"}[i]));
        // A face inside a collection starts after the collection header, whereas the directory of
        // a plain font starts at 0.
        EXPECT_GT(file.faces[i].sfntOffset, 0);
    }
    // Both neighbours of the valid range 0 to 2 are refused by number, with no wrap-around or
    // fallback to the first face.
    EXPECT_EQ(failureOf([&] { file.faceAt(3); }), QStringLiteral("フォントフェイス番号が不正です：3"));
    EXPECT_EQ(failureOf([&] { file.faceAt(-1); }), QStringLiteral("フォントフェイス番号が不正です：-1"));
    // Metrics read from the right face, also inside the collection.
    EXPECT_EQ(file.faceAt(2).metricsForCodePoint('A').xMax, 590);
}

TEST(OpenTypeFontFile, CollectionEntriesSharingOneDirectory)
{
    // 4096 entries naming one face: each is that face under its own index.
    const QByteArray face = sfnt(trueTypeTables(), QByteArray("\x00\x01\x00\x00", 4), 12 + 4 * 4096);
    QByteArray ttc("ttcf");
    u32(ttc, 0x00010000);
    u32(ttc, 4096);
    for (int i = 0; i < 4096; ++i)
        u32(ttc, 12 + 4 * 4096);
    const OpenTypeFontFile file = OpenTypeFontFile::parse(ttc + face);
    ASSERT_EQ(file.faces.size(), 4096);
    EXPECT_EQ(file.faces[4095].info.index, 4095);
    EXPECT_EQ(file.faces[4095].info.familyName, QStringLiteral("Probe Sans"));
    EXPECT_EQ(file.faces[4095].metricsForCodePoint('A').xMax, 590);
}

TEST(OpenTypeFontFile, CollectionFacesSharingOneLargeNameTable)
{
    // Twelve directories of their own over shared head, hhea and maxp tables
    // and one name table of 5,003 records: family and subfamily in English,
    // then 5,001 other-language copyright notices sharing one string.
    constexpr int faces = 12;
    // The notices use name ID 0 and languages from 0x040A upwards, so none of them is a family
    // name or US English.
    std::vector<Name> names = {win(1, QStringLiteral("Shared Family")), win(2, QStringLiteral("Bold"))};
    for (int i = 0; i < 5001; ++i)
        names.push_back(win(0, QStringLiteral("x"), 0x040A + i));
    QByteArray nameTable = name(names);
    // Every notice points at the first notice's string.
    const int firstNoticeOffset = 2 * (13 + 4); // after "Shared Family" and "Bold" in UTF-16
    // Record 2 + i starts at 6 + 12 * (2 + i), and its string offset is the last of its six 16-bit
    // fields, at byte 10.
    for (int i = 0; i < 5001; ++i)
        setU16(nameTable, 6 + 12 * (2 + i) + 10, firstNoticeOffset);
    // Drops the strings that no record uses any more. What stays is the 6-byte header, 5003
    // records, the 34 bytes of the two names and 2 bytes for one "x", 60,078 bytes in all.
    nameTable.truncate(6 + 12 * 5003 + firstNoticeOffset + 2);

    const int directorySize = 12 + 16 * 4;
    // The collection header and list take 60 bytes and the twelve directories 12 * 76 = 912, so
    // the shared tables start at 972.
    const std::uint32_t shared = 12 + 4 * faces + faces * directorySize;
    const Tables common = {{"head", head()}, {"hhea", hhea(800, -200, 1)}, {"maxp", maxp(1)}, {"name", nameTable}};
    // One sfnt placed right after the directories gives the shared tables' offsets.
    const QByteArray sharedSfnt = sfnt(common, QByteArray("\x00\x01\x00\x00", 4), shared - directorySize);
    QByteArray ttc("ttcf");
    u32(ttc, 0x00010000);
    u32(ttc, faces);
    for (int i = 0; i < faces; ++i)
        u32(ttc, std::uint32_t(12 + 4 * faces + i * directorySize));
    for (int i = 0; i < faces; ++i)
        ttc += sharedSfnt.left(directorySize);
    // The table data is appended once, after the last directory.
    ttc += sharedSfnt.mid(directorySize);
    // Guards the layout sum above; if it were off, the offsets in the directories would point at
    // the wrong bytes.
    ASSERT_EQ(ttc.size(), qsizetype(shared) + sharedSfnt.size() - directorySize);

    const OpenTypeFontFile file = OpenTypeFontFile::parse(ttc);
    ASSERT_EQ(file.faces.size(), faces);
    for (int i = 0; i < faces; ++i) {
        EXPECT_EQ(file.faces[i].info.index, i);
        EXPECT_EQ(file.faces[i].info.familyName, QStringLiteral("Shared Family")) << i;
        // There is no record with name ID 4, so the full name is put together from family and
        // subfamily.
        EXPECT_EQ(file.faces[i].info.fullName, QStringLiteral("Shared Family Bold")) << i;
    }
}

TEST(OpenTypeFontFaceInfo, NameChoice)
{
    // The last five strings are the expected results. The ASS name is the plain family for a
    // regular style and the full name otherwise, so "Probe Full" with subfamily "regular" still
    // gives "Probe".
    struct Case {
        const char *what;
        std::vector<Name> names;
        QString family, subfamily, full, ass, display;
    };
    // In the cases that compare platforms or languages the winning record comes second, so simply
    // taking the first one would fail. "Roman" counts as a regular style for the ASS name, yet
    // stays in a full name built from IDs 1 and 2, whereas "Regular" is left out there.
    const std::vector<Case> cases = {
        {"no names", {}, "Font", "Regular", "Font", "Font", "Font"},
        {"bold from ids 1 and 2", {win(1, "Probe"), win(2, "Bold")}, "Probe", "Bold", "Probe Bold", "Probe Bold", "Probe Bold"},
        {"lower-case regular", {win(1, "Probe"), win(2, "regular"), win(4, "Probe Full")}, "Probe", "regular", "Probe Full", "Probe",
         "Probe Full"},
        {"upper-case NORMAL", {win(1, "Probe"), win(2, "NORMAL"), win(4, "Probe N")}, "Probe", "NORMAL", "Probe N", "Probe",
         "Probe N"},
        {"Roman", {win(1, "Probe"), win(2, "Roman")}, "Probe", "Roman", "Probe Roman", "Probe", "Probe Roman"},
        {"typographic names win", {win(1, "Probe Light"), win(2, "Regular"), win(16, "Probe"), win(17, "Light")}, "Probe",
         "Light", "Probe Light", "Probe Light", "Probe Light"},
        {"English over Japanese", {win(1, u"プローブ"_qs, 1041), win(1, "Probe")}, "Probe", "Regular", "Probe", "Probe", "Probe"},
        {"Windows other language over Macintosh",
         {{1, 0, 0, 1, QByteArray("Mac")}, win(1, u"プローブ"_qs, 1041)}, u"プローブ"_qs, "Regular", u"プローブ"_qs,
         u"プローブ"_qs, u"プローブ"_qs},
        {"Unicode platform over Windows Japanese", {win(1, u"日本"_qs, 1041), {0, 3, 0, 1, utf16be("Uni")}}, "Uni", "Regular",
         "Uni", "Uni", "Uni"},
        {"Macintosh bytes are Latin-1", {{1, 0, 0, 1, QByteArray("Caf\xE9")}}, u"Café"_qs, "Regular", u"Café"_qs, u"Café"_qs,
         u"Café"_qs},
        {"odd-length and blank records skipped",
         {{3, 1, 1033, 1, QByteArray("\x00P\x00r\x00", 5)}, win(1, text16(u" \u0000\u3000\uFEFF ")), {1, 0, 0, 1, "Kept"}},
         "Kept", "Regular", "Kept", "Kept", "Kept"},
        {"trimmed, NULs removed", {win(1, text16(u"\uFEFF Pro\u0000be \u3000"))}, "Probe", "Regular", "Probe", "Probe", "Probe"},
    };
    for (const Case &c : cases) {
        // An empty list removes the name table altogether, so the first case is a font without
        // that table and not one with an empty table.
        const OpenTypeFontFace face = firstFace(sfnt(c.names.empty() ? withoutTable(trueTypeTables(), "name") : tablesWithNames(c.names)));
        EXPECT_EQ(face.info.familyName, c.family) << c.what;
        EXPECT_EQ(face.info.subfamilyName, c.subfamily) << c.what;
        EXPECT_EQ(face.info.fullName, c.full) << c.what;
        EXPECT_EQ(face.info.assFontName(), c.ass) << c.what;
        EXPECT_EQ(face.info.displayName(), c.display) << c.what;
    }
}

TEST(OpenTypeFontFaceInfo, DerivedNamesOfHandMadeInfo)
{
    // With no full name the ASS name falls back to the family alone, while the display name adds
    // the subfamily unless it is "Regular".
    OpenTypeFontFaceInfo info{0, QStringLiteral("Fam"), QStringLiteral("Italic"), QString()};
    EXPECT_EQ(info.assFontName(), QStringLiteral("Fam"));
    EXPECT_EQ(info.displayName(), QStringLiteral("Fam Italic"));
    info.subfamilyName = QStringLiteral("Regular");
    EXPECT_EQ(info.displayName(), QStringLiteral("Fam"));
}

TEST(OpenTypeFontFaceInfo, NameRecordsOutsideAndStringsPastTheEnd)
{
    QByteArray table = name({win(1, "Probe")});
    // The record count is at byte 2. Records that do not fit make the whole parse fail, because
    // the table's structure cannot be relied on; a single bad string, as below, only loses its own
    // record.
    setU16(table, 2, 500); // 500 records claimed
    Tables withTable = withoutTable(trueTypeTables(), "name");
    withTable.emplace_back("name", table);
    EXPECT_EQ(parseFailure(sfnt(withTable)),
              QStringLiteral("name テーブルのレコードが不正です。"));
    QByteArray past = name({win(1, "Probe")});
    // Byte 10 of the first record, which starts right after the 6-byte header. With the only
    // family record skipped, the family becomes the default "Font".
    setU16(past, 6 + 10, 60000); // string offset far past the end: skipped
    withTable.back().second = past;
    EXPECT_EQ(firstFace(sfnt(withTable)).info.familyName,
              QStringLiteral("Font"));
}

TEST(OpenTypeFontFaceInfo, ManyLongRecordsOfUnusedNamesCostNothing)
{
    // 65535 records of name ID 3, each 65534 bytes long over the same bytes:
    // decoding them all would mean gigabytes of text.
    QByteArray table;
    const int count = 65535;
    u16(table, 0);
    u16(table, count);
    u16(table, 6 + 12 * count);
    for (int i = 0; i < count; ++i) {
        for (int v : {3, 1, 1033, 3, 65534, 0})
            u16(table, v);
    }
    table.append(QByteArray(65534, 'A'));
    Tables t = withoutTable(trueTypeTables(), "name");
    t.emplace_back("name", table);
    // No record here has an ID that the face needs. The parser therefore has to look at the ID
    // before it decodes a string.
    const OpenTypeFontFace face = firstFace(sfnt(t));
    EXPECT_EQ(face.info.familyName, QStringLiteral("Font"));
}

// ---- character map and glyph metrics ----

TEST(OpenTypeGlyphMetrics, TrueTypeGlyphs)
{
    const OpenTypeFontFace face = firstFace(sfnt(trueTypeTables()));
    // The getters return references to stored metrics. The tests compare addresses to show that
    // two requests lead to the same glyph.
    const OpenTypeGlyphMetrics &a = face.metricsForCodePoint('A');
    EXPECT_EQ(a.xMin, 10);
    EXPECT_EQ(a.xMax, 590);
    EXPECT_EQ(a.advanceWidth, 600);
    EXPECT_EQ(a.leftSideBearing, 10);
    // Advance less left bearing less outline width, where the width is 590 - 10 = 580; the result
    // is 10.
    EXPECT_EQ(a.rightSideBearing, 600 - 10 - 580);
    EXPECT_TRUE(a.hasOutline);
    // Asked again: the same object.
    EXPECT_EQ(&face.metricsForCodePoint('A'), &a);
    EXPECT_EQ(&face.metricsForGlyph(1), &a);

    const OpenTypeGlyphMetrics &space = face.metricsForCodePoint(' ');
    EXPECT_EQ(space.xMin, 0);
    EXPECT_EQ(space.xMax, 0);
    EXPECT_FALSE(space.hasOutline);
    // With no outline and no left bearing the whole advance of 250 remains on the right.
    EXPECT_EQ(space.rightSideBearing, 250);

    // Glyph 3 lies past numberOfHMetrics: last advance, its own bearing; its
    // extent is empty, so no outline.
    const OpenTypeGlyphMetrics &mark = face.metricsForGlyph(3);
    EXPECT_EQ(mark.advanceWidth, 250);
    EXPECT_EQ(mark.leftSideBearing, 5);
    EXPECT_EQ(mark.xMin, 5);
    EXPECT_EQ(mark.xMax, 5);
    EXPECT_FALSE(mark.hasOutline);

    // Unmapped, above the BMP with only format 4, and out-of-range ids: glyph 0.
    EXPECT_EQ(&face.metricsForCodePoint('Z'), &face.metricsForGlyph(0));
    EXPECT_EQ(&face.metricsForCodePoint(0x1F600), &face.metricsForGlyph(0));
    EXPECT_EQ(&face.metricsForCodePoint(-5), &face.metricsForGlyph(0));
    // The font has four glyphs, so 4 is the first id out of range.
    EXPECT_EQ(&face.metricsForGlyph(4), &face.metricsForGlyph(0));
    EXPECT_EQ(&face.metricsForGlyph(-1), &face.metricsForGlyph(0));
    EXPECT_EQ(face.metricsForGlyph(0).xMax, 450);
}

TEST(OpenTypeGlyphMetrics, OneLongMetricForAll)
{
    // The count in hhea tells how hmtx is laid out, so both tables must change together. One long
    // metric takes 4 bytes and the remaining glyphs have 2-byte bearings: glyph 2 reads its
    // bearing at 4 + 2 * (2 - 1) = 6, which is 12, and shares the advance 700.
    Tables one = trueTypeTables();
    for (auto &[tag, body] : one) {
        if (tag == "hhea")
            body = hhea(800, -200, 1);
        if (tag == "hmtx")
            body = hmtx({{700, 50}}, {11, 12, 13});
    }
    const OpenTypeFontFace face = firstFace(sfnt(one));
    const std::vector<int> bearings{50, 11, 12, 13};
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(face.metricsForGlyph(g).advanceWidth, 700) << g;
        EXPECT_EQ(face.metricsForGlyph(g).leftSideBearing, bearings[std::size_t(g)]) << g;
    }
}

TEST(OpenTypeGlyphMetrics, CmapChoice)
{
    // A format 4 segment adds its delta to the code, so 0x41 + (1 - 0x41) gives glyph 1.
    const QByteArray f4 = cmapFormat4({{0x41, 0x41, 1 - 0x41}});
    // A format 12 group counts up from its first glyph: 0x1F601 is one past the group's start and
    // gives glyph 2, while 'A' gives 3. The different glyphs for 'A' show which subtable was used.
    const QByteArray f12 = cmapFormat12({{0x41, 0x41, 3}, {0x1F600, 0x1F601, 1}});
    struct Case {
        const char *what;
        std::vector<std::tuple<int, int, QByteArray>> subtables;
        qint64 codePoint;
        int glyph; // -1: "no Unicode cmap"
    };
    // Some cases would give another glyph if handled carelessly. 0x141 cut to its low byte would
    // find glyph 2, and format 13 read as format 12 would give 2 + 0x80 = 130, which is out of
    // range and so glyph 0.
    const std::vector<Case> cases = {
        {"format 12 (3,10) after format 4", {{3, 1, f4}, {3, 10, f12}}, 'A', 3},
        {"format 12 (3,10) before format 4", {{3, 10, f12}, {3, 1, f4}}, 'A', 3},
        {"format 12 beyond the BMP", {{3, 1, f4}, {3, 10, f12}}, 0x1F601, 2},
        {"format 12 platform 0 over format 4", {{3, 1, f4}, {0, 4, f12}}, 'A', 3},
        {"format 4 (3,1) over format 4 (0,3)", {{0, 3, cmapFormat4({{0x41, 0x41, 2 - 0x41}})}, {3, 1, f4}}, 'A', 1},
        {"symbol format 4 only", {{3, 0, f4}}, 'A', -1},
        {"Macintosh format 0", {{1, 0, cmapFormat0({{0x41, 2}, {0xE9, 1}})}}, 0xE9, 1},
        {"format 0 beyond 255", {{1, 0, cmapFormat0({{0x41, 2}})}}, 0x141, 0},
        {"format 6", {{1, 0, cmapFormat6(0x40, {0, 3, 2})}}, 0x41, 3},
        {"format 13 constant glyph", {{0, 6, cmapFormat12({{0x100, 0x1FF, 2}}, 13)}}, 0x180, 2},
        {"glyph id past numGlyphs", {{3, 1, cmapFormat4({{0x41, 0x41, 9 - 0x41}})}}, 'A', 0},
        {"format 12 under (3,1) is not used", {{3, 1, f12}, {1, 0, cmapFormat0({{0x41, 2}})}}, 'A', 2},
    };
    for (const Case &c : cases) {
        const OpenTypeFontFace face = firstFace(replaceTable(trueTypeTables(), "cmap", cmap(c.subtables)));
        if (c.glyph < 0) {
            EXPECT_EQ(failureOf([&] { face.metricsForCodePoint(c.codePoint); }),
                      QStringLiteral("対応する Unicode cmap がありません。"))
                << c.what;
            continue;
        }
        EXPECT_EQ(&face.metricsForCodePoint(c.codePoint), &face.metricsForGlyph(c.glyph)) << c.what;
    }
}

TEST(OpenTypeGlyphMetrics, Failures)
{
    const OpenTypeFontFace noCmap = firstFace(sfnt(withoutTable(trueTypeTables(), "cmap")));
    // Asked twice, because the error has to come back each time and must not turn into a silent
    // glyph 0 once a first attempt has failed.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failureOf([&] { noCmap.metricsForCodePoint('A'); }), QStringLiteral("フォントに cmap テーブルがありません。"));
    // Glyph metrics stay available without a character map.
    EXPECT_EQ(noCmap.metricsForGlyph(1).xMax, 590);

    const OpenTypeFontFace noOutlines = firstFace(sfnt(withoutTable(withoutTable(trueTypeTables(), "glyf"), "loca")));
    EXPECT_EQ(failureOf([&] { noOutlines.metricsForGlyph(1); }),
              QStringLiteral("対応する glyf、CFF、CFF2 アウトラインがありません。"));
    const OpenTypeFontFace noHmtx = firstFace(sfnt(withoutTable(trueTypeTables(), "hmtx")));
    EXPECT_EQ(failureOf([&] { noHmtx.metricsForGlyph(1); }), QStringLiteral("フォントに hmtx テーブルがありません。"));
    // With glyf still present the font counts as having TrueType outlines, so the missing loca is
    // named and not the lack of outlines.
    const OpenTypeFontFace noLoca = firstFace(sfnt(withoutTable(trueTypeTables(), "loca")));
    EXPECT_EQ(failureOf([&] { noLoca.metricsForGlyph(1); }), QStringLiteral("フォントに loca テーブルがありません。"));

    QByteArray badCmap = cmap({{3, 1, cmapFormat4({{0x41, 0x41, 0}})}});
    // The cmap header takes 4 bytes and its one record 8, so the subtable starts at 12 and its
    // 16-bit length is at 14.
    setU16(badCmap, 4 + 8 + 2, 4000); // the subtable's own length runs past the file
    EXPECT_EQ(failureOf([&] { firstFace(replaceTable(trueTypeTables(), "cmap", badCmap)).metricsForCodePoint('A'); }),
              QStringLiteral("cmap format 4 が範囲外です。"));
    QByteArray badGroups = cmap({{3, 10, cmapFormat12({{0x41, 0x41, 1}})}});
    // In format 12 the group count is at byte 12 of the subtable. 100,000 groups of 12 bytes would
    // need 1.2 MB.
    setU32(badGroups, 4 + 8 + 12, 100000);
    EXPECT_EQ(failureOf([&] { firstFace(replaceTable(trueTypeTables(), "cmap", badGroups)).metricsForCodePoint('A'); }),
              QStringLiteral("cmap のグループが範囲外です。"));
}

// ---- standalone writer ----

namespace {

// Sums the file as big-endian 32-bit words, wrapping on overflow, with missing bytes at the end
// taken as zero. The bytes "abcde" count as 0x61626364 + 0x65000000.
std::uint32_t wholeFileChecksum(const QByteArray &b)
{
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < b.size(); i += 4) {
        std::uint32_t w = 0;
        for (int k = 0; k < 4; ++k)
            w = (w << 8) | (i + k < b.size() ? std::uint8_t(b.at(i + k)) : 0u);
        sum += w;
    }
    return sum;
}

void expectSoundStandalone(const QByteArray &out)
{
    EXPECT_EQ(out.size() % 4, 0);
    // The adjustment in head is chosen so that a whole font file sums to this constant. It holds
    // only if the writer computed it over the bytes it really wrote.
    EXPECT_EQ(wholeFileChecksum(out), 0xB1B0AFBAu);
    const int n = (std::uint8_t(out[4]) << 8) | std::uint8_t(out[5]);
    QByteArray previous;
    for (int i = 0; i < n; ++i) {
        const QByteArray tag = out.mid(12 + 16 * i, 4);
        // Strictly ascending, so a repeated tag fails as well. Readers may search the directory by
        // halving and depend on this order.
        EXPECT_LT(previous, tag);
        previous = tag;
        EXPECT_EQ(getU32(out, 12 + 16 * i + 8) % 4, 0u);
    }
}

} // namespace

TEST(OpenTypeStandaloneFont, LayoutOrderAndChecksum)
{
    Tables t = trueTypeTables();
    t.emplace_back("CFF ", QByteArray("\x01\x00\x04\x01", 4)); // sorted before cmap; glyf still wins
    // Five bytes, and last in tag order, so the file length is a multiple of four only if the
    // final table is padded too.
    t.emplace_back("zzzz", QByteArray("abcde"));
    QByteArray source = sfnt(t);
    setU32(source, 12 + 16 * 1 + 4, 0xDEADBEEF); // glyf's stored checksum is copied unchanged
    const OpenTypeFontFace face = firstFace(source);
    EXPECT_EQ(face.metricsForGlyph(1).xMax, 590);
    const QByteArray out = face.buildStandaloneFont();
    expectSoundStandalone(out);
    EXPECT_EQ(out.left(4), source.left(4));
    // Ten tables: the largest power of two below is 8, which gives a search range of 16 * 8 = 128,
    // an entry selector of 3 and a range shift of 16 * (10 - 8) = 32.
    EXPECT_EQ(getU32(out, 4) >> 16, 10u);
    EXPECT_EQ(getU32(out, 4) & 0xFFFF, 128u);
    EXPECT_EQ(getU32(out, 8) >> 16, 3u);
    EXPECT_EQ(getU32(out, 8) & 0xFFFF, 32u);
    // Tags are ordered by byte value, so upper case comes before lower case although the source
    // listed this table near the end.
    EXPECT_EQ(out.mid(12, 4), QByteArray("CFF "));
    EXPECT_EQ(out.mid(28, 4), QByteArray("cmap"));
    EXPECT_EQ(out.mid(44, 4), QByteArray("glyf"));
    EXPECT_EQ(getU32(out, 44 + 4), 0xDEADBEEFu);
    // The first table's data follows the directory directly, at 12 + 160 = 172.
    EXPECT_EQ(getU32(out, 12 + 8), std::uint32_t(12 + 16 * 10));
    // The copy reads back as the same face.
    const OpenTypeFontFace again = firstFace(out);
    EXPECT_EQ(again.info.familyName, QStringLiteral("Probe Sans"));
    EXPECT_EQ(again.metricsForCodePoint('A').xMax, 590);
}

TEST(OpenTypeStandaloneFont, FaceOfACollection)
{
    const QByteArray ttc = collection({tablesWithNames({win(1, "First")}), tablesWithNames({win(1, "Second")})});
    const OpenTypeFontFace second = OpenTypeFontFile::parse(ttc).faceAt(1);
    const QByteArray out = second.buildStandaloneFont();
    expectSoundStandalone(out);
    const OpenTypeFontFile file = OpenTypeFontFile::parse(out);
    ASSERT_EQ(file.faces.size(), 1);
    EXPECT_EQ(file.faceAt(0).info.familyName, QStringLiteral("Second"));
    // The index is a face's place in its own file, so face 1 of the collection becomes face 0 of
    // the copy.
    EXPECT_EQ(file.faceAt(0).info.index, 0);
}

TEST(OpenTypeStandaloneFont, RefusesACopyLargerThanItsSource)
{
    // Many directory entries over the same large block: a copy would multiply it.
    Tables t = trueTypeTables();
    t.emplace_back("zblk", QByteArray(200000, 'x'));
    QByteArray bytes = sfnt(t);
    const int n = int(t.size());
    const qsizetype blockRec = 12 + 16 * (n - 1);
    // Re-point cmap's entry at the block too (cmap's data is not needed here).
    setU32(bytes, 12 + 8, getU32(bytes, blockRec + 8));
    setU32(bytes, 12 + 12, getU32(bytes, blockRec + 12));
    const OpenTypeFontFace face = firstFace(bytes);
    EXPECT_EQ(failureOf([&] { face.buildStandaloneFont(); }),
              QStringLiteral("単体フォントの大きさが元のフォントファイルを超えるため、書き出せません。"));
}
