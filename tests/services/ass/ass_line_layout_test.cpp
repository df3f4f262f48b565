/*
 * Checks how a lyric document becomes blocks of timed, wrapped lines. Small builders assemble
 * lines from nodes, groupLinesIntoBlocks lays them out with real font metrics, and the tests read
 * back rows, widths, node times and block sizes. The time maps are keyed by node address, covering
 * both the document's own nodes and the fragments made for the rows, so the document must stay
 * alive while its blocks are read. Many cases choose the frame height to set the wrap limit, which
 * is 5/3 of it: 1800 at 1080, 400 at 240 and 180 at 108.
 */
#include "services/ass/ass_text_metrics.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_access.h"
#include "support/ass_test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using L = AssExporterLayoutAccess;

// Times read as minutes, seconds and hundredths, so "00:01:50" is 1'500'000 microseconds. An empty
// string makes a tag without a time.
LyricNodePtr tag(const char *time)
{
    return std::make_unique<LyricTimeTag>(std::nullopt, QString::fromLatin1(time));
}

LyricNodePtr text(const QString &value)
{
    return std::make_unique<LyricText>(value);
}

LyricNodePtr marker(const QString &value, int singer)
{
    return std::make_unique<SingerMarkerNode>(value, singer, false);
}

LyricLine line(std::vector<LyricNodePtr> nodes)
{
    LyricNodeList list;
    for (auto &node : nodes)
        list.push_back(std::move(node));
    return LyricLine(std::move(list));
}

// Nodes are move-only pointers, which an initializer list could not hand over; the parameter pack
// moves them one by one and keeps their order. It also accepts a pointer to a concrete node type,
// such as a ruby.
template <typename... Nodes>
LyricLine makeLine(Nodes... nodes)
{
    std::vector<LyricNodePtr> list;
    (list.push_back(std::move(nodes)), ...);
    return line(std::move(list));
}

LyricDocument document(std::vector<LyricLine> lines)
{
    return LyricDocument(std::move(lines));
}

// Settings as the layout sees them (already scaled): S = 85, no spacing.
AssExportSettings layoutSettings(int resolutionHeight = 1080)
{
    AssExportSettings s = defaultAssExportSettings();
    s.resolutionHeight = resolutionHeight;
    return s;
}

// S = 85 with a layout edge of 2: a blank is 19 wide; a tab or a grapheme without ink 44.5.
AssTextMetrics narrowEdgeMetrics()
{
    // These widths are multiples of one half and add up exactly in a double, so the tests can hit
    // the wrap limit to the pixel.
    return AssTextMetrics(AssTestFonts::loadFace(AssTestFonts::dejaVuSans()), 85, 1, 2, 41, 1, 2);
}

AssTextMetrics cjkMetrics()
{
    return AssTextMetrics(AssTestFonts::loadFace(AssTestFonts::notoSansCjkRegular()), 85, 7, 13, 41, 5, 10);
}

// The font has no outline for this character, yet it does not count as blank. That gives test
// lines some content of a known width.
const QString zwsp = QString(QChar(0x200B));

// Any node that is neither text nor a time tag prints as "<ruby>".
QString nodeText(const LyricNode *node)
{
    if (const auto *t = dynamic_cast<const LyricText *>(node))
        return t->text;
    if (const auto *g = dynamic_cast<const LyricTimeTag *>(node))
        return QStringLiteral("[") + g->time + u']';
    return QStringLiteral("<ruby>");
}

QStringList rowTexts(const AssLineData &data, size_t row)
{
    QStringList out;
    for (const LyricNode *node : data.rows[row])
        out.append(nodeText(node));
    return out;
}

