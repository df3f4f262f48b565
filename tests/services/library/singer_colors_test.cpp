/*
 * Checks the built-in singer palettes and the helpers around them against literal values. The
 * first test compares labels and colours preset by preset. The second carries one SingerColorInfo
 * through several steps that build on each other, so the conversion at its end depends on the
 * colours an earlier preset left behind. The third covers which singers are turned into presets
 * and how a decoration width is split into blurred passes.
 */
#include "services/library/singer_colors.h"

#include <gtest/gtest.h>

using namespace SingerColors;

TEST(SingerColors, PalettesAndLabels)
{
    // The two sung text values are the ends of a gradient, and equal values mean a solid colour.
    // The sung outline has no column because white is expected for every row.
    struct Row {
        SingerColorPreset preset;
        const char16_t *ja;
        const char16_t *zh;
        QRgb sungTextTop;
        QRgb sungTextBottom;
        QRgb unsungDecoration;
    };
    const std::vector<Row> rows = {
        {SingerColorPreset::blue, u"青配色", u"蓝色配色", 0x0000AF, 0x0000AF, 0x96BFFF},
        {SingerColorPreset::standard, u"標準配色", u"标准配色", 0xEB0000, 0xEB0000, 0xE19696},
        {SingerColorPreset::chorus, u"コーラス配色", u"合唱配色", 0xFF9B00, 0xFF9B00, 0xFFE19B},
        {SingerColorPreset::blue2, u"青配色2", u"蓝色配色 2", 0x0000AF, 0x0000AF, 0x555580},
        {SingerColorPreset::purple, u"紫", u"紫色", 0x7732FE, 0x7732FE, 0x694A94},
        {SingerColorPreset::bluePurple, u"青紫混", u"蓝紫混合", 0x0000AF, 0x7732FE, 0x555580},
        {SingerColorPreset::tovra, u"TOVRA", u"TOVRA", 0x0C46BC, 0x0C46BC, 0x9696E1},
        {SingerColorPreset::pelmi, u"Pelmi", u"Pelmi", 0x214F7B, 0x214F7B, 0xA8DAF5},
        {SingerColorPreset::drenu, u"Drenu", u"Drenu", 0x0C46BC, 0x214F7B, 0x9696E1},
        {SingerColorPreset::vessimo, u"Vessimo", u"Vessimo", 0x0572A4, 0x052951, 0xE19696},
    };
    // The extra entry is none, which has a label but no palette. A preset added without a row here
    // makes this count fail.
    ASSERT_EQ(presets().size(), rows.size() + 1);
    EXPECT_EQ(presets().front(), SingerColorPreset::none);
    EXPECT_EQ(presetLabel(SingerColorPreset::none, false), QStringLiteral("プリセットなし"));
    EXPECT_EQ(presetLabel(SingerColorPreset::none, true), QStringLiteral("无预设"));
    EXPECT_FALSE(palette(SingerColorPreset::none).has_value());
    for (const Row &row : rows) {
        EXPECT_EQ(presetLabel(row.preset, false), QString::fromUtf16(row.ja));
        EXPECT_EQ(presetLabel(row.preset, true), QString::fromUtf16(row.zh));
        const std::optional<Palette> p = palette(row.preset);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->sungTextColor.isGradient(), row.sungTextTop != row.sungTextBottom);
        // The table leaves out alpha, while QColor::rgb() returns an opaque value with 0xFF in the
        // top byte, so 0x0000AF has to be compared as 0xFF0000AF.
        EXPECT_EQ(p->sungTextColor.color0.rgb(), 0xFF000000u | row.sungTextTop);
        // For a solid colour the second end is expected to repeat the first, not to stay unset.
        EXPECT_EQ(p->sungTextColor.color100.rgb(), 0xFF000000u | row.sungTextBottom);
        EXPECT_EQ(p->unsungDecorationColor.color0.rgb(), 0xFF000000u | row.unsungDecoration);
        EXPECT_EQ(p->sungOutlineColor, solid(0xFFFFFF));
    }
}

TEST(SingerColors, ApplyingAPresetAndConverting)
{
    SingerColorInfo colors = defaultColors();
    colors.prefix = QStringLiteral("Alto");
    applySingerPreset(colors, SingerColorPreset::none);
    // The whole structure is compared with a fresh one, so a change to any field that its equality
    // covers would show.
    EXPECT_EQ(colors, [] { SingerColorInfo c = defaultColors(); c.prefix = QStringLiteral("Alto"); return c; }());
    applySingerPreset(colors, SingerColorPreset::drenu);
    EXPECT_EQ(colors.preset, SingerColorPreset::drenu);
    EXPECT_EQ(colors.unsungOutlineColor, gradient(0x0C46BC, 0x214F7B));
    // Choosing none afterwards keeps the palette's colours.
    applySingerPreset(colors, SingerColorPreset::none);
    EXPECT_EQ(colors.preset, SingerColorPreset::none);
    EXPECT_EQ(colors.unsungOutlineColor, gradient(0x0C46BC, 0x214F7B));

    const ColorPresetAsset asset = colorPresetFromSinger(QStringLiteral("Alto"), colors);
    EXPECT_EQ(asset.name(), QStringLiteral("Alto"));
    // The colours are still those of drenu although the preset is none by now. The asset stores
    // them with opaque alpha, and the last argument marks a gradient.
    EXPECT_EQ(asset.sungTextColor(), ColorPresetValue(0xFF0C46BC, 0xFF214F7B, true));
    EXPECT_EQ(asset.sungOutlineColor(), ColorPresetValue::solid(0xFFFFFFFF));
    // A gradient is represented by the middle of its ends, channel by channel: (0x00 + 0xFE) / 2 =
    // 0x7F.
    EXPECT_EQ(representativeColor(gradient(0x000000, 0xFEFEFE)), QColor(0x7F, 0x7F, 0x7F));
}

TEST(SingerColors, PublishedPresetsAndDecorationPasses)
{
    QList<SingerColorInfo> singers;
    // Names are trimmed and those left empty are dropped, but equal names are not merged, so these
    // four singers give two presets called Alto.
    for (const char *prefix : {" Alto ", "", "  ", "Alto"}) {
        SingerColorInfo singer = defaultColors();
        singer.prefix = QString::fromUtf8(prefix);
        singers.append(singer);
    }
    const QList<ColorPresetAsset> published = activePresetsFromSingers(singers);
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(published[0].name(), QStringLiteral("Alto"));
    EXPECT_EQ(published[1].name(), QStringLiteral("Alto"));

    // The second argument counts the passes beyond the first. A single pass has a sigma of 0.8
    // times its extension, here 8 * 0.8 = 6.4.
    const auto one = decorationPasses(8, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].extension, 8);
    EXPECT_DOUBLE_EQ(one[0].sigma, 6.4);
    const auto four = decorationPasses(8, 3);
    ASSERT_EQ(four.size(), 4u);
    // Four passes step down by 8 / 4 = 2, and each sigma is 1.34 times its extension, for example
    // 6 * 1.34 = 8.04.
    const double extensions[] = {8, 6, 4, 2};
    const double sigmas[] = {10.72, 8.04, 5.36, 2.68};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(four[i].extension, extensions[i]);
        EXPECT_NEAR(four[i].sigma, sigmas[i], 1e-12);
    }
    EXPECT_TRUE(decorationPasses(0, 3).empty());
    // The plain factor would give 0.5 * 0.8 = 0.4, so the expected 0.8 shows that sigma does not
    // shrink in proportion for a width this small.
    EXPECT_DOUBLE_EQ(decorationPasses(0.5, 0)[0].sigma, 0.8);
}
