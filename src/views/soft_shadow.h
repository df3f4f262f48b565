#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>

// Blurred shapes for glows and shadows, cached by the caller (never a
// QGraphicsEffect on something repainted often).
namespace SoftShadow {

// The shape filled with the colour on a transparent image of the given size,
// blurred with about the given radius (three box blurs approximate a Gaussian).
QImage blurredShape(const QSize &size, const QPainterPath &shape, const QColor &color, int blurRadius, qreal devicePixelRatio = 1.0);

} // namespace SoftShadow