TEST(AssLineLayout, TimingByWidthAndRuns)
{
    const AssTextMetrics m = cjkMetrics();
    const LyricDocument doc = document({});
    std::vector<LyricLine> lines;
    lines.push_back(makeLine(tag("00:01:00"), text("あい"), tag("00:01:50")));
    const LyricDocument d(std::move(lines));
    const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(), m);
    ASSERT_EQ(blocks.size(), 1u);
    const AssLineData &data = blocks[0].lines[0];
    EXPECT_EQ(data.startTime, 1'000'000);
    EXPECT_EQ(data.endTime, 1'500'000);
    // The text is split into one node per kana in the row, but the node from the document keeps
    // its own entry covering the whole span.
    const LyricNode *original = d.lines[0].nodes[1].get();
    EXPECT_EQ(data.nodeStartTimes.at(original), 1'000'000);
    EXPECT_EQ(data.nodeEndTimes.at(original), 1'500'000);
    ASSERT_EQ(data.rows.size(), 1u);
    EXPECT_EQ(rowTexts(data, 0), QStringList({"[00:01:00]", "あ", "い", "[00:01:50]"}));
    const double wa = m.layoutWidth("あ", 85, 0);
    const double wi = m.layoutWidth("い", 85, 0);
    // The 500 ms are shared in proportion to width and rounded to whole milliseconds. With equal
    // widths the split would lie at 1'000'000 + 250 x 1000 = 1'250'000.
    const qint64 split = 1'000'000 + std::llround(500 * wa / (wa + wi)) * 1000;
    const LyricNode *a = data.rows[0][1];
    const LyricNode *i = data.rows[0][2];
    EXPECT_EQ(data.nodeStartTimes.at(a), 1'000'000);
    EXPECT_EQ(data.nodeEndTimes.at(a), split);
    EXPECT_EQ(data.nodeStartTimes.at(i), split);
    EXPECT_EQ(data.nodeEndTimes.at(i), 1'500'000);
    EXPECT_DOUBLE_EQ(data.rowWidths[0], m.layoutWidth("あい", 85, 0));
}

TEST(AssLineLayout, SpansBetweenTags)
{
    const AssTextMetrics m = narrowEdgeMetrics();
    std::vector<LyricLine> lines;
    // Two texts share by width; the marker between them takes no time.
    lines.push_back(makeLine(tag("00:01:00"), text("ab"), marker("P", 0), text("abab"), tag("00:02:00")));
    // A node after the last tag: zero length at the line's end.
    lines.push_back(makeLine(tag("00:03:00"), text("a"), tag("00:04:00"), text("b")));
    // A tag earlier than the tag before it: zero length at the earlier tag's time.
    lines.push_back(makeLine(tag("00:09:00"), text("a"), tag("00:07:00"), text("b"), tag("00:08:00")));
    const LyricDocument d(std::move(lines));
    AssExportSettings s = layoutSettings();
    // Paging by blank lines with a 100 s threshold keeps the three lines in one block despite
    // their gaps and reversed times.
    s.pagingMode = AssPagingMode::emptyLineDelimited;
    s.interludeThresholdSeconds = 100;
    const auto blocks = L::groupLinesIntoBlocks(d, s, m);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 3u);

    const AssLineData &first = blocks[0].lines[0];
    const auto &n = d.lines[0].nodes;
    const double w1 = m.layoutWidth("ab", 85, 0);
    const double w2 = m.layoutWidth("abab", 85, 0);
    // If "abab" were exactly twice as wide as "ab", the split would be 1'000'000 + 333 x 1000 =
    // 1'333'000. The marker both starts and ends there.
    const qint64 split = 1'000'000 + std::llround(w1 / (w1 + w2) * 1000) * 1000;
    EXPECT_EQ(first.nodeEndTimes.at(n[1].get()), split);
    EXPECT_EQ(first.nodeStartTimes.at(n[2].get()), split);
    EXPECT_EQ(first.nodeEndTimes.at(n[2].get()), split);
    EXPECT_EQ(first.nodeStartTimes.at(n[3].get()), split);
    EXPECT_EQ(first.nodeEndTimes.at(n[3].get()), 2'000'000);

    const AssLineData &second = blocks[0].lines[1];
    const LyricNode *after = d.lines[1].nodes[3].get();
    EXPECT_EQ(second.endTime, 4'000'000);
    EXPECT_EQ(second.nodeStartTimes.at(after), 4'000'000);
    EXPECT_EQ(second.nodeEndTimes.at(after), 4'000'000);

    const AssLineData &third = blocks[0].lines[2];
    const LyricNode *a = d.lines[2].nodes[1].get();
    const LyricNode *b = d.lines[2].nodes[3].get();
    // The tag after this text says 7 s, which is before its start at 9 s, so the end is raised to
    // the start. The next text is still timed from its own pair of tags, 7 to 8 s.
    EXPECT_EQ(third.nodeStartTimes.at(a), 9'000'000);
    EXPECT_EQ(third.nodeEndTimes.at(a), 9'000'000);
    EXPECT_EQ(third.nodeStartTimes.at(b), 7'000'000);
    EXPECT_EQ(third.nodeEndTimes.at(b), 8'000'000);
}

