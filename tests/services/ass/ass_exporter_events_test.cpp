#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "services/ass/ass_text_metrics.h"
#include "services/fonts/font_service.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_events_access.h"
#include "support/temp_folders.h"

#include <QImage>

#include <QRegularExpression>

#include <gtest/gtest.h>

using Access = AssExporterEventsAccess;

namespace {

struct Event {
    int layer = 0;
    QString start;
    QString end;
    QString style;
    QString text;  // everything after the ninth comma
    double x = 0;
    double y = 0;
};

std::vector<Event> eventsOf(const QString &ass, const QString &style = QString())
{
    static const QRegularExpression re(QStringLiteral("^Dialogue: (\\d+),([^,]*),([^,]*),([^,]*),,0,0,0,,(.*)$"),
                                       QRegularExpression::MultilineOption);
    static const QRegularExpression pos(QStringLiteral("\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)"));
    std::vector<Event> events;
    for (auto it = re.globalMatch(ass); it.hasNext();) {
        const auto m = it.next();
        if (!style.isEmpty() && m.captured(4) != style)
            continue;
        Event e{m.captured(1).toInt(), m.captured(2), m.captured(3), m.captured(4), m.captured(5)};
        if (const auto p = pos.match(e.text); p.hasMatch()) {
            e.x = p.captured(1).toDouble();
            e.y = p.captured(2).toDouble();
        }
        events.push_back(e);
    }
    return events;
}

// Events of one style whose drawn text is the given grapheme.
std::vector<Event> eventsFor(const QString &ass, const QString &style, const QString &text)
{
    std::vector<Event> found;
    for (const Event &e : eventsOf(ass, style))
        if (e.text.endsWith(u'}' + text))
            found.push_back(e);
    return found;
}

QString generate(const char *lrc, const AssExportSettings &settings = defaultAssExportSettings())
{
    return AssExporter::generateAssNow(LrcParser::parseDocument(QString::fromUtf8(lrc)), settings);
}

// The clip x ranges of a wipe or sweep event, in order of appearance.
std::vector<std::pair<double, double>> clipRanges(const QString &eventText)
{
    static const QRegularExpression clip(QStringLiteral("\\\\clip\\(([-0-9.]+),[-0-9.]+,([-0-9.]+),[-0-9.]+\\)"));
    std::vector<std::pair<double, double>> ranges;
    for (auto it = clip.globalMatch(eventText); it.hasNext();) {
        const auto m = it.next();
        ranges.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return ranges;
}

AssColorValue solid(quint32 rgb) { return solidAssColor(0xFF000000u | rgb); }

SingerColorInfo singer(const QString &prefix, quint32 sungRgb)
{
    const AssExportSettings d = defaultAssExportSettings();
    return SingerColorInfo{.prefix = prefix,
                           .preset = SingerColorPreset::none,
                           .sungTextColor = solid(sungRgb),
                           .sungOutlineColor = d.sungOutlineColor,
                           .sungDecorationColor = d.sungDecorationColor,
                           .unsungTextColor = d.unsungTextColor,
                           .unsungOutlineColor = d.unsungOutlineColor,
                           .unsungDecorationColor = d.unsungDecorationColor};
}

class AssPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FontService fonts;
        face = std::make_unique<OpenTypeFontFace>(fonts.loadSelectedFaceSync(0, std::nullopt));
        scaled = Access::scaleSettings(settings, *face);
        metrics = Access::metricsFor(scaled, *face);
    }

    AssExportSettings settings = defaultAssExportSettings();
    AssExportSettings scaled = defaultAssExportSettings();
    std::unique_ptr<OpenTypeFontFace> face;
    std::unique_ptr<AssTextMetrics> metrics;
};

}  // namespace

