/*
 * Checks the layout arithmetic of AssTextMetrics against values rebuilt by hand from the font's
 * own glyph metrics. Two helpers build an instance with the same sizes, outlines and edges but a
 * different face; the tests then call the public measuring methods and reach the inner rules
 * through the access aliases L and MA. Expected numbers are either fixed sums, such as 17 + 13 for
 * a space, or come from expectedGeometryWidth, which repeats the truncation steps on raw glyph
 * data. The ruby tests compare with layoutWidth, so they rely on the earlier width tests to pin
 * that method down.
 */
#include "services/ass/ass_text_metrics.h"
#include "support/ass_exporter_access.h"
#include "support/ass_test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using L = AssExporterLayoutAccess;
using MA = AssTextMetricsAccess;

// S = 85, O = 7, edge 13; R = 41, RO = 5, ruby edge 10.
AssTextMetrics dejaVuMetrics()
{
    return AssTextMetrics(AssTestFonts::loadFace(AssTestFonts::dejaVuSans()), 85, 7, 13, 41, 5, 10);
}

// Same numbers as dejaVuMetrics, so the sizes and edges carry over; the face differs because the
// wide-text and ruby tests measure kana and kanji.
AssTextMetrics cjkMetrics()
{
    return AssTextMetrics(AssTestFonts::loadFace(AssTestFonts::notoSansCjkRegular()), 85, 7, 13, 41, 5, 10);
}

// The geometry of one inked code point, written out from the glyph metrics.
double expectedGeometryWidth(const OpenTypeGlyphMetrics &m, double k)
{
    // The ink is truncated before it is stretched and the product is truncated again. With ink
    // 40.9 and a stretch of 70 / 50 this gives trunc(40 * 1.4) = 56, where one truncation at the
    // end would give 57. The advance is a divisor, so a glyph with advance 0 must not be passed
    // in.
    const double ink = std::trunc((m.xMax - m.xMin) * k);
    const double l = std::max(0.0, m.leftSideBearing);
    const double r = std::max(0.0, m.rightSideBearing);
    return std::trunc((l + m.advanceWidth + r) * ink / m.advanceWidth);
}

// A space is a fifth of the size plus the edge (85 / 5 + 13 = 30) and a tab half the size plus the
// edge. Spacing follows the last character too, which is why two spaces at spacing 2 give 64 and
// not 62. Empty text has no grapheme, so even spacing 5 adds nothing.
TEST(AssTextMetrics, WhitespaceHasFixedWidths)
{
    const AssTextMetrics m = dejaVuMetrics();
    EXPECT_DOUBLE_EQ(m.layoutWidth(" ", 85, 0), 30.0);
    EXPECT_DOUBLE_EQ(m.layoutWidth("\t", 85, 0), 42.5 + 13);
    EXPECT_DOUBLE_EQ(m.layoutWidth("  ", 85, 2), 2 * (30.0 + 2));
    EXPECT_DOUBLE_EQ(m.layoutWidth("", 85, 5), 0.0);
}

// A grapheme with nothing to draw still takes half the size plus the edge in the width, yet yields
// no placement. Callers therefore can't assume one placement per grapheme.
TEST(AssTextMetrics, GraphemeWithoutInkIsHalfAnEmAndNotPlaced)
{
    const AssTextMetrics m = dejaVuMetrics();
    // U+200B (zero width space) is mapped to an empty glyph; it is not white space here.
    ASSERT_FALSE(m.fontFace.metricsForCodePoint(0x200B).hasOutline);
    EXPECT_DOUBLE_EQ(m.layoutWidth(QString(QChar(0x200B)), 85, 0), 42.5 + 13);
    EXPECT_TRUE(m.layoutText(QString(QChar(0x200B)), 500, 85, 0).empty());
}

