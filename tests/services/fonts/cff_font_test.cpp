// The CFF/CFF2 reader and the Type 2 charstring interpreter on hand-made bytes.
#include "services/fonts/cff_font.h"
#include "services/fonts/open_type_font.h"
#include "services/fonts/type2_charstring.h"

#include "open_type_test_fonts.h"

#include <gtest/gtest.h>

#include <functional>

using namespace opentype_internal;
using namespace testfont;

namespace {

// Each value becomes one byte, so the list reads like the font data it stands for.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        u8(b, v);
    return b;
}

// Charstring and DICT encoding.
QByteArray n(int v)
{
    // Small values take one byte (0 becomes 139) and the rest take 28 plus two bytes, so 500
    // becomes 1C 01 F4. The argument must fit in 16 signed bits. Both charstrings and DICTs read
    // these two forms alike, so the helper serves for either.
    QByteArray b;
    if (v >= -107 && v <= 107) {
        u8(b, v + 139);
    } else {
        u8(b, 28);
        u16(b, v);
    }
    return b;
}
QByteArray op(int b) { return bytesOf({b}); }
QByteArray esc(int x) { return bytesOf({12, x}); }
// Takes five bytes whatever the value. The table builders depend on this: they can work out the
// length of a DICT before they know the offsets that go into it. It is for DICTs alone, since a
// charstring reads byte 29 as callgsubr.
QByteArray longInt(std::uint32_t v)
{
    QByteArray b = bytesOf({29});
    u32(b, v);
    return b;
}

const QByteArray rmoveto = op(21), rlineto = op(5), rrcurveto = op(8), endchar = op(14), callsubr = op(10),
                 callgsubr = op(29), hintmask = op(19), hstem = op(1), vstem = op(3), blend = op(16), vsindex = op(15),
                 ret = op(11);

// The count is 16 bits wide in CFF and 32 in CFF2, and an empty INDEX ends right after it. Offsets
// take four bytes, start at 1 and have one more entry than there are objects: sizes 2 and 1 give
// 1, 3, 4.
QByteArray cffIndex(const std::vector<QByteArray> &objects, bool cff2)
{
    QByteArray b;
    if (cff2)
        u32(b, std::uint32_t(objects.size()));
    else
        u16(b, int(objects.size()));
    if (objects.empty())
        return b;
    u8(b, 4);
    std::uint32_t offset = 1;
    u32(b, offset);
    QByteArray data;
    for (const QByteArray &o : objects) {
        offset += std::uint32_t(o.size());
        u32(b, offset);
        data.append(o);
    }
    return b + data;
}

// Both ends are empty when nothing was drawn. The error is empty on success, and after a failure
// the extent may still hold what was drawn before it.
struct Outcome {
    std::optional<double> minX, maxX;
    QString error;
};

// Runs one charstring with its own subroutine INDEXes.
Outcome run(const QByteArray &charstring, bool cff2 = false, std::vector<QByteArray> locals = {},
            std::vector<QByteArray> globals = {}, int unitsPerEm = 1000, std::function<int(qint64)> regions = {})
{
    // The buffer holds the global INDEX, the local INDEX and then the charstring, so the local
    // INDEX starts at the size of the first and the charstring at the size of both. The cff2 flag
    // must match in writing and parsing because it changes the width of the count.
    const QByteArray g = cffIndex(globals, cff2);
    const QByteArray l = cffIndex(locals, cff2);
    const QByteArray buffer = g + l + charstring;
    const FontByteReader data(buffer);
    const CffIndex globalIndex = CffIndex::parse(data, 0, cff2);
    const CffIndex localIndex = CffIndex::parse(data, g.size(), cff2);
    CffBoundsBuilder bounds(kDefaultCffMatrix, unitsPerEm);
    // An empty list of locals passes a null pointer and not an empty INDEX, the two being
    // different cases for callsubr. Without a region function, one region is reported for whatever
    // index is asked.
    Type2Interpreter interpreter(bounds, data, globalIndex, cff2, locals.empty() ? nullptr : &localIndex, 0,
                                 regions ? regions : [](qint64) { return 1; });
    Outcome outcome;
    // Font errors become part of the outcome so that a test can compare the message; other
    // exceptions pass through.
    try {
        interpreter.run(g.size() + l.size(), buffer.size());
    } catch (const OpenTypeFontException &e) {
        outcome.error = e.message;
    }
    outcome.minX = bounds.minX();
    outcome.maxX = bounds.maxX();
    return outcome;
}

void expectExtent(const Outcome &o, double minX, double maxX, const char *what)
{
    EXPECT_TRUE(o.error.isEmpty()) << what << ": " << o.error.toStdString();
    // The assertion leaves this helper before an empty optional is read, but the calling test goes
    // on.
    ASSERT_TRUE(o.minX && o.maxX) << what;
    EXPECT_DOUBLE_EQ(*o.minX, minX) << what;
    EXPECT_DOUBLE_EQ(*o.maxX, maxX) << what;
}

} // namespace