TEST_F(AssPageTest, SlackPullsLeftAndRightRowsTowardTheMiddle)
{
    // Two one-node lines whose rows are 800 and 700 wide.
    LyricLine first(LrcParser::parseLine(QStringLiteral("あ")));
    LyricLine second(LrcParser::parseLine(QStringLiteral("い")));
    AssBlock page;
    for (auto [line, width] : {std::pair{&first, 800.0}, std::pair{&second, 700.0}}) {
        AssLineData data;
        data.astLine = line;
        data.rows = {{line->nodes.front().get()}};
        data.rowWidths = {width};
        data.startTime = 5'000'000;
        data.endTime = 6'000'000;
        page.lines.push_back(std::move(data));
    }
    Access::RowHoldMap holds;
    QString buffer;
    Access::writeBlock(buffer, page, scaled, holds, 1, {}, {}, *metrics);
    // slack = (1920 - 200 - 800 - 700 + 85) / 2 = 152.5: the first row starts at
    // 252.5, the second ends at 1667.5 (starts at 967.5).
    const auto a = eventsFor(buffer, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    const auto i = eventsFor(buffer, QStringLiteral("DefaultSung"), QStringLiteral("い"));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(i.size(), 1u);
    EXPECT_EQ(clipRanges(a[0].text).front(), std::make_pair(252.5, 252.5));
    EXPECT_EQ(clipRanges(i[0].text).front(), std::make_pair(967.5, 967.5));
    // The rows stack one pitch apart: 2 x 85 + 13.
    EXPECT_NEAR(i[0].y - a[0].y, 183.0, 0.11);
}

TEST_F(AssPageTest, FirstVisiblePlacementSkipsBlanksAndTags)
{
    const LyricLine line = LrcParser::parseLine(QStringLiteral("[00:01:00]  [00:02:00]{明|あ}い"));
    std::vector<const LyricNode *> row;
    for (const LyricNodePtr &node : line.nodes)
        row.push_back(node.get());
    const auto first = Access::firstVisiblePlacement(scaled, row, *metrics);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, QStringLiteral("明"));
    // Laid out after the two blanks (0.2 em + edge each), the ruby measured as a node.
    const double blanks = metrics->layoutWidth(QStringLiteral("  "), 85, 0);
    EXPECT_DOUBLE_EQ(blanks, 2 * (17 + 13));
    const auto alone = metrics->layoutText(QStringLiteral("明"), 0, 85, 0);
    ASSERT_EQ(alone.size(), 1u);
    const double rubyWidth = metrics->layoutWidth(QStringLiteral("明"), 85, 0);  // wider than its reading
    EXPECT_NEAR(first->visualLeft, alone[0].visualLeft + blanks + rubyWidth / 2, 1e-9);

    const LyricLine blank = LrcParser::parseLine(QStringLiteral("[00:01:00]  "));
    std::vector<const LyricNode *> blankRow;
    for (const LyricNodePtr &node : blank.nodes)
        blankRow.push_back(node.get());
    EXPECT_FALSE(Access::firstVisiblePlacement(scaled, blankRow, *metrics).has_value());
}

TEST_F(AssPageTest, EmptyPageWritesNothing)
{
    Access::RowHoldMap holds;
    QString buffer;
    Access::writeBlock(buffer, AssBlock{}, scaled, holds, 0, {}, {}, *metrics);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_TRUE(holds.empty());
}

