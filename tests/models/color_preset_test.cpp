/*
 * Checks the text form of colour presets in both directions: which strings are read as a solid
 * colour or a gradient, and how values and a named set of six of them are written back. Colours
 * are 32-bit numbers with alpha in the top byte; reading sets it to FF and writing leaves it out.
 */
#include "models/color_preset_asset.h"
#include "models/color_preset_value.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorPresetValue, TryParse)
{
    struct Case {
        const char16_t *text;
        bool ok;
        quint32 color0;
        quint32 color100;
        bool gradient;
    };
    // Blanks around the whole text are accepted, but not around the slash. Each colour needs the #
    // and exactly six ASCII hex digits: five, seven or full-width ones are refused, as are an
    // empty second half and a second line. A solid colour gives the same value for both ends.
    const Case cases[] = {
        {u"#ff0000", true, 0xFFFF0000u, 0xFFFF0000u, false},
        {u"  #000000/#FFFFFF\t", true, 0xFF000000u, 0xFFFFFFFFu, true},
        {u"\uFEFF#abcdef", true, 0xFFABCDEFu, 0xFFABCDEFu, false},
        {u"#fffff", false, 0, 0, false},
        {u"#000000 / #FFFFFF", false, 0, 0, false},
        {u"#0000000", false, 0, 0, false},
        {u"ff0000", false, 0, 0, false},
        {u"#ff0000/", false, 0, 0, false},
        {u"#ff0000\n#00ff00", false, 0, 0, false},
        {u"#ｆｆ0000", false, 0, 0, false},
        {u"", false, 0, 0, false},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const auto value = ColorPresetValue::tryParse(text);
        // ASSERT stops the test here on a mismatch, so the empty optional is not read below.
        ASSERT_EQ(value.has_value(), c.ok) << text.toStdString();
        if (!c.ok)
            continue;
        EXPECT_EQ(value->color0(), c.color0) << text.toStdString();
        EXPECT_EQ(value->color100(), c.color100) << text.toStdString();
        EXPECT_EQ(value->isGradient(), c.gradient) << text.toStdString();
    }
}

TEST(ColorPresetValue, ToMarkdownDropsAlphaAndUsesUpperCase)
{
    // 0x80abcdef loses its alpha 80 and is written as ABCDEF.
    EXPECT_EQ(ColorPresetValue::solid(0x80abcdefu).toMarkdown(), QStringLiteral("#ABCDEF"));
    EXPECT_EQ(ColorPresetValue(0xFF000000u, 0x00ffffffu, true).toMarkdown(), QStringLiteral("#000000/#FFFFFF"));
    // A solid value writes one colour even when its second differs.
    EXPECT_EQ(ColorPresetValue(0xFF010203u, 0xFF040506u, false).toMarkdown(), QStringLiteral("#010203"));
}

TEST(ColorPresetAsset, FieldsAndRename)
{
    // The six values all differ, so two fields written in the wrong order would show up.
    const ColorPresetAsset asset(QStringLiteral("Alto"), ColorPresetValue::solid(0xFFFF0000u), ColorPresetValue(0xFF000000u, 0xFFFFFFFFu, true),
                                 ColorPresetValue::solid(0xFF123456u), ColorPresetValue::solid(0xFFABCDEFu), ColorPresetValue::solid(0xFF000000u),
                                 ColorPresetValue::solid(0xFFFFFFFFu));
    EXPECT_EQ(asset.toMarkdownFields(), (QStringList{QStringLiteral("Alto"), QStringLiteral("#FF0000"), QStringLiteral("#000000/#FFFFFF"),
                                                     QStringLiteral("#123456"), QStringLiteral("#ABCDEF"), QStringLiteral("#000000"),
                                                     QStringLiteral("#FFFFFF")}));
    const ColorPresetAsset renamed = asset.renamed(QStringLiteral("Bass"));
    EXPECT_EQ(renamed.name(), QStringLiteral("Bass"));
    // mid(1) leaves out the name, the one field that renaming may change.
    EXPECT_EQ(renamed.toMarkdownFields().mid(1), asset.toMarkdownFields().mid(1));
}

} // namespace
