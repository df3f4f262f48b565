/*
 * Turns the values of the typography dialog into display texts, derived sizes and the settings of
 * a preview. A size left as none is worked out from the font size, and the resolved functions take
 * the set value before the automatic one, so the ruby outline and the line spacing follow a ruby
 * size set by hand. No state is kept here: results depend on the arguments alone.
 */
#include "models/typography_settings.h"

#include <cmath>

namespace TypographySettings {

std::optional<double> letterSpacingEm(int step)
{
    // Step 0 is kept apart because the formula would turn it into -0.21. Step 21 gives 0.0, a real
    // value that differs from none, and step 1 gives -0.20.
    if (step == 0)
        return std::nullopt;
    return (step - 21) / 100.0;
}

double letterSpacingEmOrZero(int step)
{
    return letterSpacingEm(step).value_or(0.0);
}

QString letterSpacingText(int step, bool chinese)
{
    const std::optional<double> em = letterSpacingEm(step);
    if (!em)
        return chinese ? QStringLiteral("自动") : QStringLiteral("自動");
    // Two decimals from a rounded integer, halves away from zero.
    const long long hundredths = std::llround(*em * 100);
    // The sign is written separately, since -20 / 100 is 0 in integers and would lose it: step 1
    // gives -20 hundredths and "-0.20 em".
    const long long whole = std::llabs(hundredths);
    return QStringLiteral("%1%2.%3 em")
        .arg(hundredths < 0 ? QStringLiteral("-") : QString())
        .arg(whole / 100)
        .arg(whole % 100, 2, 10, QLatin1Char('0'));
}

double automaticFontOutlineWidth(const TypographySettingsValue &value)
{
    return std::round(value.fontSize * 7 / 85);
}

double automaticRubyFontSize(const TypographySettingsValue &value)
{
    return std::round(value.fontSize * 36 / 75);
}

double resolvedFontOutlineWidth(const TypographySettingsValue &value)
{
    return value.fontOutlineWidth.value_or(automaticFontOutlineWidth(value));
}

double resolvedRubyFontSize(const TypographySettingsValue &value)
{
    return value.rubyFontSize.value_or(automaticRubyFontSize(value));
}

double automaticRubyOutlineWidth(const TypographySettingsValue &value)
{
    const double autoRuby = automaticRubyFontSize(value);
    // A tiny font size can round the automatic ruby size to 0, so the ratio then falls back to 1
    // instead of dividing by zero. At font size 85, a ruby size of 82 gives 82 / 41 = 2 and an
    // outline of 7 * 5 / 7 * 2 = 10.
    const double ratio = autoRuby > 0 ? resolvedRubyFontSize(value) / autoRuby : 1.0;
    return std::round(resolvedFontOutlineWidth(value) * 5 / 7 * ratio);
}

double automaticRubyBaseGap(const TypographySettingsValue &value)
{
    const double em = letterSpacingEmOrZero(value.letterSpacingStep);
    // At font size 85 and step 0 this is 34 - 41 / 2 = 13.5, rounded to 14. A ruby size set by
    // hand does not enter.
    return std::round((em + 0.4) * value.fontSize - automaticRubyFontSize(value) / 2);
}

double automaticLineSpacing(const TypographySettingsValue &value)
{
    const double em = letterSpacingEmOrZero(value.letterSpacingStep);
    return std::round(2.2 * value.fontSize + 2 * value.fontSize * em
                      + (resolvedRubyFontSize(value) - automaticRubyFontSize(value)));
}

double automaticSingerAvatarSize(const TypographySettingsValue &value)
{
    return std::round(value.fontSize * 0.6);
}

TypographySettingsValue resetValue()
{
    return TypographySettingsValue{};
}

QString optionalValueText(std::optional<double> value, double automatic, bool chinese)
{
    if (value)
        return QString::number(static_cast<long long>(std::trunc(*value))) + QStringLiteral(" px");
    return (chinese ? QStringLiteral("自动（") : QStringLiteral("自動（"))
           + QString::number(static_cast<long long>(std::trunc(automatic))) + QStringLiteral(" px）");
}

namespace {

int truncated(double value)
{
    return static_cast<int>(std::trunc(value));
}

std::optional<int> truncated(std::optional<double> value)
{
    if (!value)
        return std::nullopt;
    return truncated(*value);
}

} // namespace

AssExportSettings buildPreviewSettings(const AssExportSettings &base, const TypographySettingsValue &value, bool showSingerAvatars)
{
    // Starting from a copy keeps what the dialog does not edit, such as font, colours and
    // resolution, as the base has it.
    AssExportSettings settings = base;
    settings.fontSize = truncated(value.fontSize);
    settings.letterSpacingEm = letterSpacingEm(value.letterSpacingStep);
    settings.outlineWidth = truncated(value.decorationWidth);
    settings.fontOutlineWidth = truncated(value.fontOutlineWidth);
    settings.rubyFontSize = truncated(value.rubyFontSize);
    settings.rubyOutlineWidth = truncated(value.rubyOutlineWidth);
    settings.rubyBaseGap = truncated(value.rubyBaseGap);
    settings.lineSpacing = truncated(value.lineSpacing);
    settings.lyricsBottomMargin = truncated(value.lyricsBottomMargin);
    settings.singerAvatarSize = truncated(value.singerAvatarSize);
    settings.singerAvatarGap = truncated(value.singerAvatarGap);
    if (!showSingerAvatars)
        settings.singerAvatarPaths = {};
    return settings;
}

} // namespace TypographySettings
