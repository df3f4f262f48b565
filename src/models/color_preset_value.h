#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// One karaoke colour: solid, or a vertical gradient from color0 (top) to
// color100 (bottom). Colours are 32-bit ARGB.
class ColorPresetValue {
public:
    ColorPresetValue() = default;
    ColorPresetValue(quint32 color0, quint32 color100, bool isGradient) : _color0(color0), _color100(color100), _isGradient(isGradient) {}
    static ColorPresetValue solid(quint32 color) { return ColorPresetValue(color, color, false); }

    quint32 color0() const { return _color0; }
    quint32 color100() const { return _color100; }
    bool isGradient() const { return _isGradient; }

    // "#RRGGBB" or "#RRGGBB/#RRGGBB" after trimming; colours come back opaque.
    static std::optional<ColorPresetValue> tryParse(const QString &text);
    // The table cell: "#" and six upper-case digits of the red, green and
    // blue (no alpha); a gradient joins its two colours with "/".
    QString toMarkdown() const;

    bool operator==(const ColorPresetValue &other) const = default;

private:
    quint32 _color0 = 0xFF000000u;
    quint32 _color100 = 0xFF000000u;
    bool _isGradient = false;
};