// The forms follow the first byte: F7 00 is 108, FE FF is -(3 * 256) - 255 - 108 = -1131, and FF
// starts a 16.16 fixed number, where 0x18000 / 65536 = 1.5. In reals each nibble is a digit or
// sign, so E2 A2 5F spells -2.25. The field next is the offset behind the number; -1 marks a case
// that must be refused.
TEST(CffNumbers, Forms)
{
    struct Case {
        QByteArray bytes;
        bool dict;
        double value;
        qint64 next;
    };
    std::vector<Case> cases = {
        {bytesOf({0x8B}), false, 0, 1},
        {bytesOf({0xF7, 0x00}), false, 108, 2},
        {bytesOf({0xFE, 0xFF}), false, -1131, 2},
        {bytesOf({0x1C, 0x01, 0xF4}), false, 500, 3},
        {bytesOf({0x1D, 0x00, 0x01, 0x86, 0xA0}), true, 100000, 5},
        {bytesOf({0x1E, 0xE2, 0xA2, 0x5F}), true, -2.25, 4},
        {bytesOf({0x1E, 0x1C, 0x3F}), true, 0.001, 3},
        {bytesOf({0x1E, 0x1B, 0x99, 0x9F}), true, 0, -1}, // 1E999: refused
        {bytesOf({0x1E, 0x1C, 0x99, 0x9F}), true, 0, 4},                // 1E-999: too small, 0
        {bytesOf({0x1E, 0xAA, 0xFF}), true, 0, 3},                      // ".." is no number: 0
        {bytesOf({0xFF, 0x00, 0x01, 0x80, 0x00}), false, 1.5, 5},
    };
    // Underflow and overflow differ: a real too small for a double reads as 0 and is consumed to
    // its end, while one too large is refused.
    QByteArray tiny = bytesOf({0x1E, 0x0A}) + QByteArray(200, '\0') + bytesOf({0x1F}); // 0.(399 zeros)1
    cases.push_back({tiny, true, 0, 203});
    QByteArray huge = bytesOf({0x1E}) + QByteArray(200, '\x11') + bytesOf({0xFF}); // 400 digits
    cases.push_back({huge, true, 0, -1});
    for (const Case &c : cases) {
        const FontByteReader data(c.bytes);
        if (c.next < 0) {
            EXPECT_EQ(failureOf([&] { readCffNumber(data, 0, c.bytes.size(), c.dict); }),
                      QStringLiteral("CFF の実数が不正です。"));
            continue;
        }
        const CffNumber number = readCffNumber(data, 0, c.bytes.size(), c.dict);
        EXPECT_DOUBLE_EQ(number.value, c.value) << c.bytes.toHex().toStdString();
        EXPECT_EQ(number.next, c.next) << c.bytes.toHex().toStdString();
    }
    const QByteArray truncated = bytesOf({0xF8});
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(truncated), 0, 1); }), QStringLiteral("CFF の数値が不正です。"));
    const QByteArray shortint = bytesOf({0x1C, 0x01});
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(shortint), 0, 2); }), QStringLiteral("CFF shortint が不正です。"));
    // The same two bytes fail in different ways: in a DICT, 29 starts a 32-bit number that is cut
    // off here, while in a charstring it starts no number.
    const QByteArray longint = bytesOf({0x1D, 0x01});
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(longint), 0, 2, true); }), QStringLiteral("CFF longint が不正です。"));
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(longint), 0, 2, false); }),
              QStringLiteral("対応していない CFF 数値形式です：29"));
    const QByteArray fixed = bytesOf({0xFF, 0x01});
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(fixed), 0, 2); }), QStringLiteral("CFF fixed の数値が不正です。"));
    const QByteArray reserved = bytesOf({24});
    EXPECT_EQ(failureOf([&] { readCffNumber(FontByteReader(reserved), 0, 1, true); }),
              QStringLiteral("対応していない CFF 数値形式です：24"));
}

TEST(CffIndexReader, Layouts)
{
    // The byte after the zero count must be left alone, as an empty INDEX has no offset size;
    // nextOffset shows that reading stopped before it.
    const QByteArray empty2 = bytesOf({0, 0, 0xAA});
    const CffIndex e = CffIndex::parse(FontByteReader(empty2), 0);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.nextOffset, 2);
    const QByteArray empty4 = bytesOf({0, 0, 0, 0, 0xAA});
    EXPECT_EQ(CffIndex::parse(FontByteReader(empty4), 0, true).nextOffset, 4);

    // Count 2, offset size 1 and offsets 1, 3, 4 take six bytes. Offsets count from the byte
    // before the data, here position 5, so the objects are 6 to 8 and 8 to 9 and the next
    // structure starts at 9.
    const QByteArray two = bytesOf({0, 2, 1, 1, 3, 4, 0xA, 0xB, 0xC, 0xEE});
    const FontByteReader data(two);
    const CffIndex i = CffIndex::parse(data, 0);
    EXPECT_EQ(i.count, 2);
    EXPECT_EQ(i.nextOffset, 9);
    EXPECT_EQ(i.objectRange(data, 0), std::make_pair(qint64(6), qint64(8)));
    EXPECT_EQ(i.objectRange(data, 1), std::make_pair(qint64(8), qint64(9)));
    EXPECT_EQ(failureOf([&] { i.objectRange(data, 2); }), QStringLiteral("CFF INDEX の番号が不正です：2"));

    struct Case {
        QByteArray bytes;
        QString message;
    };
    // In order: a cut count, offset size 5, no offset size, a first offset of 0 where 1 is
    // required, one offset where two objects need three, an end offset past the data, and a count
    // of 0x100001.
    const std::vector<Case> cases = {
        {bytesOf({0}), QStringLiteral("CFF INDEX が不正です。")},
        {bytesOf({0, 1, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 9}), QStringLiteral("CFF INDEX の offsetSize が不正です。")},
        {bytesOf({0, 1}), QStringLiteral("CFF INDEX の offsetSize が不正です。")},
        {bytesOf({0, 1, 1, 0, 2, 9}), QStringLiteral("CFF INDEX のオフセットが不正です。")},
        {bytesOf({0, 2, 1, 1}), QStringLiteral("CFF INDEX のオフセット一覧が不正です。")},
        {bytesOf({0, 1, 1, 1, 9, 0}), QStringLiteral("CFF INDEX のデータが範囲外です。")},
        {bytesOf({0x00, 0x10, 0x00, 0x01, 1}), QStringLiteral("CFF INDEX の項目数が不正です。")},
    };
    for (const Case &c : cases) {
        // Selects the last case, the single one with five bytes; its count needs the four-byte
        // CFF2 form.
        const bool cff2 = c.bytes.size() == 5 && c.bytes[1] == 0x10;
        EXPECT_EQ(failureOf([&] { CffIndex::parse(FontByteReader(c.bytes), 0, cff2); }), c.message) << c.bytes.toHex().toStdString();
    }
}