TEST(AssLineLayout, LineTimesLookIntoRubyReadings)
{
    LyricNodeList reading;
    reading.push_back(tag("00:05:00"));
    reading.push_back(text("あ"));
    reading.push_back(tag("00:06:00"));
    LyricNodeList nodes;
    // The tag without a time comes first, so the search for a start has to pass over it and go on
    // into the ruby's reading.
    nodes.push_back(tag(""));
    nodes.push_back(std::make_unique<LyricRuby>(QStringLiteral("明"), std::move(reading)));
    const LyricLine l(std::move(nodes));
    EXPECT_EQ(L::lineStartTime(l), 5'000'000);
    EXPECT_EQ(L::lineEndTime(l, 0), 6'000'000);
    const LyricLine untimed = makeLine(text("x"), tag(""));
    EXPECT_EQ(L::lineStartTime(untimed), 0);
    // The second argument is the fallback for a line without any time; the start of such a line is
    // 0.
    EXPECT_EQ(L::lineEndTime(untimed, 42), 42);
}

// A line of the given width built from graphemes of 19 (blank) and 44.5
// (tab, or a grapheme without ink at each end so that the line is not blank).
LyricLine lineOfWidth(double width)
{
    // Tries growing numbers of tabs until the rest is a whole number of blanks. For 1800, six tabs
    // and the two ends take 8 x 44.5 = 356, and the remaining 1444 is 76 blanks. If nothing fits,
    // an empty line is returned and the caller's width check catches it.
    for (int tabs = 0; tabs < 100; ++tabs) {
        const double rest = width - 44.5 * (tabs + 2);
        if (rest >= 0 && std::fmod(rest, 19.0) == 0) {
            const QString body = QString(int(rest / 19), u' ') + QString(tabs, u'\t');
            return makeLine(tag("00:01:00"), text(zwsp + body + zwsp), tag("00:02:00"));
        }
    }
    return {};
}

TEST(AssLineLayout, WrapLimitFollowsResolution)
{
    const AssTextMetrics m = narrowEdgeMetrics();
    ASSERT_FALSE(m.fontFace.metricsForCodePoint(0x200B).hasOutline);
    // Each pair brackets the limit: a line exactly as wide as the limit stays on one row, and one
    // pixel more makes two.
    const std::tuple<int, double, size_t> cases[] = {
        {1080, 1800, 1}, {1080, 1801, 2}, {720, 1200, 1}, {720, 1201, 2},
    };
    for (const auto &[height, width, rows] : cases) {
        std::vector<LyricLine> lines;
        lines.push_back(lineOfWidth(width));
        const LyricDocument d(std::move(lines));
        ASSERT_DOUBLE_EQ(L::lineWidth(d.lines[0], layoutSettings(height), m), width);
        const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(height), m);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].lines[0].rows.size(), rows) << height << " " << width;
    }
}

