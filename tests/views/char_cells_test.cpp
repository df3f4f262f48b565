/*
 * Checks how a lyric line becomes character cells with times, rubies, end tags and colour markers,
 * and how its time texts are read. An access struct reaches the static helpers of CharCells, and
 * describe() turns each cell into a short string, so that a table of lines can be compared with
 * the expected strings. Plain tests then cover marker splitting, time parsing and the start time
 * of a line.
 */
#include "views/char_cells.h"

#include "parser/lrc_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct CharCellsTestAccess {
    static QList<CharCell> build(const QString &line, const CharCells::MarkerNames &markers = {})
    {
        const LyricLine parsed = LrcParser::parseLine(line);
        // The line index 3 is arbitrary; the table test expects to find it in each cell.
        return CharCells::_buildCharCells(parsed.nodes, 3, markers);
    }
    static std::optional<qint64> parseTime(const QString &text) { return CharCells::_parseTime(text); }
    static std::optional<qint64> lineStart(const QString &line) { return CharCells::_getLineStartTime(LrcParser::parseLine(line)); }
    // Writes each segment as text@offset, with a trailing * when it is a colour marker.
    static std::vector<std::string> split(const QString &text, const CharCells::MarkerNames &markers)
    {
        std::vector<std::string> out;
        for (const auto &segment : CharCells::_splitColorMarkers(text, markers))
            out.push_back(QStringLiteral("%1@%2%3")
                              .arg(segment.text)
                              .arg(segment.sourceOffset)
                              .arg(segment.markerColor ? QStringLiteral("*") : QString())
                              .toStdString());
        return out;
    }
};

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// All six colours get the same value, so the one that describe() reads identifies the preset.
ColorPresetAsset preset(const char *name, quint32 sung)
{
    const ColorPresetValue colour = ColorPresetValue::solid(sung);
    return ColorPresetAsset(q(name), colour, colour, colour, colour, colour, colour);
}

// Turns microseconds into whole milliseconds by cutting off the rest: 1333333 becomes 1333. A
// missing time becomes "-".
QString ms(const std::optional<qint64> &time)
{
    return time ? QString::number(*time / 1000) : QStringLiteral("-");
}