TEST(AssTextMetrics, UnmappedCharacterUsesGlyphZero)
{
    const AssTextMetrics m = dejaVuMetrics();
    const OpenTypeGlyphMetrics &notdef = m.fontFace.metricsForGlyph(0);
    ASSERT_TRUE(notdef.hasOutline);
    // Scale from font units to the text size. Glyph 0 goes through the ordinary inked path, so the
    // edge of 13 is added to its geometry width.
    const double k = 85.0 / m.fontFace.unitsPerEm;
    EXPECT_DOUBLE_EQ(m.layoutWidth(QString(QChar(0xE123)), 85, 0), expectedGeometryWidth(notdef, k) + 13);
}

TEST(AssTextMetrics, CombiningMarkJoinsItsBase)
{
    const AssTextMetrics m = dejaVuMetrics();
    const QString text = QStringLiteral("e\u0301");
    ASSERT_EQ(AssTextMetrics::graphemes(text).size(), 1);
    const OpenTypeGlyphMetrics &e = m.fontFace.metricsForCodePoint('e');
    const OpenTypeGlyphMetrics &acute = m.fontFace.metricsForCodePoint(0x301);
    const double k = 85.0 / m.fontFace.unitsPerEm;
    const N3GlyphLayout layout = MA::glyphLayout(m, text, 85);
    EXPECT_DOUBLE_EQ(layout.xMin, e.xMin * k);
    // The left offset has two truncations as well: first the ink, then its product with the
    // bearing-to-advance ratio. Position and offset come from the base glyph, while the advances
    // of both glyphs are summed.
    EXPECT_DOUBLE_EQ(layout.geometryLeftOffset, std::trunc(std::trunc((e.xMax - e.xMin) * k) * e.leftSideBearing / e.advanceWidth));
    EXPECT_DOUBLE_EQ(layout.advanceWidth, e.advanceWidth * k + acute.advanceWidth * k);
    double width = expectedGeometryWidth(e, k);
    if (acute.hasOutline && acute.advanceWidth > 0)
        width += expectedGeometryWidth(acute, k);
    EXPECT_DOUBLE_EQ(layout.geometryWidth, width);
    // A flag pair and an emoji sequence stay one grapheme each.
    EXPECT_EQ(AssTextMetrics::graphemes(QStringLiteral("🇯🇵🇫🇷")).size(), 2);
}

// The left bearing of this glyph is below zero, so it is replaced by 0 both in the left offset and
// in the sum that stretches the ink.
TEST(AssTextMetrics, NegativeSideBearingsCountAsZero)
{
    const AssTextMetrics m = dejaVuMetrics();
    const OpenTypeGlyphMetrics &j = m.fontFace.metricsForCodePoint('j');
    ASSERT_LT(j.leftSideBearing, 0);
    const double k = 85.0 / m.fontFace.unitsPerEm;
    const N3GlyphLayout layout = MA::glyphLayout(m, QStringLiteral("j"), 85);
    EXPECT_DOUBLE_EQ(layout.geometryLeftOffset, 0.0);
    const double ink = std::trunc((j.xMax - j.xMin) * k);
    EXPECT_DOUBLE_EQ(layout.geometryWidth,
                     std::trunc((j.advanceWidth + std::max(0.0, j.rightSideBearing)) * ink / j.advanceWidth));
}

// A size close to the base or ruby size takes that size's own values, so 41.005 still counts as 41
// and 84.995 as 85. Other sizes scale the base values: 13 * 170 / 85 = 26 and 7 * 42.5 / 85 = 3.5.
TEST(AssTextMetrics, SizeRuleForEdgeAndOutline)
{
    const AssTextMetrics m = dejaVuMetrics();
    EXPECT_DOUBLE_EQ(MA::layoutEdgeWidth(m, 85), 13);
    EXPECT_DOUBLE_EQ(MA::layoutEdgeWidth(m, 41.005), 10);
    EXPECT_DOUBLE_EQ(MA::layoutEdgeWidth(m, 170), 26);
    EXPECT_DOUBLE_EQ(MA::outlineWidthAt(m, 84.995), 7);
    EXPECT_DOUBLE_EQ(MA::outlineWidthAt(m, 41), 5);
    EXPECT_DOUBLE_EQ(MA::outlineWidthAt(m, 42.5), 3.5);
    // Ruby size equal to the base size: the ruby values win.
    const AssTextMetrics same(AssTestFonts::loadFace(AssTestFonts::dejaVuSans()), 85, 7, 13, 85, 5, 10);
    EXPECT_DOUBLE_EQ(MA::layoutEdgeWidth(same, 85), 10);
    EXPECT_DOUBLE_EQ(MA::outlineWidthAt(same, 85), 5);
    EXPECT_DOUBLE_EQ(same.layoutWidth(" ", 85, 0), 17 + 10);
    // Without a base size every size takes the base values.
    const AssTextMetrics none(AssTestFonts::loadFace(AssTestFonts::dejaVuSans()), 0, 7, 13, 41, 5, 10);
    EXPECT_DOUBLE_EQ(MA::layoutEdgeWidth(none, 60), 13);
}