TEST(CffFdSelect, FormatsAndClamping)
{
    // Format 3: glyphs 0-1 -> Font DICT 1, 2-4 -> 7 (only 3 exist: 2).
    const QByteArray f3 = bytesOf({3, 0, 2, 0, 0, 1, 0, 2, 7, 0, 5});
    EXPECT_EQ(readCffFdSelect(FontByteReader(f3), 0, 5, 3, false), (std::vector<std::uint16_t>{1, 1, 2, 2, 2}));
    EXPECT_EQ(readCffFdSelect(FontByteReader(f3), 0, 5, 0, false), (std::vector<std::uint16_t>{0, 0, 0, 0, 0}));
    // Ranges reaching past the glyph count stop at it.
    EXPECT_EQ(readCffFdSelect(FontByteReader(f3), 0, 3, 9, false), (std::vector<std::uint16_t>{1, 1, 7}));
    // Format 0 has one byte per glyph after the format byte, so three glyphs fit and a fourth
    // would read past the end.
    const QByteArray f0 = bytesOf({0, 2, 0, 1});
    EXPECT_EQ(readCffFdSelect(FontByteReader(f0), 0, 3, 3, false), (std::vector<std::uint16_t>{2, 0, 1}));
    EXPECT_EQ(failureOf([&] { readCffFdSelect(FontByteReader(f0), 0, 4, 3, false); }),
              QStringLiteral("CFF FDSelect format 0 が不正です。"));
    // Format 4 is format 3 with wider fields: a 32-bit range count and glyph numbers and a 16-bit
    // Font DICT index. It is accepted when the CFF2 flag is set and refused as unknown otherwise.
    const QByteArray f4 = bytesOf({4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3});
    EXPECT_EQ(readCffFdSelect(FontByteReader(f4), 0, 3, 2, true), (std::vector<std::uint16_t>{1, 1, 1}));
    EXPECT_EQ(failureOf([&] { readCffFdSelect(FontByteReader(f4), 0, 3, 2, false); }),
              QStringLiteral("対応していない CFF FDSelect 形式です：4"));
    // Nine ranges are announced but just one is there, and the closing glyph number is absent.
    const QByteArray f3short = bytesOf({3, 0, 9, 0, 0, 1});
    EXPECT_EQ(failureOf([&] { readCffFdSelect(FontByteReader(f3short), 0, 3, 2, false); }),
              QStringLiteral("CFF FDSelect が範囲外です。"));
    const QByteArray f2 = bytesOf({2});
    EXPECT_EQ(failureOf([&] { readCffFdSelect(FontByteReader(f2), 0, 3, 2, false); }),
              QStringLiteral("対応していない CFF FDSelect 形式です：2"));
}

// Extents are in font units after the matrix: x 100 becomes 100 * 0.001 * 2048 = 204.8 at 2048
// units. In the bulge case both control points lie at x 100 and both ends at 0, so x is 300t(1 -
// t), which peaks at 75 for t = 0.5.
TEST(Type2Charstrings, LinesCurvesAndScale)
{
    const QByteArray moveLine = n(100) + n(0) + rmoveto + n(50) + n(0) + rlineto + endchar;
    expectExtent(run(moveLine), 100, 150, "1000 units");
    expectExtent(run(moveLine, false, {}, {}, 2048), 204.8, 307.2, "2048 units");
    // A width in front of the first move neither moves the point nor counts.
    expectExtent(run(n(7) + n(100) + n(0) + rmoveto + n(50) + n(0) + rlineto), 100, 150, "width before rmoveto");
    // The bulging curve reaches its true extremum, not its control points.
    expectExtent(run(n(0) + n(0) + rmoveto + n(100) + n(0) + n(0) + n(0) + n(-100) + n(0) + rrcurveto), 0, 75, "bulge");
    // A glyph of moves only has no extent.
    const Outcome moves = run(n(100) + n(0) + rmoveto + n(5) + op(22) + endchar);
    EXPECT_FALSE(moves.minX);
}

TEST(Type2Charstrings, HintMasksSkipTheirBytes)
{
    // Drawn after the mask, so a wrong byte count shows in the extent: a mask byte of FF left
    // unskipped would start a five-byte number and swallow part of these operands.
    const QByteArray tail = n(100) + n(0) + rmoveto + n(50) + n(0) + rlineto;
    // 3 hstem pairs and 2 vstem pairs (plus a width): one mask byte.
    const QByteArray five = n(9) + n(10) + n(20) + n(10) + n(20) + n(10) + n(20) + hstem + n(10) + n(20) + n(10) + n(20) + vstem
        + hintmask + bytesOf({0xFF}) + tail;
    expectExtent(run(five), 100, 150, "5 stems");
    // 9 stems (the last four implicit vstems given to hintmask): two bytes.
    QByteArray nine;
    for (int i = 0; i < 5; ++i)
        nine += n(10) + n(20);
    nine += hstem;
    for (int i = 0; i < 4; ++i)
        nine += n(10) + n(20);
    nine += hintmask + bytesOf({0xFF, 0xFF}) + tail;
    expectExtent(run(nine), 100, 150, "9 stems");
}

// Each snippet leaves its result on the stack, and the line drawn from the origin turns it into an
// extent: 7 gives 0 to 7 and -5 gives -5 to 0. A result of 0 still draws a line of no length, so
// the extent exists and is 0 to 0.
TEST(Type2Charstrings, ArithmeticAndStackOperators)
{
    struct Case {
        const char *what;
        QByteArray ops; // leaves one value v; the glyph draws a line by (v, 0)
        double value;
    };
    // Roll up turns 1 2 3 into 3 1 2, and two subtractions give 3 - (1 - 2) = 4; roll down gives 2
    // 3 1 and so 2 - (3 - 1) = 0. With 5 7 on the stack, index 1 copies 5 (sum 17) and a negative
    // index copies 7 (sum 19). Invalid arithmetic and storage slots outside the array give 0 and
    // do not fail the glyph.
    const std::vector<Case> cases = {
        {"add", n(3) + n(4) + esc(10), 7},
        {"sub", n(3) + n(4) + esc(11), -1},
        {"mul", n(3) + n(4) + esc(24), 12},
        {"div", n(8) + n(2) + esc(12), 4},
        {"div by 0", n(8) + n(0) + esc(12), 0},
        {"neg", n(5) + esc(14), -5},
        {"abs", n(-5) + esc(9), 5},
        {"sqrt", n(16) + esc(26), 4},
        {"sqrt of negative", n(-4) + esc(26), 0},
        {"and", n(1) + n(0) + esc(3), 0},
        {"or", n(1) + n(0) + esc(4), 1},
        {"not", n(0) + esc(5), 1},
        {"eq", n(3) + n(3) + esc(15), 1},
        {"random", esc(23), 0.5},
        {"exch drop", n(7) + n(9) + esc(28) + esc(18), 9},
        {"dup", n(7) + esc(27) + esc(10), 14},
        {"ifelse first", n(10) + n(20) + n(1) + n(2) + esc(22), 10},
        {"ifelse second", n(10) + n(20) + n(3) + n(2) + esc(22), 20},
        {"index 1", n(5) + n(7) + n(1) + esc(29) + esc(10) + esc(10), 17},
        {"index negative copies the top", n(5) + n(7) + n(-1) + esc(29) + esc(10) + esc(10), 19},
        {"index past the bottom copies it", n(5) + n(7) + n(9) + esc(29) + esc(10) + esc(10), 17},
        {"roll up", n(1) + n(2) + n(3) + n(3) + n(1) + esc(30) + esc(11) + esc(11), 4},
        {"roll down", n(1) + n(2) + n(3) + n(3) + n(-1) + esc(30) + esc(11) + esc(11), 0},
        {"put get", n(5) + n(0) + esc(20) + n(0) + esc(21), 5},
        {"put at -1 stores nothing", n(5) + n(-1) + esc(20) + n(0) + esc(21), 0},
        {"get at 40", n(40) + esc(21), 0},
    };
    for (const Case &c : cases) {
        const Outcome o = run(n(0) + n(0) + rmoveto + c.ops + n(0) + rlineto);
        expectExtent(o, std::min(0.0, c.value), std::max(0.0, c.value), c.what);
    }
}

