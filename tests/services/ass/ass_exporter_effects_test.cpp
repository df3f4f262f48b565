/*
 * Checks the text of the ASS events for karaoke glow, gradients and the sweep across a syllable,
 * much of it character for character. Access reaches the exporter's functions, whose writers
 * append whole Dialogue lines to a buffer, so a buffer is cleared before it is used again. Event
 * times go in as microseconds with the end before the start; times for \t go in as milliseconds. A
 * gradient is written as 16 copies of an event, each clipped to a horizontal band with a colour of
 * its own.
 */
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_events_access.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using Access = AssExporterEventsAccess;

namespace {

// The values read 0xAARRGGBB; color0 belongs to the top band and color100 to the bottom one.
AssColorValue gradient(quint32 top, quint32 bottom)
{
    return AssColorValue{.mode = AssColorMode::gradient, .color0 = QColor::fromRgba(top), .color100 = QColor::fromRgba(bottom)};
}

// Splitting after the final line end leaves one empty string, which is checked and dropped, so the
// size is the number of events. An empty buffer gives an empty list.
QStringList eventLines(const QString &buffer)
{
    QStringList lines = buffer.split(u'\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "every event ends in a line end";
    lines.removeLast();
    return lines;
}

const QString tag = QStringLiteral("\\fsp0\\fs85\\an5");

}  // namespace

TEST(AssKaraokeEffects, BandsOfSolidAndGradientColours)
{
    const auto solid = Access::gradientBands(false, 200, -40, 160, 0);
    ASSERT_EQ(solid.size(), 1u);
    EXPECT_EQ(solid[0].top, -40);
    EXPECT_EQ(solid[0].bottom, 200);
    EXPECT_EQ(solid[0].position, 0.5);

    // After the flag come the outer bottom and top, then the inner bottom and top. The inner range
    // 0 to 160 is cut into 16 bands of 10, so band 7 is 70 to 80. The first and the last stretch
    // out to -40 and 200, and the position is i / 15.
    const auto bands = Access::gradientBands(true, 200, -40, 160, 0);
    ASSERT_EQ(bands.size(), 16u);
    EXPECT_EQ(bands[0].top, -40);  // the outer bands reach over outline and glow
    EXPECT_EQ(bands[0].bottom, 10);
    EXPECT_EQ(bands[7].top, 70);
    EXPECT_EQ(bands[7].bottom, 80);
    EXPECT_DOUBLE_EQ(bands[7].position, 7 / 15.0);
    EXPECT_EQ(bands[15].top, 150);
    EXPECT_EQ(bands[15].bottom, 200);
    EXPECT_EQ(bands[15].position, 1.0);

    // An empty inner range falls back to one band.
    EXPECT_EQ(Access::gradientBands(true, 200, -40, 0, 0).size(), 1u);
}

TEST(AssKaraokeEffects, GlowLayersSolid)
{
    QString buffer;
    // The border is 7 plus half the glow of 10, so 12.0. ASS colours run alpha, blue, green, red
    // with alpha 00 as opaque, which turns 0xFFAF0000 into &H000000AF&. With false the glow starts
    // visible and fades out between 1000 and 2000 ms.
    Access::writeGlowLayers(tag, 0, solidAssColor(0xFFAF0000), 5'000'000, 1'000'000, false, 7, 10, 85, 960, 540.25, 540,
                            QStringLiteral("あ"), buffer, QStringLiteral("DefaultUnsung"), 2000, 1000);
    EXPECT_EQ(buffer.toStdString(), std::string_view("Dialogue: 0,0:00:01.00,0:00:05.00,DefaultUnsung,,0,0,0,,{\\fsp0\\fs85\\an5"
                                     "\\pos(960.0,540.3)\\1c&H000000AF&\\3c&H000000AF&\\1a&H00&\\3a&H00&\\bord12.0"
                                     "\\blur10.0\\t(1000,2000,\\1a&HFF&\\3a&HFF&)}あ\n"));

    buffer.clear();
    // Level 2 gives three passes with blur 10, 6.7 and 3.3, that is 3, 2 and 1 thirds of 10. The
    // border follows as 7 plus half the blur: 12.0, 10.3 and 8.7. With true the glow starts
    // transparent and fades in.
    Access::writeGlowLayers(tag, 2, solidAssColor(0xFFAF0000), 5'000'000, 1'000'000, true, 7, 10, 85, 960, 540, 540,
                            QStringLiteral("あ"), buffer, QStringLiteral("DefaultUnsung"), 2000, 1000);
    const QStringList lines = eventLines(buffer);
    ASSERT_EQ(lines.size(), 3);  // one pass per blur level and the first, widest blur first
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\\1a&HFF&\\3a&HFF&\\bord12.0\\blur10.0\\t(1000,2000,\\1a&H00&\\3a&H00&)}")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\\bord10.3\\blur6.7\\t(")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("\\bord8.7\\blur3.3\\t(")));
    EXPECT_FALSE(buffer.contains(QStringLiteral("\\clip")));

    buffer.clear();
    // A glow of 0 writes no event, whatever the level.
    Access::writeGlowLayers(tag, 2, solidAssColor(0xFFAF0000), 5'000'000, 1'000'000, true, 7, 0, 85, 960, 540, 540,
                            QStringLiteral("あ"), buffer, QStringLiteral("DefaultUnsung"), 2000, 1000);
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(AssKaraokeEffects, GlowLayersGradientBandsRunTopToBottom)
{
    QString buffer;
    Access::writeGlowLayers(tag, 1, gradient(0xFF000000, 0xFFFFFFFF), 5'000'000, 1'000'000, false, 7, 10, 80, 960, 540,
                            540, QStringLiteral("あ"), buffer, QStringLiteral("DefaultUnsung"), 2000, 1000);
    const QStringList lines = eventLines(buffer);
    // Level 1 means two passes, each of 16 bands, written pass by pass.
    ASSERT_EQ(lines.size(), 32);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 16; ++i) {
            // 255 / 15 = 17, so band i has the grey i * 17: 00, 11 and so on up to FF.
            const QString grey = QStringLiteral("%1").arg(i * 17, 2, 16, QLatin1Char('0')).toUpper();
            const QString colour = QStringLiteral("&H00") + grey + grey + grey + u'&';
            const QString &line = lines[pass * 16 + i];
            EXPECT_TRUE(line.contains(QStringLiteral("\\1c") + colour + QStringLiteral("\\3c") + colour)) << line.toStdString();
        }
    // The inner range is 500 to 580 around y 540, in bands of 5. The outer bands reach 80 further,
    // to 420 and 660.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\\clip(0,420.0,10000,505.0)\\t(")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\\clip(0,505.0,10000,510.0)\\t(")));
    EXPECT_TRUE(lines[15].contains(QStringLiteral("\\clip(0,575.0,10000,660.0)\\t(")));
}