TEST(AssTextMetrics, LayoutTextPlacesInkedGraphemes)
{
    const AssTextMetrics m = dejaVuMetrics();
    const auto placements = m.layoutText(QStringLiteral("a b"), 960, 85, 4);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].text, "a");
    EXPECT_EQ(placements[1].text, "b");
    const N3GlyphLayout a = MA::glyphLayout(m, "a", 85);
    const N3GlyphLayout b = MA::glyphLayout(m, "b", 85);
    const double width = m.layoutWidth("a b", 85, 4);
    // Each of the three characters contributes its width plus the spacing of 4; the space takes
    // part in the width although it has no placement.
    EXPECT_DOUBLE_EQ(width, a.geometryWidth + 13 + 4 + 30 + 4 + b.geometryWidth + 13 + 4);
    // The text is centred on 960, so the ink of "a" starts half the width to the left, moved in by
    // its left offset and half the edge. The centre then steps back by xMin to the glyph origin
    // and on by half the advance, and the visual left lies one outline width (7) before the ink.
    const double leftA = 960 - width / 2 + a.geometryLeftOffset + 6.5;
    EXPECT_DOUBLE_EQ(placements[0].centerX, leftA - a.xMin + a.advanceWidth / 2);
    EXPECT_DOUBLE_EQ(placements[0].visualLeft, leftA - 7);
    const double leftB = 960 - width / 2 + (a.geometryWidth + 13 + 4) + (30 + 4) + b.geometryLeftOffset + 6.5;
    EXPECT_DOUBLE_EQ(placements[1].visualLeft, leftB - 7);
    // DejaVu Sans: 85 x (ascent 1901 + descent 483) / 2048 units.
    EXPECT_EQ(placements[0].alignmentTag, "\\fsp0\\fs98.95\\an5");
}

// With ascent 1901 and descent 483 the centre lies about 17.22 + 6.5 + 29.43 above the draw
// bottom, near 976.85 for 1030. The inverse is checked at the ruby size too, since another edge
// applies there and both directions must pick the same one.
TEST(AssTextMetrics, VerticalPlacement)
{
    const AssTextMetrics m = dejaVuMetrics();
    const double a = 1901, d = 483, u = 2048;
    ASSERT_EQ(m.fontFace.ascent, 1901);
    ASSERT_EQ(m.fontFace.descent, 483);
    const double c = m.assCenterYForDrawBottom(1030, 85);
    EXPECT_DOUBLE_EQ(c, 1030 - d * 85 / (a + d) - 6.5 - (a - d) * 85 / (2 * u));
    EXPECT_NEAR(m.drawBottomForAssCenter(c, 85), 1030, 1e-9);
    EXPECT_NEAR(m.drawBottomForAssCenter(m.assCenterYForDrawBottom(500, 41), 41), 500, 1e-9);
}

// Spaces and tabs that touch form one token, even when mixed. Joining the token texts of these
// inputs gives the input back.
TEST(AssTextMetrics, Tokenize)
{
    EXPECT_TRUE(AssTextMetrics::tokenize("").empty());
    const auto tokens = AssTextMetrics::tokenize("ab  cd");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, "ab");
    EXPECT_TRUE(tokens[0].isWord);
    EXPECT_FALSE(tokens[0].isWhitespace);
    EXPECT_EQ(tokens[1].text, "  ");
    EXPECT_TRUE(tokens[1].isWhitespace);
    EXPECT_EQ(tokens[2].text, "cd");
    const auto tabbed = AssTextMetrics::tokenize("\t x");
    ASSERT_EQ(tabbed.size(), 2u);
    EXPECT_EQ(tabbed[0].text, "\t ");
    // Other white space is a word here.
    EXPECT_EQ(AssTextMetrics::tokenize(QStringLiteral("a\u3000b")).size(), 1u);
}

