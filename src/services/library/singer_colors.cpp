/*
 * Supplies the built-in singer colours and converts singer colours into colour presets. A preset
 * is looked up in a fixed table and copied over a singer's six colours, after which the singer
 * holds plain values with no tie to the table. Other functions give starting colours, suggestions
 * for each colour field, a single colour to stand for a gradient, and the stacked passes of a
 * blurred decoration. Nothing here keeps state beyond constant tables.
 */
#include "services/library/singer_colors.h"

#include "models/text_rules.h"

#include <algorithm>
#include <cmath>

namespace SingerColors {

// Takes 0xRRGGBB and gives an opaque colour. Both ends are set alike, because
// representativeColor() reads both without looking at the mode.
AssColorValue solid(QRgb rgb)
{
    AssColorValue value;
    value.mode = AssColorMode::solid;
    value.color0 = QColor::fromRgb(rgb | 0xFF000000u);
    value.color100 = value.color0;
    return value;
}

AssColorValue gradient(QRgb top, QRgb bottom)
{
    AssColorValue value;
    value.mode = AssColorMode::gradient;
    value.color0 = QColor::fromRgb(top | 0xFF000000u);
    value.color100 = QColor::fromRgb(bottom | 0xFF000000u);
    return value;
}

// The list is built once and the reference stays good for the life of the program. A new preset
// has to be added here, in palette() and in presetLabel(); left out of palette(), it would change
// no colours.
const std::vector<SingerColorPreset> &presets()
{
    static const std::vector<SingerColorPreset> all = {
        SingerColorPreset::none,   SingerColorPreset::blue,       SingerColorPreset::standard, SingerColorPreset::chorus,
        SingerColorPreset::blue2,  SingerColorPreset::purple,     SingerColorPreset::bluePurple,
        SingerColorPreset::tovra,  SingerColorPreset::pelmi,      SingerColorPreset::drenu,    SingerColorPreset::vessimo};
    return all;
}

// None means "leave the colours alone", which applySingerPreset() relies on; it is also the answer
// for a value outside the enum. The entries are positional, so their order must match the members
// of Palette.
std::optional<Palette> palette(SingerColorPreset preset)
{
    const AssColorValue white = solid(0xFFFFFF);
    switch (preset) {
    case SingerColorPreset::none:
        return std::nullopt;
    case SingerColorPreset::blue:
        return Palette{solid(0x0000AF), white, solid(0xE1E196), solid(0xE1E1FF), solid(0x000000), solid(0x96BFFF)};
    case SingerColorPreset::standard:
        return Palette{solid(0xEB0000), white, solid(0xE1E196), solid(0xFFEBEB), solid(0x030303), solid(0xE19696)};
    case SingerColorPreset::chorus:
        return Palette{solid(0xFF9B00), white, solid(0xFFE19B), solid(0xFFFFFF), solid(0x3C2300), solid(0xFFE19B)};
    case SingerColorPreset::blue2:
        return Palette{solid(0x0000AF), white, solid(0x969664), solid(0xE1E1FF), solid(0x00009C), solid(0x555580)};
    case SingerColorPreset::purple:
        return Palette{solid(0x7732FE), white, solid(0x969664), solid(0xE1E1FF), solid(0x451D94), solid(0x694A94)};
    case SingerColorPreset::bluePurple:
        return Palette{gradient(0x0000AF, 0x7732FE), white, solid(0x969664), solid(0xFFFFFF),
                       gradient(0x00009C, 0x451D94), gradient(0x555580, 0x694A94)};
    case SingerColorPreset::tovra:
        return Palette{solid(0x0C46BC), white, solid(0xE1E196), solid(0xE1E1FF), solid(0x0C46BC), solid(0x9696E1)};
    case SingerColorPreset::pelmi:
        return Palette{solid(0x214F7B), white, solid(0xE1E196), solid(0xEBEBFF), solid(0x214F7B), solid(0xA8DAF5)};
    case SingerColorPreset::drenu:
        return Palette{gradient(0x0C46BC, 0x214F7B), white, solid(0xE1E196), solid(0xFFFFFF),
                       gradient(0x0C46BC, 0x214F7B), gradient(0x9696E1, 0xA8DAF5)};
    case SingerColorPreset::vessimo:
        return Palette{gradient(0x0572A4, 0x052951), white, solid(0xE1E196), solid(0xDCF0FC), solid(0x43464A),
                       solid(0xE19696)};
    }
    return std::nullopt;
}

// The last four labels are the same in both languages. A value outside the enum gives an empty
// string.
QString presetLabel(SingerColorPreset preset, bool chinese)
{
    switch (preset) {
    case SingerColorPreset::none: return chinese ? QStringLiteral("无预设") : QStringLiteral("プリセットなし");
    case SingerColorPreset::blue: return chinese ? QStringLiteral("蓝色配色") : QStringLiteral("青配色");
    case SingerColorPreset::standard: return chinese ? QStringLiteral("标准配色") : QStringLiteral("標準配色");
    case SingerColorPreset::chorus: return chinese ? QStringLiteral("合唱配色") : QStringLiteral("コーラス配色");
    case SingerColorPreset::blue2: return chinese ? QStringLiteral("蓝色配色 2") : QStringLiteral("青配色2");
    case SingerColorPreset::purple: return chinese ? QStringLiteral("紫色") : QStringLiteral("紫");
    case SingerColorPreset::bluePurple: return chinese ? QStringLiteral("蓝紫混合") : QStringLiteral("青紫混");
    case SingerColorPreset::tovra: return QStringLiteral("TOVRA");
    case SingerColorPreset::pelmi: return QStringLiteral("Pelmi");
    case SingerColorPreset::drenu: return QStringLiteral("Drenu");
    case SingerColorPreset::vessimo: return QStringLiteral("Vessimo");
    }
    return {};
}

// The preset is recorded even when it has no palette, so choosing none changes the label and keeps
// the singer's current colours.
void applySingerPreset(SingerColorInfo &colors, SingerColorPreset preset)
{
    colors.preset = preset;
    const std::optional<Palette> chosen = palette(preset);
    if (!chosen)
        return;
    colors.sungTextColor = chosen->sungTextColor;
    colors.sungOutlineColor = chosen->sungOutlineColor;
    colors.sungDecorationColor = chosen->sungDecorationColor;
    colors.unsungTextColor = chosen->unsungTextColor;
    colors.unsungOutlineColor = chosen->unsungOutlineColor;
    colors.unsungDecorationColor = chosen->unsungDecorationColor;
}

// The midpoint of the two ends, alpha included: black to white gives 0.5 in each colour channel. A
// solid value gives its own colour only if both ends are equal, as solid() makes them.
QColor representativeColor(const AssColorValue &value)
{
    const auto half = [](float a, float b) { return a + (b - a) * 0.5f; };
    // Converted to RGB first, so that a colour held in another model, such as HSV, is mixed by its
    // red, green and blue.
    const QColor a = value.color0.toRgb();
    const QColor b = value.color100.toRgb();
    return QColor::fromRgbF(half(a.redF(), b.redF()), half(a.greenF(), b.greenF()), half(a.blueF(), b.blueF()),
                            half(a.alphaF(), b.alphaF()));
}

// Alpha is carried over. For a solid value the second end is dropped, so whatever color100 held
// does not survive the conversion.
ColorPresetValue toPresetValue(const AssColorValue &value)
{
    if (!value.isGradient())
        return ColorPresetValue::solid(value.color0.rgba());
    return ColorPresetValue(value.color0.rgba(), value.color100.rgba(), true);
}

// The name is used as given; activePresetsFromSingers() trims it and skips empty ones before
// calling this.
ColorPresetAsset colorPresetFromSinger(const QString &name, const SingerColorInfo &colors)
{
    return ColorPresetAsset(name, toPresetValue(colors.sungTextColor), toPresetValue(colors.sungOutlineColor),
                            toPresetValue(colors.sungDecorationColor), toPresetValue(colors.unsungTextColor),
                            toPresetValue(colors.unsungOutlineColor), toPresetValue(colors.unsungDecorationColor));
}

// Keeps the order of the singers. Two singers with the same trimmed name give two presets, as
// duplicates are not merged here.
QList<ColorPresetAsset> activePresetsFromSingers(const QList<SingerColorInfo> &singers)
{
    QList<ColorPresetAsset> presets;
    for (const SingerColorInfo &singer : singers) {
        const QString name = TextRules::trimmed(singer.prefix);
        if (!name.isEmpty())
            presets.append(colorPresetFromSinger(name, singer));
    }
    return presets;
}

// Close to the blue preset but not equal to it: the sung decoration is FFE196 instead of E1E196
// and the unsung text is pure white. That is why the preset is marked none.
SingerColorInfo defaultColors()
{
    SingerColorInfo colors;
    colors.preset = SingerColorPreset::none;
    colors.sungTextColor = solid(0x0000AF);
    colors.sungOutlineColor = solid(0xFFFFFF);
    colors.sungDecorationColor = solid(0xFFE196);
    colors.unsungTextColor = solid(0xFFFFFF);
    colors.unsungOutlineColor = solid(0x000000);
    colors.unsungDecorationColor = solid(0x96BFFF);
    return colors;
}

// Fields run from 0 to 5, sung text, outline and decoration first, then the same three unsung.
// Unlike the values given to solid(), these carry their alpha byte.
const std::vector<QRgb> &suggestedColors(int field)
{
    static const std::vector<QRgb> rows[6] = {
        {0xFF0000AF, 0xFFEB0000, 0xFFFF7031}, {0xFFFFFFFF}, {0xFFFFE196},
        {0xFFE1E1FF, 0xFFFFEBEB, 0xFFFFFFFF}, {0xFF000000}, {0xFF96BFFF, 0xFFE19696, 0xFFFFFF96}};
    static const std::vector<QRgb> none;
    // A field out of range gets the shared empty list, so callers receive a valid reference for
    // any number.
    return field >= 0 && field < 6 ? rows[field] : none;
}

// Gives blurLevel + 1 passes, widest first, shrinking in equal steps. Width 6 at level 2 gives
// widths 6, 4 and 2; the last is width / (level + 1), so no pass reaches zero.
std::vector<DecorationPass> decorationPasses(double decorationWidth, int blurLevel)
{
    std::vector<DecorationPass> passes;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // widths.
    if (!(decorationWidth > 0))
        return passes;
    // A negative level counts as 0, which gives one pass at full width.
    const int level = std::max(0, blurLevel);
    for (int i = 0; i <= level; ++i) {
        const double e = decorationWidth - i * decorationWidth / (level + 1);
        // The factor grows with the level: 0.8 at level 0, 0.98 at level 1, 1.16 at level 2. Width
        // 6 at level 2 thus pairs with 6.96. The floor matters for thin passes: 0.5 at level 0
        // would give 0.4 and is raised to 0.8.
        passes.push_back({e, std::max(0.8, e * (0.8 + 0.18 * level))});
    }
    return passes;
}

} // namespace SingerColors
