#include "models/color_preset_value.h"

#include "models/text_rules.h"

#include <QRegularExpression>

namespace {

QString hexColor(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace {

// "#" and six ASCII hexadecimal digits at text[at]; the RGB value or -1.
qint64 hexAt(QStringView text, qsizetype at)
{
    if (text[at] != u'#')
        return -1;
    quint32 value = 0;
    for (qsizetype i = at + 1; i < at + 7; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return -1;
        value = value * 16 + quint32(digit);
    }
    return value;
}

} // namespace

// "#RRGGBB" or "#RRGGBB/#RRGGBB" after trimming, read by hand: a pasted table
// of thousands of rows reads six cells a row.
std::optional<ColorPresetValue> ColorPresetValue::tryParse(const QString &text)
{
    const QString trimmed = TextRules::trimmed(text);
    const QStringView cell(trimmed);
    if (cell.size() != 7 && cell.size() != 15)
        return std::nullopt;
    const qint64 top = hexAt(cell, 0);
    if (top < 0)
        return std::nullopt;
    if (cell.size() == 7)
        return solid(0xFF000000u | quint32(top));
    if (cell[7] != u'/')
        return std::nullopt;
    const qint64 bottom = hexAt(cell, 8);
    if (bottom < 0)
        return std::nullopt;
    return ColorPresetValue(0xFF000000u | quint32(top), 0xFF000000u | quint32(bottom), true);
}

QString ColorPresetValue::toMarkdown() const
{
    if (!_isGradient)
        return hexColor(_color0);
    return hexColor(_color0) + QLatin1Char('/') + hexColor(_color100);
}