// The last operand of flex1 belongs to the axis with the larger total movement, and the other
// coordinate returns to its start. The first case moves 50 by 1, so 7 is added to x; the second
// moves 5 by 10, so 7 goes to y and x falls back to 0. The line that follows makes the end point
// visible in the extent.
TEST(Type2Charstrings, FlexOneEndPoints)
{
    // Mostly horizontal: ends at x 0 + 50 + 7; then a line of 30 from there.
    const QByteArray horizontal = n(0) + n(0) + rmoveto + n(10) + n(1) + n(10) + n(1) + n(10) + n(1) + n(10) + n(-1) + n(10)
        + n(-1) + n(7) + esc(37) + n(30) + n(0) + rlineto;
    expectExtent(run(horizontal), 0, 87, "horizontal flex1");
    // Mostly vertical: ends back at x 0, so the line reaches 30.
    const QByteArray vertical = n(0) + n(0) + rmoveto + n(1) + n(10) + n(1) + n(10) + n(1) + n(10) + n(1) + n(-10) + n(1)
        + n(-10) + n(7) + esc(37) + n(30) + n(0) + rlineto;
    const Outcome o = run(vertical);
    ASSERT_TRUE(o.maxX);
    EXPECT_DOUBLE_EQ(*o.maxX, 30);
}

// A subroutine operand is the index minus a bias that depends on the count. In the later checks
// the pairs left for rlineto show what callsubr took: 5 50 0 ends at x 5 because the bad index was
// consumed, while 5 -107 50 0 draws two lines and ends at 55.
TEST(Type2Charstrings, Subroutines)
{
    // Bias 107 below 1240 subroutines, 1131 below 33900, 32768 above.
    for (const int count : {1239, 1240, 33900}) {
        // Every subroutine but the last is a bare return, so a call with the wrong bias draws
        // nothing. The last one has no return and ends by running out of bytes.
        std::vector<QByteArray> subrs(std::size_t(count), ret);
        const int target = count - 1;
        // The remainder keeps the length small and still differs between the counts: 238, 239 and
        // 899.
        subrs[std::size_t(target)] = n(0) + n(0) + rmoveto + n(target % 1000) + n(0) + rlineto;
        const int bias = count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
        const Outcome o = run(n(target - bias) + callsubr, false, subrs);
        expectExtent(o, 0, target % 1000, "bias");
    }
    // An index outside the INDEX is consumed and ignored.
    expectExtent(run(n(5) + n(-200) + callsubr + n(50) + n(0) + rlineto, false, {ret}), 0, 5, "outside");
    // Without local subroutines callsubr leaves the stack alone.
    expectExtent(run(n(5) + n(-107) + callsubr + n(50) + n(0) + rlineto), 0, 55, "no local subroutines");
    // Global subroutines.
    expectExtent(run(n(-107) + callgsubr, false, {}, {n(30) + n(0) + rlineto}), 0, 30, "global");
    // endchar inside a subroutine ends the glyph.
    expectExtent(run(n(-107) + callsubr + n(500) + n(0) + rlineto, false, {n(50) + n(0) + rlineto + endchar}), 0, 50, "endchar");

    // 32 nested levels are allowed, 33 are not.
    for (const int levels : {32, 33}) {
        std::vector<QByteArray> chain;
        // Each entry calls the next and the final one draws, so the chain has as many nested calls
        // as levels. The charstring that starts it is not counted as one.
        for (int i = 0; i < levels - 1; ++i)
            chain.push_back(n(i + 1 - 107) + callsubr);
        chain.push_back(n(20) + n(0) + rlineto);
        const Outcome o = run(n(-107) + callsubr, false, chain);
        if (levels == 32)
            expectExtent(o, 0, 20, "32 levels");
        else
            EXPECT_EQ(o.error, QStringLiteral("CFF サブルーチンの再帰が深すぎます。"));
    }
}

TEST(Type2Charstrings, BlendKeepsWhatLiesBelowItsOperands)
{
    // Answers how many regions a variation index has. A blend of n values takes n defaults and n
    // deltas per region, so two values with one region take four operands besides the count, and
    // the defaults are what remains.
    const auto oneRegion = [](qint64) { return 1; };
    // 10 20 (defaults) 1 2 (deltas) 2 blend -> 10 20.
    expectExtent(run(n(0) + n(0) + rmoveto + n(10) + n(20) + n(1) + n(2) + n(2) + blend + rlineto, true, {}, {}, 1000, oneRegion),
                 0, 10, "two values");
    // 80 300 20 1 blend rlineto: the 80 below stays.
    expectExtent(run(n(80) + n(300) + n(20) + n(1) + blend + rlineto, true, {}, {}, 1000, oneRegion), 0, 80, "below");
    // vsindex 1 has two regions: 7 80 20 25 1 blend 0 -> 7 80 0.
    const auto twoForOne = [](qint64 vs) { return vs == 1 ? 2 : 1; };
    // Shows that vsindex reaches the region function: with a single region, blend would take 20
    // and 25 alone and leave 7 80 20, so the lines would end at 27 instead of 7.
    expectExtent(run(n(1) + vsindex + n(7) + n(80) + n(20) + n(25) + n(1) + blend + n(0) + rlineto, true, {}, {}, 1000, twoForOne),
                 0, 7, "vsindex");
    // In CFF the blend byte does nothing at all.
    expectExtent(run(n(10) + n(20) + n(1) + n(2) + n(2) + blend + rlineto), 0, 11, "CFF");
    // Too few operands fail the glyph.
    EXPECT_EQ(run(n(1) + n(3) + blend, true, {}, {}, 1000, oneRegion).error, QStringLiteral("CFF2 blend のオペランドが不足しています。"));
}