TEST(AssLineLayout, BreakPrefersBlankAtEqualDistance)
{
    const AssTextMetrics m = narrowEdgeMetrics();
    // Atoms: XX (89, between nodes) | " " (19, blank) | XX (89); the limit is 180, the target 98.5:
    // both breaks lie 9.5 from it.
    std::vector<LyricLine> lines;
    // The blank opens the second text, so one break falls between the nodes (89) and the other
    // right after the blank (108).
    lines.push_back(makeLine(tag("00:01:00"), text(zwsp + zwsp), text(" " + zwsp + zwsp), tag("00:03:00")));
    const LyricDocument d(std::move(lines));
    const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(108), m);
    const AssLineData &data = blocks.at(0).lines.at(0);
    ASSERT_EQ(data.rows.size(), 2u);
    // Once a line is wrapped, its original time tags no longer appear in the rows. The first row
    // has none, and the second gets a new tag holding its start time.
    EXPECT_EQ(rowTexts(data, 0), QStringList({zwsp + zwsp, " "}));
    // The second row starts at its first fragment's time (cut to centiseconds by the tag text).
    const LyricNode *fragment = data.rows[1][1];
    const qint64 start = data.nodeStartTimes.at(fragment);
    EXPECT_EQ(rowTexts(data, 1), QStringList({"[" + AssExporterAccess::formatTime(start) + "]", zwsp + zwsp}));
    // Each atom's share is rounded on its own: 904 + 193 ms, then 904 ms.
    EXPECT_EQ(start, 2'097'000);
    // The rounded shares add up to 904 + 193 + 904 = 2001 ms, so the last fragment ends 1 ms after
    // the closing tag's 3 s.
    EXPECT_EQ(data.nodeEndTimes.at(fragment), 3'001'000);
    // The blank at the end of the row still counts towards its width: 89 + 19.
    EXPECT_DOUBLE_EQ(data.rowWidths[0], 108);
    EXPECT_DOUBLE_EQ(data.rowWidths[1], 89);
}

TEST(AssLineLayout, BreakPrefersNodeBoundaryOverInsideText)
{
    const AssTextMetrics m = cjkMetrics();
    std::vector<LyricLine> lines;
    lines.push_back(makeLine(tag("00:01:00"), text("あい"), text("うえお"), tag("00:03:00")));
    const LyricDocument d(std::move(lines));
    const double total = m.layoutWidth("あいうえお", 85, 0);
    const double inside = m.layoutWidth("あいう", 85, 0);
    const double boundary = m.layoutWidth("あい", 85, 0);
    // The break inside the text is nearer the target, but not by enough to outweigh its cost.
    ASSERT_LT(std::fabs(inside - total / 2), std::fabs(boundary - total / 2));
    // Guards the test's own premise: a pixel of distance weighs 0.2 and a break inside a text
    // costs 10, so the node boundary wins only while it is less than 50 pixels further from the
    // target.
    ASSERT_LT(0.2 * (std::fabs(boundary - total / 2) - std::fabs(inside - total / 2)), 10);
    const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(240), m); // limit 400
    const AssLineData &data = blocks.at(0).lines.at(0);
    ASSERT_EQ(data.rows.size(), 2u);
    EXPECT_EQ(rowTexts(data, 0), QStringList({"あ", "い"}));
    // mid(1) skips the time tag that opens the second row.
    EXPECT_EQ(rowTexts(data, 1).mid(1), QStringList({"う", "え", "お"}));
}

