/*
 * Blurs by averaging along rows and then columns, three rounds in all. blurredShape draws a path
 * and uses one radius for every round, while blurReach works from the same rounded radius, so the
 * reported spread matches the drawn one. blurImage takes a sigma in image pixels instead, and its
 * rounds may differ in radius. Nothing is kept between calls.
 */
#include "views/soft_shadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One box blur pass over premultiplied ARGB, along rows or columns.
void boxBlur(QImage &image, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int window = 2 * radius + 1;
    // Results are written in place, but the running sum must later subtract the original values of
    // pixels already overwritten, hence the copy.
    std::vector<quint32> source(length);
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb & {
            const int x = horizontal ? i : line;
            const int y = horizontal ? line : i;
            return reinterpret_cast<QRgb *>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i)
            source[i] = pixel(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const quint32 p = source[i];
            sum[0] += sign * int(qAlpha(p));
            sum[1] += sign * int(qRed(p));
            sum[2] += sign * int(qGreen(p));
            sum[3] += sign * int(qBlue(p));
        };
        // Pixels outside the line are transparent: only those inside are
        // summed, so the cost stays with the image, never the radius.
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // Dividing by the full window even at the ends makes borders fade: with radius 1, a
            // lone alpha of 255 spreads as 85, 85, 85, and on the first pixel one of these falls
            // outside and is lost. All channels round down alike, so no colour exceeds its alpha
            // and the pixel stays valid as premultiplied.
            pixel(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            if (i - radius >= 0)
                add(i - radius, -1);
            if (i + radius + 1 < length)
                add(i + radius + 1, 1);
        }
    }
}

} // namespace

namespace {

// Three passes of a third of the radius each give a soft, nearly Gaussian edge.
int blurPass(int blurRadius, qreal devicePixelRatio)
{
    // The result is in device pixels and at least 1, so even a radius of 0 blurs a little.
    return std::max(1, int(blurRadius * devicePixelRatio / 3.0 + 0.5));
}

} // namespace

qreal SoftShadow::blurReach(int blurRadius, qreal devicePixelRatio)
{
    // Rounding makes this differ from the radius asked for: at ratio 1, 12 gives passes of 4 and a
    // reach of 12, but 4 gives passes of 1 and a reach of 3.
    return 3.0 * blurPass(blurRadius, devicePixelRatio) / devicePixelRatio;
}

QImage SoftShadow::blurredShape(const QSize &size, const QPainterPath &shape, const QColor &color, int blurRadius, qreal devicePixelRatio)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the blur touches the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.fillPath(shape, color);
    }
    const int pass = blurPass(blurRadius, devicePixelRatio);
    for (int i = 0; i < 3; ++i) {
        boxBlur(image, pass, true);
        boxBlur(image, pass, false);
    }
    // Set only after drawing: QPainter applies an image's ratio itself, which would add to the
    // scale above.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

std::array<int, 3> SoftShadow::boxRadiiForSigma(qreal sigma)
{
    // Three boxes of widths wl or wl + 2 whose variances add up to sigma².
    const double variance = std::max(0.0, double(sigma) * sigma);
    // A box of width w has variance (w² - 1) / 12; this is the width three equal boxes would need.
    // Widths are kept odd so that each box has a centre pixel.
    const double ideal = std::sqrt(12.0 * variance / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    lower = std::max(1, lower);
    const int upper = lower + 2;
    // For sigma 2 the ideal width is about 4.12, so lower is 3 and upper 5; the count 1.5 rounds
    // to 2, giving radii 1, 1, 2.
    const int lowerCount = int(std::lround((12.0 * variance - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0)));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[i] = ((i < lowerCount ? lower : upper) - 1) / 2;
    return radii;
}

void SoftShadow::blurImage(QImage &image, qreal sigma)
{
    // Written as a negation so that NaN is turned away too.
    if (!(sigma > 0) || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (const int radius : boxRadiiForSigma(sigma)) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
}