// Each limit turns hostile or broken data into an error for this one glyph instead of a crash, an
// endless run or an infinite extent. The stack holds 48 operands in CFF and 513 in CFF2; one more
// fails at the push.
TEST(Type2Charstrings, LimitsFailTheGlyph)
{
    QByteArray many;
    for (int i = 0; i < 48; ++i)
        many += n(1);
    EXPECT_TRUE(run(many + rlineto).error.isEmpty());
    EXPECT_EQ(run(many + n(1) + rlineto).error, QStringLiteral("CFF charstring の引数スタックがあふれました。"));
    QByteArray cff2Many;
    for (int i = 0; i < 513; ++i)
        cff2Many += n(1);
    EXPECT_TRUE(run(cff2Many + rlineto, true).error.isEmpty());
    EXPECT_EQ(run(cff2Many + n(1), true).error, QStringLiteral("CFF charstring の引数スタックがあふれました。"));

    // A tree of subroutines that each call the next one twice: 2^30 calls.
    std::vector<QByteArray> tree;
    // The tree is 31 calls deep, within the nesting limit of 32, so it is the limit on the total
    // work that has to stop it.
    for (int i = 0; i < 30; ++i)
        tree.push_back(n(i + 1 - 107) + callsubr + n(i + 1 - 107) + callsubr);
    tree.push_back(n(1) + n(0) + rlineto);
    EXPECT_EQ(run(n(-107) + callsubr, false, tree).error, QStringLiteral("CFF グリフの処理量が上限を超えました。"));

    // Squaring 32767 eight times overflows to infinity.
    QByteArray overflow = n(32767);
    // Duplicate and multiply squares the top value. After six rounds it is 32767^64, near 10^289;
    // the seventh exceeds the range of a double.
    for (int i = 0; i < 8; ++i)
        overflow += esc(27) + esc(24);
    EXPECT_EQ(run(overflow + n(0) + rlineto).error, QStringLiteral("CFF charstring の計算結果が数値になりません。"));
    // Huge but finite moves whose sum is infinite fail as well.
    QByteArray big = n(32767);
    for (int i = 0; i < 6; ++i)
        big += esc(27) + esc(24); // 32767^64
    // The product is 32767^68 * 16, just under 2^1024 and so still finite. Each operand passes the
    // arithmetic check, and it takes the second move to make the position infinite, which reaches
    // the separate check on coordinates.
    big += n(32767) + esc(27) + esc(24) + esc(27) + esc(24) + esc(24) + n(16) + esc(24); // about 1.7e308
    const QByteArray far = big + n(0) + rmoveto + big + n(0) + rmoveto + n(1) + n(0) + rlineto;
    EXPECT_EQ(run(far).error, QStringLiteral("CFF グリフの座標が不正です。"));

    // rcurveline with an incomplete curve fails with the generic range error.
    EXPECT_EQ(run(n(1) + n(2) + n(3) + n(4) + op(24)).error,
              QStringLiteral("フォントデータの読み取り位置がファイルの範囲外です。"));
}

TEST(CffBounds, IntegralCoordinatesStayIntegral)
{
    struct Case {
        CffMatrix matrix;
        int unitsPerEm;
    };
    for (const Case &c : {Case{kDefaultCffMatrix, 1000}, Case{{0.0005, 0, 0, 0.0005, 0, 0}, 2000}}) {
        // Compares exactly and not within a tolerance: both matrices multiply out to a scale of 1,
        // yet 0.001 and 0.0005 have no exact binary form, so a careless order of multiplication
        // could leave whole coordinates slightly off.
        for (int x = -3000; x <= 3000; ++x) {
            CffBoundsBuilder bounds(c.matrix, c.unitsPerEm);
            bounds.line(0, 0, x, 0);
            // One end of the line is the origin, so a negative x shows up as the minimum and the
            // others as the maximum.
            ASSERT_EQ(x < 0 ? *bounds.minX() : *bounds.maxX(), double(x)) << x << " at " << c.unitsPerEm;
        }
    }
}

