#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>

#include <array>

// Blurred shapes for glows and shadows, cached by the caller (never a
// QGraphicsEffect on something repainted often).
namespace SoftShadow {

// The shape filled with the colour on a transparent image of the given size,
// blurred with about the given radius (three box blurs approximate a Gaussian).
QImage blurredShape(const QSize &size, const QPainterPath &shape, const QColor &color, int blurRadius, qreal devicePixelRatio = 1.0);
// How far beyond the shape blurredShape's blur reaches, in logical pixels.
qreal blurReach(int blurRadius, qreal devicePixelRatio = 1.0);

// The radii of three box blurs whose sequence has the spread of a Gaussian
// of the given sigma (in pixels).
std::array<int, 3> boxRadiiForSigma(qreal sigma);
// Blurs a premultiplied ARGB image in place as a Gaussian of about sigma
// pixels: three running-sum box passes each way, so the cost depends on the
// image size only, never on sigma.
void blurImage(QImage &image, qreal sigma);

} // namespace SoftShadow
