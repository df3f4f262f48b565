/*
 * Pins the numbers and texts behind the typography settings: what a value left unset is computed
 * as, how values are worded in Japanese and Chinese, what a reset gives, and how a settings value
 * is laid over export settings for the preview. The table compares whole results of the automatic
 * functions, while the later tests use fractional input to show that texts and preview settings
 * cut towards zero instead of rounding.
 */
#include "models/typography_settings.h"

#include "support/ass_export_fixtures.h"

#include <gtest/gtest.h>

using namespace TypographySettings;

namespace {

struct Automatic {
    double outline, ruby, rubyOutline, rubyGap, lineSpacing, avatar;
};

// Gathers the six automatic results in the member order of Automatic. All members are double, so a
// swapped pair would still compile and would only show up as a failing row.
Automatic automaticOf(const TypographySettingsValue &v)
{
    return {automaticFontOutlineWidth(v), automaticRubyFontSize(v), automaticRubyOutlineWidth(v),
            automaticRubyBaseGap(v), automaticLineSpacing(v), automaticSingerAvatarSize(v)};
}

} // namespace

TEST(TypographySettings, AutomaticValues)
{
    struct Row {
        const char *what;
        TypographySettingsValue value;
        Automatic expected;
    };
    // A set ruby size moves the line spacing by the same 9 it adds to the automatic 41, from 187
    // to 196. The ruby gap stays 14, since it is worked out from the automatic ruby size.
    TypographySettingsValue ruby50;
    ruby50.rubyFontSize = 50;
    // Step 41 is 0.20 em, 17 px at size 85. The gap becomes 13.5 + 17 = 30.5, rounded to 31, and
    // the line spacing grows by twice 17, from 187 to 221. Step 1 subtracts the same amounts: 13.5
    // - 17 = -3.5 gives -4, and 187 - 34 gives 153.
    TypographySettingsValue step41;
    step41.letterSpacingStep = 41;
    TypographySettingsValue step1;
    step1.letterSpacingStep = 1;
    TypographySettingsValue size40;
    size40.fontSize = 40;
    // The automatic outline and ruby size ignore the values set here: they stay 2 and 10 although
    // 30 and 120 are set. The ruby outline does follow them.
    TypographySettingsValue extreme;
    extreme.fontSize = 20;
    extreme.fontOutlineWidth = 30;
    extreme.rubyFontSize = 120;
    const std::vector<Row> rows = {
        // 34 - 20.5 = 13.5 rounds away from zero to 14.
        {"defaults at 85", TypographySettingsValue{}, {7, 41, 5, 14, 187, 51}},
        {"ruby 50", ruby50, {7, 41, 6, 14, 196, 51}},
        {"step 41", step41, {7, 41, 5, 31, 221, 51}},
        {"step 1", step1, {7, 41, 5, -4, 153, 51}},
        // 40 * 0.4 - 19 / 2 = 6.5: banker's rounding would give 6.
        {"size 40", size40, {3, 19, 2, 7, 88, 24}},
        {"20 / 30 / 120", extreme, {2, 10, 257, 3, 154, 12}},
    };
    for (const Row &row : rows) {
        const Automatic a = automaticOf(row.value);
        EXPECT_EQ(a.outline, row.expected.outline) << row.what;
        EXPECT_EQ(a.ruby, row.expected.ruby) << row.what;
        EXPECT_EQ(a.rubyOutline, row.expected.rubyOutline) << row.what;
        EXPECT_EQ(a.rubyGap, row.expected.rubyGap) << row.what;
        EXPECT_EQ(a.lineSpacing, row.expected.lineSpacing) << row.what;
        EXPECT_EQ(a.avatar, row.expected.avatar) << row.what;
    }
}