TEST(AssLineLayout, FragmentWiderThanTheLimitBreaksBetweenGraphemes)
{
    // At 108 lines the limit is 180: each of these words alone is wider.
    const AssTextMetrics m = narrowEdgeMetrics();
    const char *const cases[] = {
        "abcdefghijkl",          // a word
        "abcdef!!ghijk)",        // "!" and ")" never begin a row
        "ab!!!!!!!!!!!!!!!!!!",  // unless they alone are wider than a row
        "wwwwwwwwwwwwwwwwwwwwwwww x",
    };
    for (const char *input : cases) {
        SCOPED_TRACE(input);
        std::vector<LyricLine> lines;
        lines.push_back(makeLine(tag("00:01:00"), text(input), text("x"), tag("00:02:00")));
        const LyricDocument d(std::move(lines));
        const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(108), m);
        const AssLineData &data = blocks.at(0).lines.at(0);
        // The limit makes at least three rows necessary, so the breaking has to go on after the
        // first cut.
        ASSERT_GT(data.rows.size(), 2u);
        QString joined;
        for (size_t row = 0; row < data.rows.size(); ++row) {
            EXPECT_LE(data.rowWidths[row], 180.0) << row;
            QString rowText;
            for (const LyricNode *node : data.rows[row])
                if (const auto *t = dynamic_cast<const LyricText *>(node))
                    rowText += t->text;
            // The input with the long run of "!" is exempt, since that run has to be cut somewhere
            // and a row then begins with "!".
            if (row > 0 && !QString::fromUtf8(input).contains(QStringLiteral("!!!!!!!!"))) {
                EXPECT_FALSE(L::isKinsoku(rowText.left(1))) << rowText.toStdString();
            }
            joined += rowText;
        }
        // Joined again, the rows give the input plus the following "x", so no grapheme is lost,
        // doubled or moved.
        EXPECT_EQ(joined, QString::fromUtf8(input) + u'x');
    }

    // A ruby cannot be broken: wider than the limit, it forms a row of its own.
    LyricNodeList reading;
    reading.push_back(text("x"));
    std::vector<LyricLine> lines;
    lines.push_back(makeLine(tag("00:01:00"), std::make_unique<LyricRuby>(QStringLiteral("abcdefghijkl"), std::move(reading)),
                             text("x"), tag("00:02:00")));
    const LyricDocument d(std::move(lines));
    const auto blocks = L::groupLinesIntoBlocks(d, layoutSettings(108), m);
    const AssLineData &data = blocks.at(0).lines.at(0);
    ASSERT_EQ(data.rows.size(), 2u);
    // The ruby stays whole although it exceeds 180, and the text after it moves to the next row
    // instead of joining it.
    EXPECT_EQ(rowTexts(data, 0), QStringList({"<ruby>"}));
    EXPECT_EQ(rowTexts(data, 1).last(), "x");
}

TEST(AssLineLayout, KinsokuNeverStartsARow)
{
    const AssTextMetrics m = cjkMetrics();
    // A character that may not begin a row is attached to the fragment before it, even to a blank,
    // as in " !)". With nothing before it, "」" stands alone, while "!x" stays together as one
    // Latin word. An empty text gives no fragments.
    const std::pair<const char *, QStringList> cases[] = {
        {"あっ", {"あっ"}},
        {"あ」い", {"あ」", "い"}},
        {"」あ", {"」", "あ"}},
        {"ab !) cd", {"ab", " !)", " ", "cd"}},
        {"Hi、there", {"Hi、", "there"}},
        {"x!", {"x!"}},
        {"!x", {"!x"}},
        {"あ。。", {"あ。。"}},
        {"", {}},
    };
    for (const auto &[input, fragments] : cases)
        EXPECT_EQ(L::splitTextForLineWrap(QString::fromUtf8(input), m), fragments) << input;
    EXPECT_TRUE(L::isKinsoku("ー"));
    EXPECT_TRUE(L::isKinsoku(")"));
    EXPECT_FALSE(L::isKinsoku(""));
    EXPECT_FALSE(L::isKinsoku("あ"));
    // Latin letters stay together as a run, while each kanji forms a run of its own.
    EXPECT_EQ(L::splitAssTextRuns("ab日本cd"), QStringList({"ab", "日", "本", "cd"}));
}