namespace {

// Describes a CFF2 table by its variable parts; cff2Table works out the offsets and counts. Byte
// fields are inserted as they are, so a test can put malformed DICT data there.
struct Cff2Layout {
    std::vector<QByteArray> charStrings;
    QByteArray privatePrefix;            // DICT bytes in front of Subrs
    std::vector<QByteArray> subrs;       // local subroutines of Font DICT 0
    std::vector<int> regionCounts;       // one per item variation data; none: no vstore
    bool fdSelect = false;               // format 3, every glyph -> Font DICT 1 (clamped to 0)
    QByteArray topExtra;                 // more Top DICT bytes
    QByteArray fontDictExtra;            // more Font DICT bytes
};

QByteArray cff2Table(const Cff2Layout &layout)
{
    const bool vstore = !layout.regionCounts.empty();
    // The length must be known before the offsets, since everything behind the Top DICT moves with
    // it. CharStrings takes 5 + 1 bytes, FDArray 5 + 2, and the store and FDSelect add 6 and 7
    // when present.
    const int topLength = 6 + 7 + (vstore ? 6 : 0) + (layout.fdSelect ? 7 : 0) + int(layout.topExtra.size());
    const QByteArray globals = cffIndex({}, true);

    QByteArray store;
    if (vstore) {
        QByteArray ivs;
        u16(ivs, 1);
        // The header takes 8 bytes and each data offset 4, so the region list follows at 8 + 4 *
        // dataCount. Counts 1 and 2 put the list at 16 and the data at 32 and 40, measured from
        // the start of the store and not from the length field in front of it.
        const int dataCount = int(layout.regionCounts.size());
        // The region list must be long enough for the largest count, because the data sections
        // refer to regions by number from 0 up.
        int maxRegions = 0;
        for (int k : layout.regionCounts)
            maxRegions = std::max(maxRegions, k);
        const int regionListAt = 8 + 4 * dataCount;
        QByteArray regionList;
        u16(regionList, 1);
        u16(regionList, maxRegions);
        for (int r = 0; r < maxRegions; ++r) {
            u16(regionList, 0);
            u16(regionList, 0x4000);
            u16(regionList, 0x4000);
        }
        u32(ivs, std::uint32_t(regionListAt));
        u16(ivs, dataCount);
        QByteArray datas;
        const int dataAt = regionListAt + int(regionList.size());
        for (int k : layout.regionCounts) {
            u32(ivs, std::uint32_t(dataAt + datas.size()));
            // No items and no word deltas: blends carry their deltas in the charstring, so just
            // the region count and the region numbers are needed here.
            u16(datas, 0);
            u16(datas, 0);
            u16(datas, k);
            for (int r = 0; r < k; ++r)
                u16(datas, r);
        }
        ivs += regionList + datas;
        u16(store, int(ivs.size()));
        store += ivs;
    }
    const QByteArray charStrings = cffIndex(layout.charStrings, true);
    // The Subrs operator takes 6 bytes. Its offset counts from the start of the Private DICT, so
    // giving it the DICT's own length places the subroutines directly behind it.
    const int privateLength = int(layout.privatePrefix.size()) + (layout.subrs.empty() ? 0 : 6);
    QByteArray privateDict = layout.privatePrefix;
    if (!layout.subrs.empty())
        privateDict += longInt(std::uint32_t(privateLength)) + op(19);
    const QByteArray subrs = layout.subrs.empty() ? QByteArray() : cffIndex(layout.subrs, true);

    // These positions must follow the order in which the parts are joined in the return statement;
    // a part added or moved there has to be moved here as well.
    const int storeAt = 5 + topLength + int(globals.size());
    const int charStringsAt = storeAt + int(store.size());
    const int privateAt = charStringsAt + int(charStrings.size());
    const int fdArrayAt = privateAt + int(privateDict.size()) + int(subrs.size());
    const QByteArray fontDict = longInt(std::uint32_t(privateLength)) + longInt(std::uint32_t(privateAt)) + op(18) + layout.fontDictExtra;
    const QByteArray fdArray = cffIndex({fontDict}, true);
    const int fdSelectAt = fdArrayAt + int(fdArray.size());
    QByteArray fdSelect;
    // One range from glyph 0 to the glyph count names Font DICT 1, although the array holds just
    // one, number 0.
    if (layout.fdSelect) {
        u8(fdSelect, 3);
        u16(fdSelect, 1);
        u16(fdSelect, 0);
        u8(fdSelect, 1);
        u16(fdSelect, int(layout.charStrings.size()));
    }

    QByteArray top = longInt(std::uint32_t(charStringsAt)) + op(17) + longInt(std::uint32_t(fdArrayAt)) + esc(36);
    if (vstore)
        top += longInt(std::uint32_t(storeAt)) + op(24);
    if (layout.fdSelect)
        top += longInt(std::uint32_t(fdSelectAt)) + esc(37);
    top += layout.topExtra;
    // Major version 2, minor version 0 and a header size of 5, followed by the Top DICT length
    // that completes those five bytes.
    QByteArray table = bytesOf({2, 0, 5});
    u16(table, topLength);
    return table + top + globals + store + charStrings + privateDict + subrs + fdArray + fdSelect;
}

OpenTypeFontFace postScriptFace(const QByteArray &tag, const QByteArray &table, int glyphs)
{
    // Advance 500 and left side bearing 0 for each glyph; the bearing is what a glyph without an
    // extent reports at both ends.
    std::vector<std::pair<int, int>> metrics(std::size_t(glyphs), {500, 0});
    // The outline table comes last and the file ends right after it, so that
    // its checks meet the end of the file.
    Tables t = {{"head", head()}, {"hhea", hhea(800, -200, glyphs)}, {"hmtx", hmtx(metrics)}, {"maxp", maxp(glyphs)}, {tag, table}};
    const QByteArray file = sfnt(t, "OTTO");
    // Cuts off the zero bytes that pad the last table to a multiple of four: a table of 41 bytes
    // loses 3, one of 40 loses none.
    return OpenTypeFontFile::parse(file.left(file.size() - (4 - table.size() % 4) % 4)).faceAt(0);
}

// Draws 40 to the right from wherever the caller stands, with no return at its end.
const QByteArray kLocalLine = n(40) + n(0) + rlineto;

} // namespace

TEST(Cff2Tables, FontDictZeroWithoutFdSelectAndItsLocalSubroutines)
{
    Cff2Layout layout;
    // With one subroutine the bias is 107, so -107 calls subroutine 0 and the line ends at 40.
    layout.charStrings = {n(0) + n(0) + rmoveto + n(-107) + callsubr, n(10) + n(0) + rmoveto};
    layout.subrs = {kLocalLine};
    const OpenTypeFontFace face = postScriptFace("CFF2", cff2Table(layout), 2);
    EXPECT_EQ(face.metricsForGlyph(0).xMax, 40);
    EXPECT_TRUE(face.metricsForGlyph(0).hasOutline);
    // Moves only: no extent, so both ends are the left side bearing.
    EXPECT_FALSE(face.metricsForGlyph(1).hasOutline);
    EXPECT_EQ(face.metricsForGlyph(1).xMax, 0);

    layout.fdSelect = true; // names Font DICT 1 of 1: clamped to 0
    EXPECT_EQ(postScriptFace("CFF2", cff2Table(layout), 2).metricsForGlyph(0).xMax, 40);
}

TEST(Cff2Tables, PrivateDictVsIndexAndBlend)
{
    Cff2Layout layout;
    // vsindex 1 (two regions), then BlueValues -10 blended by 3 and 4.
    layout.privatePrefix = n(1) + op(22) + n(-10) + n(3) + n(4) + n(1) + op(23) + n(6) + op(6);
    layout.subrs = {kLocalLine};
    layout.regionCounts = {1, 2};
    // The charstrings' default vsindex is the Private DICT's: 7 80 20 25 1 blend 0 -> 7 80 0.
    layout.charStrings = {n(0) + n(0) + rmoveto + n(-107) + callsubr + n(7) + n(80) + n(20) + n(25) + n(1) + blend + n(0) + rlineto};
    const OpenTypeFontFace face = postScriptFace("CFF2", cff2Table(layout), 1);
    // The subroutine draws to 40 and the blended line adds 7. Had the glyph started from variation
    // index 0 with its single region, 7 80 20 would remain and the result would be 67.
    EXPECT_EQ(face.metricsForGlyph(0).xMax, 47);

    // A blend short of operands in the Private DICT fails the font's outlines.
    layout.privatePrefix = n(1) + op(22) + n(3) + n(1) + op(23) + op(6);
    // Building the face succeeds although its table is broken; the failure appears when a glyph is
    // measured.
    const OpenTypeFontFace bad = postScriptFace("CFF2", cff2Table(layout), 1);
    EXPECT_EQ(failureOf([&] { bad.metricsForGlyph(0); }), QStringLiteral("CFF2 DICT の blend が不正です。"));
    // A blend in a glyph without any variation store.
    layout.privatePrefix.clear();
    // The subroutines stay in the layout, but with no region counts the table has neither a store
    // nor an operator for it, and the blend has no region count to go by.
    layout.regionCounts.clear();
    layout.charStrings = {n(1) + n(2) + n(1) + blend};
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF2", cff2Table(layout), 1).metricsForGlyph(0); }),
              QStringLiteral("CFF2 の可変データストアがありません。"));
}