TEST(TypographySettings, TextsAndReset)
{
    // The automatic value is shown only when nothing is set. The last argument picks Chinese
    // wording.
    EXPECT_EQ(optionalValueText(std::nullopt, 7.9, false), QStringLiteral("自動（7 px）"));
    EXPECT_EQ(optionalValueText(std::nullopt, 7, true), QStringLiteral("自动（7 px）"));
    EXPECT_EQ(optionalValueText(-3.7, 0, false), QStringLiteral("-3 px"));
    EXPECT_EQ(letterSpacingText(0, false), QStringLiteral("自動"));
    // Steps count hundredths of an em around 21, so 41 is (41 - 21) / 100 = 0.20. Step 0 is kept
    // for automatic and must not be confused with 21, which is a real spacing of zero.
    EXPECT_EQ(letterSpacingText(41, false), QStringLiteral("0.20 em"));
    EXPECT_EQ(letterSpacingText(1, true), QStringLiteral("-0.20 em"));
    EXPECT_EQ(letterSpacingText(21, false), QStringLiteral("0.00 em"));
    EXPECT_FALSE(letterSpacingEm(0).has_value());
    EXPECT_DOUBLE_EQ(*letterSpacingEm(1), -0.2);

    TypographySettingsValue changed;
    changed.fontSize = 120;
    changed.letterSpacingStep = 5;
    changed.decorationWidth = 3;
    changed.lineSpacing = 300;
    changed.lyricsBottomMargin = 10;
    changed.singerAvatarGap = 7;
    changed.singerAvatarSize = 60;
    EXPECT_NE(changed, resetValue());
    const TypographySettingsValue reset = resetValue();
    EXPECT_EQ(reset.fontSize, 85);
    EXPECT_EQ(reset.letterSpacingStep, 0);
    EXPECT_EQ(reset.decorationWidth, 10);
    EXPECT_EQ(reset.lyricsBottomMargin, 50);
    EXPECT_EQ(reset.singerAvatarGap, 0);
    EXPECT_FALSE(reset.fontOutlineWidth || reset.rubyFontSize || reset.rubyOutlineWidth || reset.rubyBaseGap
                 || reset.lineSpacing || reset.singerAvatarSize);
}

TEST(TypographySettings, PreviewSettingsTruncateAndFollowTheAvatarToggle)
{
    AssExportSettings base = defaultAssExportSettings();
    base.singerAvatarPaths = {{QStringLiteral("A"), QStringLiteral("/a.png")}};
    base.horizontalMargin = 77;
    TypographySettingsValue value;
    value.fontSize = 85.9;
    value.decorationWidth = 3.99;
    value.rubyBaseGap = -3.7;
    value.lineSpacing = 200.5;
    value.lyricsBottomMargin = 12.2;
    value.singerAvatarGap = -0.5;

    // The decoration width arrives as outlineWidth, while fontOutlineWidth is a separate setting
    // and stays unset. Fields that the typography value lacks, such as the horizontal margin, come
    // from base.
    const AssExportSettings shown = buildPreviewSettings(base, value, true);
    EXPECT_EQ(shown.fontSize, 85);
    EXPECT_EQ(shown.outlineWidth, 3);
    EXPECT_EQ(shown.rubyBaseGap, std::optional<int>(-3));
    EXPECT_EQ(shown.lineSpacing, std::optional<int>(200));
    EXPECT_EQ(shown.lyricsBottomMargin, 12);
    EXPECT_EQ(shown.singerAvatarGap, 0);
    EXPECT_FALSE(shown.fontOutlineWidth || shown.rubyFontSize || shown.rubyOutlineWidth || shown.singerAvatarSize);
    EXPECT_EQ(shown.singerAvatarPaths, base.singerAvatarPaths);
    EXPECT_EQ(shown.horizontalMargin, 77);
    EXPECT_TRUE(buildPreviewSettings(base, value, false).singerAvatarPaths.empty());

    struct Step {
        int step;
        std::optional<double> em;
    };
    for (const Step &row : {Step{0, std::nullopt}, Step{1, -0.20}, Step{41, 0.20}}) {
        value.letterSpacingStep = row.step;
        const std::optional<double> em = buildPreviewSettings(base, value, false).letterSpacingEm;
        // Stops the test before a missing value could be dereferenced.
        ASSERT_EQ(em.has_value(), row.em.has_value()) << row.step;
        if (em)
            EXPECT_DOUBLE_EQ(*em, *row.em) << row.step;
    }
}
