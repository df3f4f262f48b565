/*
 * Blends a swatch's two colours channel by channel in integers, so 0 and 255 meet at 127, then
 * halves the alpha.
 */
#include "views/preview_color_value.h"

QColor PreviewColorValue::glowColor() const
{
    auto mid = [](int a, int b) { return a + (b - a) / 2; };
    QColor color(mid(_color0.red(), _color100.red()), mid(_color0.green(), _color100.green()), mid(_color0.blue(), _color100.blue()),
                 mid(_color0.alpha(), _color100.alpha()));
    color.setAlphaF(color.alphaF() * 0.5f);
    return color;
}
