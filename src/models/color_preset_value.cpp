#include "models/color_preset_value.h"

#include "models/text_rules.h"

#include <QRegularExpression>

namespace {

QString hexColor(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::optional<ColorPresetValue> ColorPresetValue::tryParse(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("#([0-9a-fA-F]{6})(?:/#([0-9a-fA-F]{6}))?")));
    const QRegularExpressionMatch match = pattern.match(TextRules::trimmed(text));
    if (!match.hasMatch())
        return std::nullopt;
    const quint32 top = 0xFF000000u | match.captured(1).toUInt(nullptr, 16);
    if (!match.hasCaptured(2))
        return solid(top);
    const quint32 bottom = 0xFF000000u | match.captured(2).toUInt(nullptr, 16);
    return ColorPresetValue(top, bottom, true);
}

QString ColorPresetValue::toMarkdown() const
{
    if (!_isGradient)
        return hexColor(_color0);
    return hexColor(_color0) + QLatin1Char('/') + hexColor(_color100);
}