// text{ruby}@tagNode[slot times] start..end, E for an end tag (E? untimed),
// #colour for a colour marker; the node index and offset follow as /node+offset.
std::string describe(const CharCell &cell)
{
    QString out = cell.text;
    if (cell.ruby)
        out += QLatin1Char('{') + *cell.ruby + QLatin1Char('}');
    if (cell.tagNodeIndex)
        out += QStringLiteral("@%1").arg(*cell.tagNodeIndex);
    if (!cell.startTimes.isEmpty()) {
        QStringList times;
        for (const auto &time : cell.startTimes)
            times.append(ms(time));
        out += QLatin1Char('[') + times.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    out += QStringLiteral(" %1..%2").arg(ms(cell.karaokeStartTime), ms(cell.endTime));
    if (cell.hasEndTag)
        out += cell.isEndTagUntagged ? QStringLiteral(" E?") : QStringLiteral(" E");
    // The mask drops the alpha byte, so 0xFF000011 shows as 000011.
    if (cell.colorMarker)
        out += QStringLiteral(" #%1").arg(cell.colorMarker->color0() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    out += QStringLiteral(" /%1+%2").arg(cell.nodeIndex).arg(cell.charOffset);
    return out.toStdString();
}

struct CellCase {
    const char *name;
    const char *line;
    std::vector<const char *> presets;
    std::vector<std::string> cells;
};

class CharCellBuilding : public ::testing::TestWithParam<CellCase> {};

TEST_P(CharCellBuilding, CellsAndTimes)
{
    const CellCase &c = GetParam();
    QList<ColorPresetAsset> presets;
    // Presets are numbered in the order listed: the first gets 000011, the second 000012. The
    // colour in an expected cell therefore tells which preset matched.
    quint32 colour = 0xFF000011;
    for (const char *name : c.presets)
        presets.append(preset(name, colour++));
    std::vector<std::string> cells;
    for (const CharCell &cell : CharCellsTestAccess::build(q(c.line), CharCells::markerNames(presets))) {
        EXPECT_EQ(cell.lineIndex, 3);
        cells.push_back(describe(cell));
    }
    EXPECT_EQ(cells, c.cells) << c.line;
}

// Untagged characters share the time up to the next tag evenly: three cells between 1000 and 2000
// start at 1000, 1333 and 1666. A marker takes no share, so in MarkerInsideRun the two remaining
// characters get 500 each. In LongestPresetWins the colour 000012 shows that AB, listed second,
// beat A. The empty name in EmptyPresetNameIsSkipped still uses up 000011, which is why b shows
// 000012.
INSTANTIATE_TEST_SUITE_P(Table, CharCellBuilding, ::testing::Values(
    CellCase{"EvenSplitUpToNextTag", "[00:01:00]あいう[00:02:00]え", {},
             {"あ@0[1000] 1000..1333 /1+0", "い 1333..1666 /1+1", "う 1666..2000 /1+2", "え@2[2000] 2000..- /3+0"}},
    CellCase{"EndTagEndsTheRun", "[00:01:00]あいう[10|00:02:00]", {},
             {"あ@0[1000] 1000..1333 /1+0", "い 1333..1666 /1+1", "う 1666..2000 E /1+2"}},
    CellCase{"DottedTimeIsUntimed", "[00:01.50]あい", {}, {"あ@0[-] -..- /1+0", "い -..- /1+1"}},
    CellCase{"LeadingEndTagIgnored", "[10|00:01:00]あ", {}, {"あ -..- /1+0"}},
    CellCase{"RubyIsNoAnchorForText", "{漢字|[2|00:01:00]か[]ん＋じ}いう", {},
             {"漢字{かんじ}[1000,-] 1000..- /0+0", "い -..- /1+0", "う -..- /1+1"}},
    CellCase{"TagPassesOverRuby", "[00:03:00]{漢|[1|00:01:00]かん[10]}い", {},
             {"漢{かん}[1000] 1000..3000 E? /1+0", "い@0[3000] 3000..- /2+0"}},
    CellCase{"LongestPresetWins", "ABC", {"A", "AB"}, {"| -..- #000012 /0+0", "C -..- /0+2"}},
    // The marker's end tag shows, but the marker keeps no times.
    CellCase{"MarkerOnlyNodeLeavesTagPending", "[00:01:00]XY[10|00:02:00]あ", {"XY"},
             {"| -..- E #000011 /1+0", "あ@0[1000] 1000..- /3+0"}},
    CellCase{"MarkerInsideRun", "[00:01:00]あXYい[00:02:00]う", {"XY"},
             {"あ@0[1000] 1000..1500 /1+0", "| -..- #000011 /1+1", "い 1500..2000 /1+3", "う@2[2000] 2000..- /3+0"}},
    CellCase{"EmptyPresetNameIsSkipped", "[00:01:00]ab", {"", "b"},
             {"a@0[1000] 1000..- /1+0", "| -..- #000012 /1+1"}}),
    [](const ::testing::TestParamInfo<CellCase> &info) { return std::string(info.param.name); });

// Markers are ordered longest first, and names of equal length keep the order given, so ab stays
// before cd. Offsets count from the start of the text, and neighbouring markers stay separate
// segments, as the two xyz at 6 and 9 show.
TEST(CharCells, MarkerSplitKeepsOffsetsAndOrder)
{
    const CharCells::MarkerNames markers =
        CharCells::markerNames({preset("ab", 0xFF111111), preset("xyz", 0xFF222222), preset("cd", 0xFF333333)});
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(markers.size(), 3);
    EXPECT_EQ(markers[0].name, QStringLiteral("xyz"));
    EXPECT_EQ(markers[1].name, QStringLiteral("ab"));
    EXPECT_EQ(markers[2].name, QStringLiteral("cd"));
    EXPECT_EQ(CharCellsTestAccess::split(QStringLiteral("1cdab2xyzxyz"), markers),
              (std::vector<std::string>{"1@0", "cd@1*", "ab@3*", "2@5", "xyz@6*", "xyz@9*"}));
    // An empty text still yields one segment, empty and at offset 0.
    EXPECT_EQ(CharCellsTestAccess::split(QString(), markers), (std::vector<std::string>{"@0"}));
    EXPECT_EQ(CharCellsTestAccess::split(QStringLiteral("abc"), {}), (std::vector<std::string>{"abc@0"}));
}

TEST(CharCells, ParseTime)
{
    struct Case {
        const char *text;
        std::optional<qint64> micros;
    };
    // The fields are minutes, seconds and hundredths. The last is a count and not a decimal
    // fraction: 5 adds 50 ms, and 123 adds 1.23 s, which makes 2.23 s with the one second before
    // it. The final case has the largest 32-bit signed number as its minutes and must still give
    // an exact 64-bit result.
    const Case cases[] = {
        {"00:01:5", 1'050'000},
        {"00:01:123", 2'230'000},
        {"02:03:04", 123'040'000},
        {"00:01.50", std::nullopt},
        {"1:2", std::nullopt},
        {"", std::nullopt},
        {"a:1:1", std::nullopt},
        {"00:01:00:00", std::nullopt},
        {"99999999999999:00:00", std::nullopt},
        {"2147483647:59:99", qint64(2147483647) * 60'000'000 + 59'990'000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CharCellsTestAccess::parseTime(q(c.text)), c.micros) << c.text;
}

TEST(CharCells, LineStartTime)
{
    struct Case {
        const char *line;
        std::optional<qint64> micros;
    };
    // The first tag of the line decides, even when it is an end tag or sits inside a ruby. If that
    // tag has no readable time the line has no start, and a valid later tag does not replace it.
    const Case cases[] = {
        {"[10|00:03:00]あ[00:01:00]い", 3'000'000},
        {"[]あ[00:01:00]い", std::nullopt},
        {"あ{漢|[1|00:02:00]かん}[00:01:00]い", 2'000'000},
        {"[00:01.00]あ[00:02:00]", std::nullopt},
        {"あい", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CharCellsTestAccess::lineStart(q(c.line)), c.micros) << c.line;
}

} // namespace