TEST(Cff2Tables, DictFailuresAndMatrices)
{
    Cff2Layout layout;
    layout.charStrings = {n(0) + n(0) + rmoveto + n(100) + n(0) + rlineto};
    struct Case {
        const char *what;
        QByteArray topExtra;
        QByteArray fontDictExtra;
        QString message; // empty: measures, xMax given
        double xMax;
    };
    // The real A0 00 5F spells .0005, half the default scale, so at 1000 units a line of 100
    // measures 50. The matrix needs six operands, and with five it is ignored and the default
    // stays.
    const QByteArray halfMatrix = bytesOf({0x1E, 0xA0, 0x00, 0x5F}) + n(0) + n(0) + bytesOf({0x1E, 0xA0, 0x00, 0x5F}) + n(0) + n(0) + esc(7);
    const std::vector<Case> cases = {
        {"real 1E999 in the Top DICT", bytesOf({0x1E, 0x1B, 0x99, 0x9F}) + op(16), {}, QStringLiteral("CFF の実数が不正です。"), 0},
        {"unknown operators skipped", n(5) + op(13) + n(1) + esc(99), {}, {}, 100},
        {"maxstack and the reserved operators are skipped", n(193) + op(25) + n(1) + n(2) + op(26) + op(27), {}, {}, 100},
        {"maxstack in a Font DICT", {}, n(513) + op(25), {}, 100},
        {"blend outside a Private DICT", n(1) + n(1) + op(23), {}, QStringLiteral("CFF2 DICT の blend が不正です。"), 0},
        {"Top DICT matrix 0.0005 at 1000 units", halfMatrix, {}, {}, 50},
        {"five matrix operands are ignored", n(0) + n(0) + n(0) + n(0) + n(0) + esc(7), {}, {}, 100},
        {"the Font DICT's own matrix wins", {}, halfMatrix, {}, 50},
    };
    // Each round replaces both extra parts, so nothing carries over from the case before. The face
    // is built outside the failure check, since a broken DICT shows itself at the first
    // measurement.
    for (const Case &c : cases) {
        layout.topExtra = c.topExtra;
        layout.fontDictExtra = c.fontDictExtra;
        const OpenTypeFontFace face = postScriptFace("CFF2", cff2Table(layout), 1);
        if (c.message.isEmpty())
            EXPECT_DOUBLE_EQ(face.metricsForGlyph(0).xMax, c.xMax) << c.what;
        else
            EXPECT_EQ(failureOf([&] { face.metricsForGlyph(0); }), c.message) << c.what;
    }
}

TEST(CffTables, HeaderTopDictAndCharStrings)
{
    // The tables are cut at successive points: a CFF header of two bytes, a CFF2 header one byte
    // short, and a complete CFF2 header that announces a Top DICT of 9 bytes where none follows.
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF ", bytesOf({1, 0}), 1).metricsForGlyph(0); }),
              QStringLiteral("CFF  テーブルが不正です。"));
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF2", bytesOf({2, 0, 5, 0}), 1).metricsForGlyph(0); }),
              QStringLiteral("CFF2 テーブルが不正です。"));
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF2", bytesOf({2, 0, 5, 0, 9}), 1).metricsForGlyph(0); }),
              QStringLiteral("CFF2 Top DICT が不正です。"));
    // CFF: header, empty Name INDEX, empty Top DICT INDEX.
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF ", bytesOf({1, 0, 4, 1, 0, 0, 0, 0}), 1).metricsForGlyph(0); }),
              QStringLiteral("CFF Top DICT が空です。"));

    // A small CFF font: Top DICT with CharStrings only (two glyphs).
    const auto cffFont = [](const QByteArray &topExtra) {
        const QByteArray charStrings = cffIndex({n(0) + n(0) + rmoveto + n(30) + n(0) + rlineto + endchar, endchar}, false);
        const QByteArray names = cffIndex({QByteArray("Probe")}, false);
        const QByteArray strings = cffIndex({}, false);
        const QByteArray globals = cffIndex({}, false);
        const int topSize = 6 + int(topExtra.size());
        const QByteArray topIndexProbe = cffIndex({QByteArray(topSize, 'x')}, false);
        const int charStringsAt = 4 + int(names.size() + topIndexProbe.size() + strings.size() + globals.size());
        const QByteArray top = topExtra + longInt(std::uint32_t(charStringsAt)) + op(17);
        return bytesOf({1, 0, 4, 1}) + names + cffIndex({top}, false) + strings + globals + charStrings;
    };
    // The font announces three glyphs but the table has two charstrings, which makes glyph 2 the
    // case that lies past the end.
    const OpenTypeFontFace face = postScriptFace("CFF ", cffFont({}), 3);
    EXPECT_EQ(face.metricsForGlyph(0).xMax, 30);
    EXPECT_FALSE(face.metricsForGlyph(1).hasOutline);
    // Glyph 2 lies past the CharStrings count: no extent, not a failure.
    EXPECT_FALSE(face.metricsForGlyph(2).hasOutline);
    // Without CharStrings: the failure repeats at every query (nothing broken is kept).
    const QByteArray noCharStrings = bytesOf({1, 0, 4, 1}) + cffIndex({QByteArray("P")}, false) + cffIndex({n(1) + op(13)}, false)
        + cffIndex({}, false) + cffIndex({}, false);
    const OpenTypeFontFace missing = postScriptFace("CFF ", noCharStrings, 1);
    // Asks twice because a half-read table kept from the first attempt could answer the second one
    // with an empty glyph instead of the error.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failureOf([&] { missing.metricsForGlyph(0); }), QStringLiteral("CFF に CharStrings がありません。"));
    // In CFF, bytes 22 to 24 are no DICT operators.
    EXPECT_EQ(failureOf([&] { postScriptFace("CFF ", cffFont(op(24)), 3).metricsForGlyph(0); }),
              QStringLiteral("対応していない CFF 数値形式です：24"));
}

namespace {

// A name-keyed CFF table with the given charstrings and more Top DICT bytes.
QByteArray cffTable(const std::vector<QByteArray> &glyphs, const QByteArray &topExtra = {})
{
    const QByteArray charStrings = cffIndex(glyphs, false);
    const QByteArray names = cffIndex({QByteArray("Probe")}, false);
    const QByteArray strings = cffIndex({}, false);
    const QByteArray globals = cffIndex({}, false);
    // The filler has the final length of the Top DICT, so the offset computed from it stays right
    // once the real bytes replace it.
    const QByteArray topSizeProbe = cffIndex({QByteArray(6 + topExtra.size(), 'x')}, false);
    const int charStringsAt = 4 + int(names.size() + topSizeProbe.size() + strings.size() + globals.size());
    const QByteArray top = topExtra + longInt(std::uint32_t(charStringsAt)) + op(17);
    return bytesOf({1, 0, 4, 1}) + names + cffIndex({top}, false) + strings + globals + charStrings;
}

} // namespace