TEST(AssKaraokeEffects, SyllableClipShrinksAndGrows)
{
    QString buffer;
    // With true the part not yet swept stays visible. The clip starts at 860 to 1040, its left
    // edge jumps to 900 at 1500 ms and moves to 1000 by 2500 ms, then an empty clip hides the
    // rest. The first colour goes to the outline, the second to the fill.
    Access::writeSyllableClip(tag, 5'000'000, 1'000'000, 1, solidAssColor(0xFF000000), QStringLiteral("あ"), 80, 10, 960,
                              540, 100, 900, buffer, QStringLiteral("DefaultUnsung"), 2500, 1500,
                              solidAssColor(0xFFFFFFFF), 540, true);
    EXPECT_EQ(buffer.toStdString(), std::string_view("Dialogue: 1,0:00:01.00,0:00:05.00,DefaultUnsung,,0,0,0,,{\\fsp0\\fs85\\an5"
                                     "\\pos(960.0,540.0)\\1c&H00FFFFFF&\\3c&H00000000&"
                                     "\\clip(860.0,420.0,1040.0,660.0)"
                                     "\\t(1500,1501,\\clip(900.0,420.0,1040.0,660.0))"
                                     "\\t(1501,2500,\\clip(1000.0,420.0,1040.0,660.0))"
                                     "\\t(2500,2501,\\clip(0,0,0,0))}あ\n"));
    buffer.clear();
    // With false the swept part appears: the clip starts without width at 900, opens to the left
    // margin at 860, grows to 1000 and ends at 1040. The last argument 1.0 makes it reach 80 above
    // and below y 540, 460 to 620, instead of 120.
    Access::writeSyllableClip(tag, 5'000'000, 1'000'000, 1, solidAssColor(0xFFFFFFFF), QStringLiteral("あ"), 80, 10, 960,
                              540, 100, 900, buffer, QStringLiteral("DefaultSung"), 2500, 1500,
                              solidAssColor(0xFFAF0000), 540, false, 1.0);
    EXPECT_EQ(buffer.toStdString(), std::string_view("Dialogue: 1,0:00:01.00,0:00:05.00,DefaultSung,,0,0,0,,{\\fsp0\\fs85\\an5"
                                     "\\pos(960.0,540.0)\\1c&H000000AF&\\3c&H00FFFFFF&"
                                     "\\clip(900.0,460.0,900.0,620.0)"
                                     "\\t(1500,1501,\\clip(860.0,460.0,900.0,620.0))"
                                     "\\t(1501,2500,\\clip(860.0,460.0,1000.0,620.0))"
                                     "\\t(2500,2501,\\clip(860.0,460.0,1040.0,620.0))}あ\n"));
}