TEST(AssEvents, LeadInAndCountdown)
{
    struct Case {
        const char *lrc;
        bool countdown;
        const char *firstShow;
    };
    const Case cases[] = {
        {"[00:02:50]あ[00:03:00]\n", false, "0:00:00.00"},  // a row starting at 2.5 s shows at zero
        {"[00:02:90]あ[00:03:50]\n", false, "0:00:00.00"},
        {"[00:03:00]あ[00:03:50]\n", true, "0:00:00.00"},
        {"[00:07:00]あ[00:08:00]\n", true, "0:00:04.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lrc);
        const QString ass = generate(c.lrc);
        const auto dots = eventsOf(ass, QStringLiteral("CountdownVector"));
        EXPECT_EQ(!dots.empty(), c.countdown);
        const auto glyph = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
        ASSERT_EQ(glyph.size(), 1u);
        EXPECT_EQ(glyph[0].start, QString::fromLatin1(c.firstShow));
        if (c.countdown) {
            // Three dots, an unsung and a sung copy each, from the page's show time to the line's start.
            ASSERT_EQ(dots.size(), 6u);
            EXPECT_EQ(dots[0].start, glyph[0].start);
            EXPECT_TRUE(dots[0].text.startsWith(QStringLiteral("{\\an5\\fscx100\\fscy100\\bord7\\shad0\\blur0\\be0\\p1\\pos(")));
            EXPECT_TRUE(dots[0].text.endsWith(QStringLiteral(
                "}m 22 0 b 34 0 44 10 44 22 b 44 34 34 44 22 44 b 10 44 0 34 0 22 b 0 10 10 0 22 0")));
            EXPECT_TRUE(dots[1].text.contains(QStringLiteral("\\t(1,1000,")));
            EXPECT_TRUE(dots[4].text.contains(QStringLiteral("\\t(2001,3000,")));
            EXPECT_NEAR(dots[2].x - dots[0].x, 65.0, 0.11);
            EXPECT_NEAR(dots[0].y, glyph[0].y - 142.5, 0.11);
            // The first dot starts where the first glyph's drawn form starts: its
            // centre is 22 + 7 to the right of that.
            EXPECT_LT(dots[0].x - 29.0, glyph[0].x);
            EXPECT_GT(dots[0].x - 29.0, glyph[0].x - 85.0 / 2 - 7.0);
            EXPECT_EQ(dots[0].layer, 0);
        }
    }
}

TEST(AssEvents, CountdownAtLowerResolutionScales)
{
    AssExportSettings settings = defaultAssExportSettings();
    settings.resolutionHeight = 720;
    const auto dots = eventsOf(generate("[00:05:00]あ[00:06:00]\n", settings), QStringLiteral("CountdownVector"));
    ASSERT_EQ(dots.size(), 6u);
    EXPECT_TRUE(dots[0].text.startsWith(QStringLiteral("{\\an5\\fscx66.6667\\fscy66.6667\\bord4.6667\\shad0")));
}

TEST(AssEvents, CountdownAfterLongPausesOnly)
{
    // Pages of two lines; the second page follows after 5 s (no count-down)
    // or after 14 s (count-down, its lead-in being free).
    const QString near = generate("[00:05:00]あ[00:06:00]\n[00:06:00]い[00:07:00]\n"
                                  "[00:12:00]う[00:13:00]\n[00:13:00]え[00:14:00]\n");
    EXPECT_EQ(eventsOf(near, QStringLiteral("CountdownVector")).size(), 6u);
    const QString far = generate("[00:05:00]あ[00:06:00]\n[00:06:00]い[00:07:00]\n"
                                 "[00:21:00]う[00:22:00]\n[00:22:00]え[00:23:00]\n");
    const auto dots = eventsOf(far, QStringLiteral("CountdownVector"));
    ASSERT_EQ(dots.size(), 12u);
    EXPECT_EQ(dots[6].start, QStringLiteral("0:00:18.00"));
    EXPECT_EQ(dots[6].end, QStringLiteral("0:00:21.00"));
}

TEST(AssEvents, RowPositionsAreHeldUntilTheirRowsHaveGone)
{
    // Page 1: two rows; page 2: one row starting while the lower position is
    // still held, so it moves up to the upper position and waits for it.
    const QString ass = generate("[00:05:00]あ[00:06:00]\n[00:06:00]い[00:12:00]\n[00:09:00]う[00:10:00]\n");
    const auto a = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    const auto i = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("い"));
    const auto u = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("う"));
    ASSERT_TRUE(a.size() == 1 && i.size() == 1 && u.size() == 1);
    EXPECT_LT(a[0].y, i[0].y);
    EXPECT_DOUBLE_EQ(u[0].y, a[0].y);
    // あ hides at 6.2 s; う would show at 6.0 s and waits for 6.2 s.
    EXPECT_EQ(a[0].end, QStringLiteral("0:00:06.20"));
    EXPECT_EQ(u[0].start, QStringLiteral("0:00:06.20"));
}

