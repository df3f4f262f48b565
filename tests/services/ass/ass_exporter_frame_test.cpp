/*
 * Pins the exact text and numbers that the exporter's low-level steps produce, from single times,
 * colours and decimals up to scaled sizes, the script header and the interlude notice. The helpers
 * are reached through AssExporterAccess, while getPlayResX, getPlayResY and toString are called
 * directly. The header tests follow the order the values need: settings are first scaled to the
 * output height, then passed to the header together with font metrics. The tests share no mutable
 * state, so a change in one format can show up both in its own table and in the header or notice
 * that uses it.
 */
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_access.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using A = AssExporterAccess;

// Times are in microseconds and are cut, not rounded, to hundredths: 1'239'000 gives 1.23, and
// 10'009'999 stays at 10.00 where rounding would give 10.01. Hours are not padded and may grow to
// two digits.
TEST(AssExporterFormat, TimeTable)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0:00:00.00"},
        {65'300'000, "0:01:05.30"},
        {1'239'000, "0:00:01.23"},
        {3'723'450'000, "1:02:03.45"},
        {1'999, "0:00:00.00"},
        {10'009'999, "0:00:10.00"},
        {36'000'000'000, "10:00:00.00"},
        {3'599'990'000, "0:59:59.99"},
    };
    // The input is streamed into the failure message, since the loop gives every row the same
    // source line. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto &[t, text] : cases)
        EXPECT_EQ(A::formatTime(t), QString::fromUtf8(text)) << t;
}

// The bytes after the leading 00 run blue, green, red, so (1, 2, 3) becomes 030201. White could
// not reveal swapped channels, which is why unequal values are tested too.
TEST(AssExporterFormat, ColorTable)
{
    EXPECT_EQ(A::colorToAss(QColor(255, 255, 255)), "&H00FFFFFF&");
    EXPECT_EQ(A::colorToAss(QColor(0xAF, 0, 0)), "&H000000AF&");
    EXPECT_EQ(A::colorToAss(QColor::fromRgba(0x800A0B0C)), "&H000C0B0A&"); // alpha is not written
    EXPECT_EQ(A::colorToAss(QColor(1, 2, 3)), "&H00030201&");
    // Channels held as reals: rounded half away from zero, clamped.
    EXPECT_EQ(A::colorToAss(127.5, -3.0, 300.0), "&H00FF0080&");
    // 0.49 falls to 00 and 254.5 reaches FF by rounding alone, without needing the clamp.
    EXPECT_EQ(A::colorToAss(0.49, 254.5, 15.0), "&H000FFF00&");
}

// At most four decimals are kept and trailing zeros are dropped, along with a bare point. The rows
// around the last kept digit fix the rounding: 0.00005 rises to 0.0001 while 0.00004 vanishes. A
// negative value that rounds to zero must lose its sign, so -0.00004 gives "0" and not "-0".
TEST(AssExporterFormat, AssNumberTable)
{
    const std::pair<double, const char *> cases[] = {
        {85.0, "85"},     {-3.0, "-3"},       {0.5, "0.5"},       {1.0 / 3.0, "0.3333"}, {76.5, "76.5"},
        {0.125, "0.125"}, {2.00001, "2"},     {123.08, "123.08"}, {0.0, "0"},            {-0.0, "0"},
        {-0.25, "-0.25"}, {-2.00001, "-2"},   {0.00004, "0"},     {0.00005, "0.0001"},   {-0.00004, "0"},
        {1e6 + 0.5, "1000000.5"}, {2.99995, "3"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(A::formatAssNumber(value), QString::fromUtf8(text)) << value;
}

// This form keeps two decimals, so 0.125, which a double holds exactly, rounds away from zero to
// 0.13. The double nearest to -1.005 lies slightly closer to zero than the half, so it becomes -1
// rather than -1.01.
TEST(AssExporterFormat, TagNumberTable)
{
    const std::pair<double, const char *> cases[] = {
        {64.001, "64"}, {85.0, "85"}, {123.08, "123.08"}, {0.125, "0.13"}, {41.4999, "41.5"}, {-1.005, "-1"},
        {40.8, "40.8"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(A::formatNumber(value), QString::fromUtf8(text)) << value;
}

// The text must be the shortest that reads back as the same double, with ".0" kept on whole
// values. That is why 0.1 + 0.2 shows all its digits.
TEST(AssExporterFormat, ShortestReal)
{
    EXPECT_EQ(A::formatShortestReal(960.0), "960.0");
    EXPECT_EQ(A::formatShortestReal(1080 * 0.9), "972.0");
    EXPECT_EQ(A::formatShortestReal(720 * 0.9), "648.0");
    EXPECT_EQ(A::formatShortestReal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(A::formatShortestReal(-12.5), "-12.5");
}

// Colons and points both separate parts. Two parts are minutes and seconds, a third is the
// fraction, and four parts put hours in front. The fraction is read as decimal digits, so "05" is
// 50 ms and "005" is 5 ms, and digits past the third are dropped: "4567" counts as 456 ms.
// Malformed or overflowing text gives 0, which a caller cannot tell from a real time of zero.
TEST(AssExporterFormat, ParseTimeTable)
{
    const std::pair<const char *, qint64> cases[] = {
        {"00:02:10", 2'100'000},
        {"1:02:03.4567", 3'723'456'000},
        {"00:02:00", 2'000'000},
        {"00:01:50", 1'500'000},
        {"01:02", 62'000'000},
        {"0:1.5", 1'500'000},         // three parts: minutes, seconds, fraction of one digit
        {"0:1:05", 1'050'000},
        {"0:1:005", 1'005'000},
        {"0:1:0500", 1'050'000},
        {"90:75:00", 5'475'000'000}, // minutes and seconds may exceed 59
        {"1:00:00:00", 3'600'000'000},
        {"12", 0},
        {"", 0},
        {"1:2:3:4:5", 0},
        {"00:-1:00", 0}, // no sign, so no negative time
        {"-00:01:00", 0},
        {"+00:01:00", 0},
        {"00: 01:00", 0},
        {"00:01:", 0},
        {"aa:01:00", 0},
        {"99999999999999999999:00", 0},
        {"９:00:00", 0}, // full-width digits are not digits here
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(A::parseTime(QString::fromUtf8(text)), expected) << text;
}

// Sizes are multiplied by the output height over 1080 and rounded to whole numbers. At 1080 the
// factor is 1, so the first half checks that explicit values pass through unchanged and only the
// font name is replaced.
TEST(AssExporterFrame, PlayResAndScaling)
{
    AssExportSettings s = defaultAssExportSettings();
    EXPECT_EQ(AssExporter::getPlayResX(s), 1920);
    EXPECT_EQ(AssExporter::getPlayResY(s), 1080);
    s.fontOutlineWidth = 5;
    s.rubyFontSize = 41;
    s.lineSpacing = 3;
    const AssExportSettings same = A::scaleSettings(s, QStringLiteral("Face"));
    EXPECT_EQ(same.fontSize, 85);
    EXPECT_EQ(same.horizontalMargin, 100);
    EXPECT_EQ(same.fontOutlineWidth, 5);
    EXPECT_EQ(same.rubyFontSize, 41);
    EXPECT_EQ(same.fontName, "Face");

    // The factor is now 2/3, applied to the same settings object, so the explicit outline, ruby
    // size and line spacing set above are scaled too. Optional sizes that are unset must stay
    // unset, or resolveSizes could no longer derive them. The threshold in seconds and the blur
    // level are not lengths in this scaling and keep their values.
    s.resolutionHeight = 720;
    s.singerAvatarGap = -3;
    EXPECT_EQ(AssExporter::getPlayResX(s), 1280);
    EXPECT_EQ(AssExporter::getPlayResY(s), 720);
    const AssExportSettings scaled = A::scaleSettings(s, QStringLiteral("Face"));
    EXPECT_EQ(scaled.fontSize, 57);          // 56.67
    EXPECT_EQ(scaled.horizontalMargin, 67);  // 66.67
    EXPECT_EQ(scaled.outlineWidth, 7);       // 6.67
    EXPECT_EQ(scaled.lyricsBottomMargin, 33);
    EXPECT_EQ(scaled.singerAvatarGap, -2);   // -2.0
    EXPECT_EQ(scaled.fontOutlineWidth, 3);   // 3.33
    EXPECT_EQ(scaled.rubyFontSize, 27);      // 27.33
    EXPECT_EQ(scaled.lineSpacing, 2);        // exactly 2
    EXPECT_FALSE(scaled.rubyOutlineWidth.has_value());
    EXPECT_FALSE(scaled.singerAvatarSize.has_value());
    EXPECT_EQ(scaled.interludeThresholdSeconds, 10);
    EXPECT_EQ(scaled.blurLevel, 0);
    EXPECT_EQ(scaled.resolutionHeight, 720);

    s.resolutionHeight = 1;
    s.horizontalMargin = 540; // 0.5 rounds away from zero
    s.singerAvatarGap = -540;
    EXPECT_EQ(A::scaleSettings(s, {}).horizontalMargin, 1);
    EXPECT_EQ(A::scaleSettings(s, {}).singerAvatarGap, -1);
}

// With no explicit sizes set, the rest follows from the font size of 85: the outline is 85 * 7 /
// 85 = 7, the ruby size 85 * 36 / 75 = 40.8, and the avatar 0.6 * 85 = 51.
TEST(AssExporterFrame, ResolvedSizes)
{
    AssExportSettings s = defaultAssExportSettings();
    AssResolvedSizes r = A::resolveSizes(s);
    EXPECT_EQ(r.baseOutlineWidth, 7);
    EXPECT_EQ(r.rubyFontSize, 41);  // 40.8
    EXPECT_EQ(r.rubyOutlineWidth, 5);
    EXPECT_EQ(r.baseLayoutEdgeWidth, 13);
    EXPECT_EQ(r.rubyLayoutEdgeWidth, 10); // 10.25
    EXPECT_EQ(r.baseLetterSpacing, 0);
    EXPECT_DOUBLE_EQ(r.avatarSize, 51);

    s.fontSize = 5;
    r = A::resolveSizes(s);
    EXPECT_EQ(r.baseOutlineWidth, 1); // 0.41 raised to 1
    EXPECT_EQ(r.rubyOutlineWidth, 1);

    // Explicit values replace the derived ones. Letter spacing is a share of each text's own size
    // and is not rounded: 0.1 * 85 = 8.5 for the base and 0.1 * 60 = 6 for the ruby.
    s = defaultAssExportSettings();
    s.fontOutlineWidth = 4;
    s.rubyOutlineWidth = 3;
    s.rubyFontSize = 60;
    s.letterSpacingEm = 0.1;
    s.singerAvatarSize = 70;
    r = A::resolveSizes(s);
    EXPECT_EQ(r.baseLayoutEdgeWidth, 8);
    EXPECT_EQ(r.rubyLayoutEdgeWidth, 6);
    EXPECT_DOUBLE_EQ(r.baseLetterSpacing, 8.5);
    EXPECT_DOUBLE_EQ(r.rubyLetterSpacing, 6.0);
    EXPECT_DOUBLE_EQ(r.avatarSize, 70);

    // The ruby outline follows the ruby size relative to its automatic value.
    s = defaultAssExportSettings();
    s.rubyFontSize = 82;
    EXPECT_EQ(A::resolveSizes(s).rubyOutlineWidth, 10); // 7 * 5/7 * 82/41
    // A zero font size makes the automatic ruby size zero as well, so the ratio to it cannot be
    // formed, even though the explicit 82 is still set.
    s.fontSize = 0;
    EXPECT_EQ(A::resolveSizes(s).rubyOutlineWidth, 1); // factor taken as 1: round(1 * 5/7)
}

// Compared as one whole string, so field order, spacing and line ends all count. Colours that come
// from the settings end in "&", while the fixed ones in the SecondaryColour and BackColour fields
// do not.
const char *const defaultHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1920\n"
    "PlayResY: 1080\n"
    "WrapStyle: 0\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n"
    "Style: DefaultUnsung,Kosugi Maru,85,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,-1,0,0,0,100,100,0,0,1,7,0,5,0,0,0,1\n"
    "Style: DefaultSung,Kosugi Maru,85,&H00AF0000&,&H00FFFFFF,&H00FFFFFF&,&H80000000,-1,0,0,0,100,100,0,0,1,7,0,5,0,0,0,1\n"
    "Style: RubyUnsung,Kosugi Maru,41,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,-1,0,0,0,100,100,0,0,1,5,0,5,0,0,0,1\n"
    "Style: RubySung,Kosugi Maru,41,&H00AF0000&,&H00FFFFFF,&H00FFFFFF&,&H80000000,-1,0,0,0,100,100,0,0,1,5,0,5,0,0,0,1\n"
    "Style: Interlude,Kosugi Maru,85,&H00AF0000&,&H00FFFFFF,&H00000000&,&H80000000,-1,0,0,0,100,100,0,0,1,7,0,5,0,0,0,1\n"
    "Style: CountdownVector,Arial,1,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,5,0,0,0,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// The metrics 880 + 120 add up to the first value, 1000, so the written font sizes equal the
// nominal 85 and 41.
TEST(AssExporterFrame, HeaderForDefaultSettings)
{
    const AssExportSettings scaled = A::scaleSettings(defaultAssExportSettings(), QStringLiteral("Kosugi Maru"));
    EXPECT_EQ(A::header(scaled, 1000, 880, 120, false), QString::fromUtf8(defaultHeader));
}

// A taller face, 1160 + 288 = 1448 against 1000, enlarges the written Fontsize, while outlines
// stay at 7 and 5. Turning bold off writes 0 in place of -1.
TEST(AssExporterFrame, HeaderSizesSpacingAndAvatarStyle)
{
    AssExportSettings s = defaultAssExportSettings();
    s.isBold = false;
    s.letterSpacingEm = 0.05;
    const QString header = A::header(A::scaleSettings(s, QStringLiteral("F")), 1000, 1160, 288, true);
    // 85 * 1448 / 1000 and 41 * 1448 / 1000; spacing 4.25 and 41 * 0.05.
    EXPECT_TRUE(header.contains(",F,123.08,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,0,0,0,0,100,100,4.25,0,1,7,"));
    EXPECT_TRUE(header.contains("Style: RubySung,F,59.368,&H00AF0000&,&H00FFFFFF,&H00FFFFFF&,&H80000000,0,0,0,0,100,100,2.05,0,1,5,"));
    // The interlude style takes the enlarged size but keeps a spacing of 0, unlike the lyric
    // styles.
    EXPECT_TRUE(header.contains("Style: Interlude,F,123.08,&H00AF0000&,&H00FFFFFF,&H00000000&,&H80000000,0,0,0,0,100,100,0,0,1,7,"));
    // The avatar style comes last, directly after the countdown style, and is anchored at 7 (top
    // left) instead of 5 (centre).
    EXPECT_TRUE(header.contains(
        "0,0,0,1\nStyle: SingerAvatar,Arial,1,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,"
        "0,0,0,1\n\n[Events]\n"));
    // A face without usable metrics writes the sizes themselves.
    const QString plain = A::header(A::scaleSettings(s, QStringLiteral("F")), 0, 0, 0, false);
    EXPECT_TRUE(plain.contains("Style: DefaultSung,F,85,"));
    EXPECT_TRUE(plain.contains("Style: RubyUnsung,F,41,"));
    EXPECT_FALSE(plain.contains("SingerAvatar"));
}

// The ruby size and outlines are derived from the already rounded font size of 57, not from 56.67.
TEST(AssExporterFrame, HeaderAt720Lines)
{
    AssExportSettings s = defaultAssExportSettings();
    s.resolutionHeight = 720;
    const QString header = A::header(A::scaleSettings(s, QStringLiteral("F")), 1000, 880, 120, false);
    EXPECT_TRUE(header.contains("PlayResX: 1280\nPlayResY: 720\n"));
    // S = 57, O = round(57 * 7 / 85) = 5, R = round(57 * 36 / 75) = 27, RO = round(5 * 5 / 7) = 4.
    EXPECT_TRUE(header.contains("Style: DefaultUnsung,F,57,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,-1,0,0,0,100,100,0,0,1,5,"));
    EXPECT_TRUE(header.contains("Style: RubyUnsung,F,27,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,-1,0,0,0,100,100,0,0,1,4,"));
}

// The start time is in microseconds and the duration in milliseconds. The notice appears 1.2 s
// after the given time and lasts 3 s, centred horizontally at nine tenths of the height.
TEST(AssExporterFrame, InterludeNotice)
{
    AssExportSettings s = defaultAssExportSettings();
    EXPECT_EQ(A::interludeNotice(s, 5'000'000, 12'500),
              QString::fromUtf8("Dialogue: 0,0:00:06.20,0:00:09.20,DefaultUnsung,,0,0,0,,{\\an5\\pos(960.0,972.0)"
                                "\\fad(500,500)\\c&HFFFFFF&}間奏 13 秒\n"));
    // A duration of 10'001 ms shows as 11, which proves that seconds are rounded up; rounding to
    // nearest would give 10.
    s.resolutionHeight = 720;
    EXPECT_EQ(A::interludeNotice(s, 60'000'000, 10'001),
              QString::fromUtf8("Dialogue: 0,0:01:01.20,0:01:04.20,DefaultUnsung,,0,0,0,,{\\an5\\pos(640.0,648.0)"
                                "\\fad(500,500)\\c&HFFFFFF&}間奏 11 秒\n"));
}

// The text is the type name, a point and the enumerator's exact spelling, so renaming an
// enumerator calls for a matching decision about its text.
TEST(AssExportSettingsText, EnumTextForms)
{
    EXPECT_EQ(toString(AssPagingMode::auto2Lines), "AssPagingMode.auto2Lines");
    EXPECT_EQ(toString(AssPagingMode::emptyLineDelimited), "AssPagingMode.emptyLineDelimited");
    EXPECT_EQ(toString(AssColorMode::gradient), "AssColorMode.gradient");
    EXPECT_EQ(toString(SingerColorPreset::bluePurple), "SingerColorPreset.bluePurple");
    EXPECT_EQ(toString(SingerColorPreset::vessimo), "SingerColorPreset.vessimo");
}

} // namespace