TEST(AssKaraokeEffects, ZeroLengthSyllableStillWritesFourTransforms)
{
    // Kept as written: the middle transform runs backwards (1501 to 1500),
    // which the renderer reads as an immediate jump.
    QString buffer;
    Access::writeSyllableClip(tag, 5'000'000, 1'000'000, 1, solidAssColor(0xFF000000), QStringLiteral("あ"), 80, 10, 960,
                              540, 100, 900, buffer, QStringLiteral("DefaultUnsung"), 1500, 1500,
                              solidAssColor(0xFFFFFFFF), 540, true);
    // Start and end are both 1500, so the first jump and the final hide share the times 1500 to
    // 1501; only their order in the text keeps the hide last.
    EXPECT_TRUE(buffer.contains(QStringLiteral("\\t(1500,1501,\\clip(900.0,420.0,1040.0,660.0))"
                                               "\\t(1501,1500,\\clip(1000.0,420.0,1040.0,660.0))"
                                               "\\t(1500,1501,\\clip(0,0,0,0))")));
}

TEST(AssKaraokeEffects, SolidFillWithGradientOutlineIsBanded)
{
    QString buffer;
    // Only the outline is a gradient, yet the whole event is repeated for each band, every copy
    // with the same fill.
    Access::writeSyllableClip(tag, 5'000'000, 1'000'000, 1, gradient(0xFF000000, 0xFFFFFFFF), QStringLiteral("あ"), 80,
                              10, 960, 540, 100, 900, buffer, QStringLiteral("DefaultSung"), 2500, 1500,
                              solidAssColor(0xFFAF0000), 540);
    const QStringList lines = eventLines(buffer);
    ASSERT_EQ(lines.size(), 16);
    for (const QString &line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral("\\1c&H000000AF&\\3c"))) << line.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\\3c&H00000000&\\clip(900.0,420.0,900.0,505.0)")));
    EXPECT_TRUE(lines[15].contains(QStringLiteral("\\3c&H00FFFFFF&\\clip(900.0,575.0,900.0,660.0)")));
}