TEST(AssEvents, HeldRowMayShowAfterItHides)
{
    // Kept as specified: the lower position is held until 30.2 s, so the
    // second line of page 2 shows after its own hide time, and its transforms
    // start before the event does.
    const QString ass = generate("[00:05:00]あ[00:06:00]\n[00:06:00]い[00:30:00]\n"
                                 "[00:07:00]う[00:08:00]\n[00:08:00]え[00:09:00]\n");
    const auto e = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("え"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].start, QStringLiteral("0:00:30.20"));
    EXPECT_EQ(e[0].end, QStringLiteral("0:00:09.20"));
    EXPECT_TRUE(e[0].text.contains(QStringLiteral("\\t(-22200,-22199,"))) << e[0].text.toStdString();
}

TEST(AssEvents, LineOfOnlyTimeTagsTakesARow)
{
    // Kept as specified: the tag-only line makes this a two-line page, so the
    // text line is placed as its right-hand line on the lower row.
    const QString tagsFirst = generate("[00:05:00][00:06:00]\n[00:06:00]あ[00:07:00]\n");
    const QString alone = generate("[00:06:00]あ[00:07:00]\n");
    const auto right = eventsFor(tagsFirst, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    const auto centred = eventsFor(alone, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    ASSERT_TRUE(right.size() == 1 && centred.size() == 1);
    // Right-hand row left: 1920 - 100 - slack - w with slack = (1720 - w + 85) / 2;
    // centred: 960 - w / 2. They differ by half a font size.
    EXPECT_NEAR(right[0].x - centred[0].x, -42.5, 0.11);
    EXPECT_NEAR(right[0].y, centred[0].y, 0.01);
}

TEST(AssEvents, TextNodeEventsPerGrapheme)
{
    const QString ass = generate("[00:05:00]あい[00:06:00]\n");
    const auto events = eventsOf(ass);
    // Per grapheme: unsung glow, sung glow, unsung wipe, sung wipe.
    std::vector<std::pair<int, QString>> kinds;
    for (const Event &e : events)
        if (e.style != QStringLiteral("CountdownVector"))
            kinds.emplace_back(e.layer, e.style);
    const std::vector<std::pair<int, QString>> expected{
        {0, QStringLiteral("DefaultUnsung")}, {0, QStringLiteral("DefaultUnsung")},
        {1, QStringLiteral("DefaultUnsung")}, {1, QStringLiteral("DefaultSung")},
        {0, QStringLiteral("DefaultUnsung")}, {0, QStringLiteral("DefaultUnsung")},
        {1, QStringLiteral("DefaultUnsung")}, {1, QStringLiteral("DefaultSung")}};
    EXPECT_EQ(kinds, expected);
    // あ and い are runs of their own, each wiped over its own half second.
    const auto a = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    const auto i = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("い"));
    ASSERT_TRUE(a.size() == 1 && i.size() == 1);
    EXPECT_TRUE(a[0].text.contains(QStringLiteral("\\t(3001,3500,"))) << a[0].text.toStdString();
    EXPECT_TRUE(i[0].text.contains(QStringLiteral("\\t(3501,4000,"))) << i[0].text.toStdString();
    EXPECT_TRUE(a[0].text.startsWith(QStringLiteral("{\\fsp0\\fs85\\an5\\pos(")));
}

TEST(AssEvents, SingerMarkersSwitchColoursAndCarryIntoTheNextRow)
{
    AssExportSettings settings = defaultAssExportSettings();
    settings.singerColors = {singer(QStringLiteral("Ａ"), 0x00FF00), singer(QStringLiteral("Ｂ"), 0x0000FF)};
    // One line long enough to wrap into two rows; Ｂ takes over in the first row.
    const QString ass = generate("[00:05:00]Ａあいうえおかきくけこ[00:06:00]Ｂさしすせそたちつてと"
                                 "なにぬねのはひふへほまみむめも[00:09:00]\n",
                                 settings);
    const auto colourOf = [&](const char *grapheme) {
        const auto e = eventsFor(ass, QStringLiteral("DefaultSung"), QString::fromUtf8(grapheme));
        EXPECT_EQ(e.size(), 1u) << grapheme;
        static const QRegularExpression fill(QStringLiteral("\\\\1c(&H[0-9A-F]{8}&)"));
        return e.empty() ? QString() : fill.match(e[0].text).captured(1);
    };
    EXPECT_EQ(colourOf("あ"), QStringLiteral("&H0000FF00&"));
    EXPECT_EQ(colourOf("さ"), QStringLiteral("&H00FF0000&"));
    EXPECT_EQ(colourOf("も"), QStringLiteral("&H00FF0000&"));
    const auto sa = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("さ"));
    const auto mo = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("も"));
    ASSERT_TRUE(sa.size() == 1 && mo.size() == 1);
    EXPECT_GT(mo[0].y, sa[0].y);  // も stands in the second row
}

