#pragma once

#include "models/color_preset_asset.h"
#include "services/ass/ass_export_settings.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// The singer colours of the export page without any widget: the ten fixed
// palettes, the conversions to preset values and the list the page publishes.
namespace SingerColors {

// Six colours of one fixed palette.
struct Palette {
    AssColorValue sungTextColor;
    AssColorValue sungOutlineColor;
    AssColorValue sungDecorationColor;
    AssColorValue unsungTextColor;
    AssColorValue unsungOutlineColor;
    AssColorValue unsungDecorationColor;
};

// Every member in list order, none first.
const std::vector<SingerColorPreset> &presets();
// None for SingerColorPreset::none.
std::optional<Palette> palette(SingerColorPreset preset);
QString presetLabel(SingerColorPreset preset, bool chinese);

// Sets the preset and, unless it is none, the six colours of its palette.
void applySingerPreset(SingerColorInfo &colors, SingerColorPreset preset);

AssColorValue solid(QRgb rgb);
AssColorValue gradient(QRgb top, QRgb bottom);
// The colour halfway between color0 and color100.
QColor representativeColor(const AssColorValue &value);
ColorPresetValue toPresetValue(const AssColorValue &value);
ColorPresetAsset colorPresetFromSinger(const QString &name, const SingerColorInfo &colors);
// The named singers as presets, in list order, each named by its trimmed
// prefix; blank prefixes are left out, equal ones all kept.
QList<ColorPresetAsset> activePresetsFromSingers(const QList<SingerColorInfo> &singers);

// The page's start colours for text no singer governs.
SingerColorInfo defaultColors();

// The suggested colours of the six colour rows, in field order.
const std::vector<QRgb> &suggestedColors(int field);

// One decoration pass of the colour sample: stroke extension e and blur sigma.
struct DecorationPass {
    double extension = 0;
    double sigma = 0;
};
// blurLevel + 1 passes for a decoration width d > 0, none otherwise.
std::vector<DecorationPass> decorationPasses(double decorationWidth, int blurLevel);

} // namespace SingerColors