TEST(AssKaraokeEffects, SegmentedSweepTags)
{
    using Segment = AssExporterEventsAccess::WipeSegment;
    // A segment holds its start and end in milliseconds, then the x where it begins and the x
    // where it ends.
    const std::vector<Segment> one{{1000, 1500, 900, 1000}};
    EXPECT_EQ(Access::buildSegmentedSweepTags(true, one, 1500, 620, 860, 1040, 900, 460),
              QStringLiteral("\\clip(860.0,460.0,1040.0,620.0)\\t(1000,1001,\\clip(900.0,460.0,1040.0,620.0))"
                             "\\t(1001,1500,\\clip(1000.0,460.0,1040.0,620.0))\\t(1500,1501,\\clip(0,0,0,0))"));
    EXPECT_EQ(Access::buildSegmentedSweepTags(false, one, 1500, 620, 860, 1040, 900, 460),
              QStringLiteral("\\clip(900.0,460.0,900.0,620.0)\\t(1000,1001,\\clip(860.0,460.0,900.0,620.0))"
                             "\\t(1001,1500,\\clip(860.0,460.0,1000.0,620.0))\\t(1500,1501,\\clip(860.0,460.0,1040.0,620.0))"));
    // The first segment moves from 1001 and the second from 1501, each 1 ms after its own start,
    // so the second does not overlap the first, which ends at 1500. The x 1000.25 is written as
    // 1000.3.
    const std::vector<Segment> two{{1000, 1500, 900, 950}, {1500, 2000, 950, 1000.25}};
    EXPECT_EQ(Access::buildSegmentedSweepTags(false, two, 2000, 620, 860, 1040, 900, 460),
              QStringLiteral("\\clip(900.0,460.0,900.0,620.0)\\t(1000,1001,\\clip(860.0,460.0,900.0,620.0))"
                             "\\t(1001,1500,\\clip(860.0,460.0,950.0,620.0))\\t(1501,2000,\\clip(860.0,460.0,1000.3,620.0))"
                             "\\t(2000,2001,\\clip(860.0,460.0,1040.0,620.0))"));
    // Without segments only the opening clip and the final transform remain.
    EXPECT_EQ(Access::buildSegmentedSweepTags(true, {}, 2000, 620, 860, 1040, 900, 460),
              QStringLiteral("\\clip(860.0,460.0,1040.0,620.0)\\t(2000,2001,\\clip(0,0,0,0))"));

    // The clip tags are compared with the output of the function checked above, for 420 to 660.
    // What this adds is the text around them: header, position, colours and syllable.
    QString buffer;
    Access::writeGradientSweepDialogue(tag, 5'000'000, 1'000'000, solidAssColor(0xFF000000), QStringLiteral("明"), true, 80,
                                       860, 1040, 900, 950, 540, buffer, one, QStringLiteral("DefaultUnsung"), 1500,
                                       solidAssColor(0xFFFFFFFF), 540);
    const QString expected = QStringLiteral("Dialogue: 1,0:00:01.00,0:00:05.00,DefaultUnsung,,0,0,0,,{\\fsp0\\fs85\\an5"
                                            "\\pos(950.0,540.0)\\1c&H00FFFFFF&\\3c&H00000000&")
        + Access::buildSegmentedSweepTags(true, one, 1500, 660, 860, 1040, 900, 420) + QStringLiteral("}明\n");
    EXPECT_EQ(buffer.toStdString(), expected.toStdString());
}

TEST(AssKaraokeEffects, NegativeCoordinatesRoundHalfAwayFromZero)
{
    // Quarters are exact in binary, so these are true ties: -12.25 becomes -12.3, where rounding
    // half up or half to even would give -12.2. The -0.04 has to come out as 0.0, without a minus
    // sign.
    const std::vector<AssExporterEventsAccess::WipeSegment> none;
    EXPECT_EQ(Access::buildSegmentedSweepTags(false, none, 10, 0.75, -12.25, -0.04, -12.75, -0.25),
              QStringLiteral("\\clip(-12.8,-0.3,-12.8,0.8)\\t(10,11,\\clip(-12.3,-0.3,0.0,0.8))"));
}