TEST(AssEvents, RubyWipesPerMoraOrByReadingWidths)
{
    // Two base graphemes and two segments: each base grapheme has its own segment.
    // (The same base grapheme twice, so that the two halves are equally wide.)
    const QString perMora = generate("[00:05:00]{日日|[00:05:00]ひ[00:05:50]び}[00:07:00]\n");
    const auto base = eventsFor(perMora, QStringLiteral("DefaultSung"), QStringLiteral("日"));
    const auto readings = eventsOf(perMora, QStringLiteral("RubySung"));
    ASSERT_EQ(base.size(), 2u);
    ASSERT_EQ(readings.size(), 2u);
    // growing: opening clip, the jump at the first start, one sweep per segment, the final one.
    const auto ranges = clipRanges(base[0].text);
    ASSERT_EQ(ranges.size(), 5u);
    const double left = ranges[0].first;
    const double clipLeft = ranges[1].first;
    const double half = ranges[2].second;
    const double right = ranges[3].second;
    EXPECT_NEAR(half - left, right - half, 0.11);  // equally wide base graphemes split the node in halves
    EXPECT_NEAR(ranges[4].second - right, left - clipLeft, 0.11);
    EXPECT_TRUE(base[0].text.contains(QStringLiteral("\\t(3001,3500,")));
    EXPECT_TRUE(base[0].text.contains(QStringLiteral("\\t(3501,5000,")));
    // The reading sweeps with the same timing.
    EXPECT_TRUE(readings[0].text.contains(QStringLiteral("\\t(3001,3500,")));
    EXPECT_TRUE(readings[0].text.contains(QStringLiteral("\\t(3501,5000,")));
    EXPECT_EQ(eventsOf(perMora, QStringLiteral("RubyUnsung")).size(), 2u * 3u);  // two glows and a sweep each

    // Three segments over two base graphemes: weighted by the reading's widths (あ, あ and the twice as wide ああ).
    const QString byReading = generate("[00:05:00]{明日|[00:05:00]あ[00:05:50]あ[00:06:00]ああ}[00:07:00]\n");
    const auto r = clipRanges(eventsFor(byReading, QStringLiteral("DefaultSung"), QStringLiteral("明"))[0].text);
    ASSERT_EQ(r.size(), 6u);
    const double a = r[2].second - r[0].first;
    const double a2 = r[3].second - r[2].second;
    const double aa = r[4].second - r[3].second;
    EXPECT_NEAR(a, a2, 0.11);
    EXPECT_NEAR(aa, 2 * a, 0.21);
}

