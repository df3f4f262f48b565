#pragma once

#include <QColor>

// What a colour swatch shows: one colour, or a vertical gradient from color0
// (top) to color100 (bottom).
class PreviewColorValue {
public:
    PreviewColorValue() = default;
    PreviewColorValue(QColor color0, QColor color100, bool isGradient) : _color0(color0), _color100(color100), _isGradient(isGradient) {}
    static PreviewColorValue solid(QColor color) { return PreviewColorValue(color, color, false); }

    const QColor &color0() const { return _color0; }
    const QColor &color100() const { return _color100; }
    bool isGradient() const { return _isGradient; }

    // The glow colour: halfway between the two colours, at half their opacity.
    QColor glowColor() const;

    bool operator==(const PreviewColorValue &other) const = default;

private:
    QColor _color0 = Qt::black;
    QColor _color100 = Qt::black;
    bool _isGradient = false;
};