// An endchar with four operands draws a base glyph plus an accent moved by the first two; the last
// two are character codes. They are resolved in two steps, from code to string id and from string
// id to glyph through the charset.
TEST(CffTables, AccentedGlyphsComposeThroughTheStandardEncoding)
{
    // Without a charset operator the charset is ISOAdobe: glyph i has string
    // id i, so 'A' (code 65, id 34) is glyph 34, 'B' (66, id 35) glyph 35 and
    // 'acute' (194, id 125) glyph 125.
    std::vector<QByteArray> glyphs(130, endchar);
    // This base spans 20 to 580 and the accent 100 to 320, so moving the accent by 300 gives 400
    // to 620 and a union of 20 to 620. Glyph 35 is itself composed, for the case that a component
    // must not compose again.
    glyphs[34] = n(20) + n(0) + rmoveto + n(560) + n(0) + rlineto + endchar;
    glyphs[125] = hstem + n(100) + n(750) + rmoveto + n(220) + n(0) + rlineto + endchar;
    glyphs[35] = n(300) + n(0) + n(65) + n(194) + endchar;
    const auto seac = [](int adx, int ady, int base, int accent) { return n(adx) + n(ady) + n(base) + n(accent) + endchar; };
    struct Case {
        const char *what;
        QByteArray charstring;
        std::optional<std::pair<double, double>> extent;
    };
    const std::vector<Case> cases = {
        {"A with the acute moved by 300", seac(300, 0, 65, 194), std::make_pair(20.0, 620.0)},
        {"a width in front", n(600) + seac(300, 0, 65, 194), std::make_pair(20.0, 620.0)},
        {"accent left of the base", seac(-200, 40, 65, 194), std::make_pair(-100.0, 580.0)},
        {"code 1 names no glyph: the base alone", seac(0, 0, 65, 1), std::make_pair(20.0, 580.0)},
        {"a code beyond 255 names no glyph", seac(0, 0, 300, 194), std::make_pair(100.0, 320.0)},
        {"a composed base does not compose again", seac(-500, 0, 66, 194), std::make_pair(-400.0, -180.0)},
        {"three operands are no accented glyph", n(0) + n(65) + n(194) + endchar, std::nullopt},
    };
    for (const Case &c : cases) {
        // Glyph 1 is replaced and the face rebuilt for each case, while the component glyphs stay
        // the same. A component that can't be found is left out and the other is still drawn.
        glyphs[1] = c.charstring;
        const OpenTypeFontFace face = postScriptFace("CFF ", cffTable(glyphs), int(glyphs.size()));
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(1);
        ASSERT_EQ(m.hasOutline, c.extent.has_value()) << c.what;
        if (c.extent) {
            EXPECT_EQ(m.xMin, c.extent->first) << c.what;
            EXPECT_EQ(m.xMax, c.extent->second) << c.what;
        }
    }

    // A CID-keyed font (ROS in its Top DICT) has no glyph names to compose from.
    glyphs[1] = seac(300, 0, 65, 194);
    // The operator follows its three operands and is placed first in the Top DICT. The glyph is
    // the one that composes in the first case, so the missing outline comes from this operator
    // alone.
    const QByteArray ros = n(1) + n(2) + n(0) + esc(30);
    EXPECT_FALSE(postScriptFace("CFF ", cffTable(glyphs, ros), int(glyphs.size())).metricsForGlyph(1).hasOutline);
    // In CFF2 endchar takes no operands.
    EXPECT_EQ(run(n(0) + n(0) + rmoveto + n(50) + n(0) + rlineto + seac(300, 0, 65, 194), true).maxX, 50);
}

// The order of the glyphs differs from the default charset, so finding the components proves that
// the custom one was read. The expected 20 to 620 is the same composition as before: base 20 to
// 580, accent 100 to 320 moved by 300.
TEST(CffTables, CustomCharsetsFindTheComponents)
{
    // Glyphs: 0 .notdef, 1 the accented glyph, 2 'acute' (id 125), 3 'A' (id 34).
    std::vector<QByteArray> glyphs = {endchar, n(300) + n(0) + n(65) + n(194) + endchar,
                                      n(100) + n(750) + rmoveto + n(220) + n(0) + rlineto + endchar,
                                      n(20) + n(0) + rmoveto + n(560) + n(0) + rlineto + endchar};
    // A charset leaves out glyph 0, so the first id belongs to glyph 1. Format 0 lists one id per
    // glyph; formats 1 and 2 list ranges as a first id and the number of further glyphs, in one
    // and two bytes. As the ids are not consecutive, each range here covers a single glyph, with 0
    // further ones.
    QByteArray format0 = bytesOf({0});
    for (int sid : {391, 125, 34})
        u16(format0, sid);
    QByteArray format1 = bytesOf({1});
    u16(format1, 391);
    u8(format1, 0);
    u16(format1, 125);
    u8(format1, 0);
    u16(format1, 34);
    u8(format1, 0);
    QByteArray format2 = bytesOf({2});
    u16(format2, 391);
    u16(format2, 0);
    u16(format2, 125);
    u16(format2, 0);
    u16(format2, 34);
    u16(format2, 0);
    for (const QByteArray &charset : {format0, format1, format2}) {
        // The charset follows the table; its offset comes first in the Top DICT.
        const QByteArray probe = cffTable(glyphs, longInt(0) + op(15));
        // The probe with offset 0 has the same size as the final table, so its size is the
        // position at which the appended charset begins.
        const QByteArray table = cffTable(glyphs, longInt(std::uint32_t(probe.size())) + op(15)) + charset;
        const OpenTypeFontFace face = postScriptFace("CFF ", table, 4);
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(1);
        EXPECT_EQ(m.xMin, 20) << int(charset.at(0));
        EXPECT_EQ(m.xMax, 620) << int(charset.at(0));
    }
    // An unknown charset format fails the accented glyph only.
    const QByteArray probe = cffTable(glyphs, longInt(0) + op(15));
    const OpenTypeFontFace bad = postScriptFace("CFF ", cffTable(glyphs, longInt(std::uint32_t(probe.size())) + op(15)) + bytesOf({7, 0}), 4);
    EXPECT_EQ(failureOf([&] { bad.metricsForGlyph(1); }), QStringLiteral("対応していない CFF charset 形式です：7"));
    // The plain glyph still measures: the charset is needed for composing, so its unknown format
    // does not spoil the rest of the font.
    EXPECT_EQ(bad.metricsForGlyph(3).xMax, 580);
}
