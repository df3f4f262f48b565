#pragma once

#include "services/ass/ass_export_settings.h"

#include <QString>

#include <optional>

// The eleven sizes and spacings the typography dialog edits; none means the
// exporter derives the value itself.
struct TypographySettingsValue {
    double fontSize = 85;
    int letterSpacingStep = 0;
    double decorationWidth = 10;
    std::optional<double> fontOutlineWidth;
    std::optional<double> rubyFontSize;
    std::optional<double> rubyOutlineWidth;
    std::optional<double> rubyBaseGap;
    std::optional<double> lineSpacing;
    double lyricsBottomMargin = 50;
    std::optional<double> singerAvatarSize;
    double singerAvatarGap = 0;

    bool operator==(const TypographySettingsValue &other) const = default;
};

namespace TypographySettings {

// Letter spacing in em: none for step 0, else (step - 21) / 100.
std::optional<double> letterSpacingEm(int step);
// The same as a number, 0 for step 0.
double letterSpacingEmOrZero(int step);
// "自動" / "自动" for step 0, else the em value with two decimals and " em".
QString letterSpacingText(int step, bool chinese);

// The values the exporter derives when a field is automatic, all rounded
// half away from zero.
double automaticFontOutlineWidth(const TypographySettingsValue &value);
double automaticRubyFontSize(const TypographySettingsValue &value);
double resolvedFontOutlineWidth(const TypographySettingsValue &value);
double resolvedRubyFontSize(const TypographySettingsValue &value);
double automaticRubyOutlineWidth(const TypographySettingsValue &value);
double automaticRubyBaseGap(const TypographySettingsValue &value);
double automaticLineSpacing(const TypographySettingsValue &value);
double automaticSingerAvatarSize(const TypographySettingsValue &value);

// The reset button's values; the avatar toggle is not part of them.
TypographySettingsValue resetValue();

// An optional row's title after its label and "：": "自動（7 px）" while
// automatic, "7 px" while set; both truncated toward zero.
QString optionalValueText(std::optional<double> value, double automatic, bool chinese);

// The export settings of the style sample: the base settings with the
// eleven values put in as the export page converts them (truncated toward
// zero, none stays none), and the base avatars only while shown.
AssExportSettings buildPreviewSettings(const AssExportSettings &base, const TypographySettingsValue &value, bool showSingerAvatars);

} // namespace TypographySettings