TEST(AssTextMetrics, WideGraphemesAndContentWidth)
{
    // Cases sit on both sides of range borders, such as U+2FFF and U+3000 or U+3FFFF and U+40000.
    // The half-width kana counts as wide as well, so the test is about the character's block, not
    // its drawn width.
    const std::pair<const char *, bool> cases[] = {
        {"あ", true},  {"a", false},  {"", false},   {"\u3000", true}, {"\u2FFF", false}, {"\uA000", false},
        {"\uF900", true}, {"\uFF01", true}, {"\uFFF0", false}, {"●", true}, {"😀", true}, {"🯀", false},
        {"\U00020000", true}, {"\U0003FFFF", true}, {"\U00040000", false}, {"ｱ", true},
    };
    for (const auto &[text, wide] : cases)
        EXPECT_EQ(L::isWideGrapheme(QString::fromUtf8(text)), wide) << text;

    // Spacing behind the final grapheme is reported when that grapheme is wide and is 0 otherwise;
    // the content width is the layout width less this amount.
    const AssTextMetrics m = cjkMetrics();
    EXPECT_DOUBLE_EQ(L::trailingSpacing("", 5), 0);
    EXPECT_DOUBLE_EQ(L::trailingSpacing("aあ", 5), 5);
    EXPECT_DOUBLE_EQ(L::trailingSpacing("あa", 5), 0);
    EXPECT_DOUBLE_EQ(L::textContentWidth("", m, 85, 5), 0);
    EXPECT_DOUBLE_EQ(L::textContentWidth("あい", m, 85, 5), m.layoutWidth("あい", 85, 5) - 5);
    EXPECT_DOUBLE_EQ(L::textContentWidth("ab", m, 85, 5), m.layoutWidth("ab", 85, 5));
}

// The nodes are held by unique_ptr and moved into the ruby, which then owns them. A time tag comes
// before the reading text.
LyricRuby makeRuby(const QString &base, const QString &reading)
{
    LyricNodeList nodes;
    nodes.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QStringLiteral("00:01:00")));
    nodes.push_back(std::make_unique<LyricText>(reading));
    return LyricRuby(base, std::move(nodes));
}

TEST(AssTextMetrics, RubyNodeWidth)
{
    const AssTextMetrics m = cjkMetrics();
    const QString longReading = QStringLiteral("あいうえおかきくけこさしすせそ");
    // Wide base, much wider reading: as wide as the reading (ruby size 41 = round(85 * 36 / 75)).
    EXPECT_DOUBLE_EQ(L::rubyNodeWidth(makeRuby("明日", longReading), std::nullopt, std::nullopt, m, 85, 0),
                     m.layoutWidth(longReading, 41, 0));
    // Latin base: as wide as the base, however wide the reading.
    EXPECT_DOUBLE_EQ(L::rubyNodeWidth(makeRuby("ab", longReading), std::nullopt, std::nullopt, m, 85, 0),
                     m.layoutWidth("ab", 85, 0));
    // A short reading: the base; the join marker takes no room; spacing after a final wide grapheme counts.
    EXPECT_DOUBLE_EQ(L::rubyNodeWidth(makeRuby("明日", QStringLiteral("あ＋す")), 0.1, 30, m, 85, 8.5),
                     m.layoutWidth("明日", 85, 8.5));
    // The 0.1 is a ratio of the ruby size: at size 30 the reading gets spacing 3, independent of
    // the base spacing of 8.5.
    const double readingWidth = m.layoutWidth(longReading, 30, 3);
    EXPECT_DOUBLE_EQ(L::rubyNodeWidth(makeRuby("明日", longReading), 0.1, 30, m, 85, 8.5), readingWidth);
}

} // namespace