// Reduces the blocks to their line counts, so {2, 1} means a block of two lines followed by a
// block of one.
std::vector<size_t> pageSizes(const std::vector<AssBlock> &blocks)
{
    std::vector<size_t> sizes;
    for (const AssBlock &b : blocks)
        sizes.push_back(b.lines.size());
    return sizes;
}

LyricLine timed(const char *start, const char *end)
{
    return makeLine(tag(start), text("あ"), tag(end));
}

TEST(AssLineLayout, PagingAuto2Lines)
{
    const AssTextMetrics m = cjkMetrics();
    const AssExportSettings s = layoutSettings();
    {
        std::vector<LyricLine> lines;
        lines.push_back(timed("00:01:00", "00:02:00"));
        lines.push_back(LyricLine());                   // blank lines do not matter
        // An ideographic space and a byte order mark are trimmed like ordinary blanks, so this
        // line adds nothing to a block.
        lines.push_back(makeLine(text(" \u3000\uFEFF"))); // blank after trimming
        lines.push_back(timed("00:03:00", "00:04:00"));
        lines.push_back(timed("00:05:00", "00:06:00"));
        EXPECT_EQ(pageSizes(L::groupLinesIntoBlocks(LyricDocument(std::move(lines)), s, m)),
                  (std::vector<size_t>{2, 1}));
    }
    {
        std::vector<LyricLine> lines;
        lines.push_back(timed("00:01:00", "00:02:00"));
        // The gap runs from the end of one line to the start of the next: 2 to 6 s is exactly 4 s
        // and opens a new block, while 7 to 10.99 s falls short and the lines stay together.
        lines.push_back(timed("00:06:00", "00:07:00")); // exactly 4.000 s later
        lines.push_back(timed("00:10:99", "00:11:00")); // 3.990 s later
        EXPECT_EQ(pageSizes(L::groupLinesIntoBlocks(LyricDocument(std::move(lines)), s, m)),
                  (std::vector<size_t>{1, 2}));
    }
}

TEST(AssLineLayout, PagingEmptyLineDelimited)
{
    const AssTextMetrics m = cjkMetrics();
    AssExportSettings s = layoutSettings();
    s.pagingMode = AssPagingMode::emptyLineDelimited;
    s.interludeThresholdSeconds = 10;
    {
        std::vector<LyricLine> lines;
        // All five lines have the same times, so no gap can part them. The split after the fourth
        // comes from the limit of four lines per block.
        for (int i = 0; i < 5; ++i)
            lines.push_back(timed("00:01:00", "00:02:00"));
        EXPECT_EQ(pageSizes(L::groupLinesIntoBlocks(LyricDocument(std::move(lines)), s, m)),
                  (std::vector<size_t>{4, 1}));
    }
    {
        std::vector<LyricLine> lines;
        lines.push_back(timed("00:01:00", "00:02:00"));
        // In this mode a blank line ends the block even though the gap around it is only 1 s.
        lines.push_back(LyricLine());
        lines.push_back(timed("00:03:00", "00:04:00"));
        lines.push_back(timed("00:14:00", "00:15:00")); // exactly 10.000 s later
        lines.push_back(timed("00:24:99", "00:25:00")); // 9.990 s later
        // A line holding only a hidden singer prefix is blank too.
        lines.push_back(makeLine(marker("", 0)));
        lines.push_back(timed("00:26:00", "00:27:00"));
        // The blank line, the gap of exactly 10 s and the hidden prefix line each open a new
        // block; the gap of 9.99 s does not, which gives the block of two.
        EXPECT_EQ(pageSizes(L::groupLinesIntoBlocks(LyricDocument(std::move(lines)), s, m)),
                  (std::vector<size_t>{1, 1, 2, 1}));
    }
    {
        std::vector<LyricLine> lines;
        lines.push_back(LyricLine());
        lines.push_back(makeLine(text("  ")));
        // Blank lines alone make no block at all, not even an empty one.
        EXPECT_TRUE(L::groupLinesIntoBlocks(LyricDocument(std::move(lines)), s, m).empty());
    }
}

} // namespace