TEST(AssEvents, RubyWithEmptyReadingWritesBaseOnly)
{
    const QString ass = generate("[00:05:00]{明日|}[00:07:00]\n");
    EXPECT_EQ(eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("明")).size(), 1u);
    EXPECT_TRUE(eventsOf(ass, QStringLiteral("RubySung")).empty());
    EXPECT_TRUE(eventsOf(ass, QStringLiteral("RubyUnsung")).empty());
}

TEST(AssEvents, ZeroWidthSegmentsShareTheNodeOnce)
{
    // A reading of time tags only: three segments without text over two base
    // graphemes. Each weighs a third, so the last sweep ends at the node's right
    // edge rather than three node widths to the right.
    LyricNodeList reading;
    for (const char *t : {"00:05:00", "00:05:50", "00:06:00"})
        reading.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QString::fromLatin1(t)));
    LyricNodeList nodes;
    nodes.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QStringLiteral("00:05:00")));
    nodes.push_back(std::make_unique<LyricRuby>(QStringLiteral("明日"), std::move(reading)));
    nodes.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QStringLiteral("00:07:00")));
    std::vector<LyricLine> lines;
    lines.emplace_back(std::move(nodes));
    const QString ass = AssExporter::generateAssNow(LyricDocument(std::move(lines)), defaultAssExportSettings());
    const auto base = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("明"));
    ASSERT_EQ(base.size(), 1u);
    const auto ranges = clipRanges(base[0].text);
    ASSERT_EQ(ranges.size(), 6u);
    const double left = ranges[0].first;           // wipe left: the node's left
    const double reach = left - ranges[1].first;   // 4 x (G + O)
    const double nodeRight = ranges[5].second - reach;
    const double third = (nodeRight - left) / 3;
    EXPECT_NEAR(ranges[2].second, left + third, 0.11);
    EXPECT_NEAR(ranges[3].second, left + 2 * third, 0.11);
    EXPECT_NEAR(ranges[4].second, nodeRight, 0.11);
}

TEST(AssEvents, AvatarRowsTakeRoomUnderTheirLines)
{
    TempFolders folders;
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const QString path = folders.root() + QStringLiteral("/Ｒ.png");
    ASSERT_TRUE(image.save(path));
    AssExportSettings settings = defaultAssExportSettings();
    settings.singerColors = {singer(QStringLiteral("Ｒ"), 0x00FF00)};
    const char *lrc = "[00:05:00]Ｒあ[00:06:00]\n";
    const auto without = eventsFor(generate(lrc, settings), QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    settings.singerAvatarPaths = {{QStringLiteral("Ｒ"), path}};
    const QString ass = generate(lrc, settings);
    ASSERT_TRUE(ass.contains(QStringLiteral("\nStyle: SingerAvatar,")));
    const auto with = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("あ"));
    const auto avatars = eventsOf(ass, QStringLiteral("SingerAvatar"));
    ASSERT_TRUE(without.size() == 1 && with.size() == 1);
    ASSERT_EQ(avatars.size(), 1u);  // one red layer
    // 0.6 x 85 = 51: the image becomes 51 x 26 cells of one pixel; t = gap 0 + O 7 + G 10 / 2 = 12.
    EXPECT_NEAR(without[0].y - with[0].y, 26 + 12, 0.11);
    EXPECT_NEAR(avatars[0].y, with[0].y + 0.8 * 85 + 12, 0.11);
    EXPECT_EQ(avatars[0].start, with[0].start);
    EXPECT_EQ(avatars[0].end, with[0].end);
    EXPECT_TRUE(avatars[0].text.startsWith(QStringLiteral("{\\an7\\pos(")));
    EXPECT_TRUE(avatars[0].text.contains(QStringLiteral("\\p1\\fscx100.000\\fscy100.000\\bord0\\shad0\\blur0\\1c&H000000FF&\\1a&H00&}m 0 0 l 51 0 51 1 0 1 ")));
}
