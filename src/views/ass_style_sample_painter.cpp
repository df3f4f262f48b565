/*
 * Paints one glyph in two looks that meet at the middle of the sample. paint() derives a single
 * glyph path, box and scale from the given size, then runs the same lambda twice, each time
 * clipped to one half and with that half's three colours. Within a half the order is back to
 * front: blurred decoration passes, outline, fill. Because both halves share the path and the box,
 * the strokes continue across the middle.
 */
#include "views/ass_style_sample_painter.h"

#include "services/library/singer_colors.h"
#include "views/soft_shadow.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

// Solid or a top-to-bottom blend over the glyph's box; the pass's opacity
// replaces the colours' own alpha.
QBrush brushFor(const AssColorValue &value, const QRectF &box, qreal opacity)
{
    QColor top = value.color0;
    top.setAlphaF(opacity);
    if (!value.isGradient())
        return QBrush(top);
    QColor bottom = value.color100;
    bottom.setAlphaF(opacity);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return QBrush(gradient);
}

// The stroke alone; callers fill the glyph too. Uniting the two paths would
// cost far more than filling both.
QPainterPath stroked(const QPainterPath &glyph, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(glyph);
}

} // namespace

void AssStyleSamplePainter::paint(QPainter &painter, const QSizeF &size) const
{
    const qreal width = size.width();
    const qreal height = size.height();
    if (width <= 0 || height <= 0)
        return;
    // Height and width both limit the glyph: a 200 by 100 sample gives min(62, 60) = 60 pixels.
    const qreal s = std::min(0.62 * height, 0.3 * width);
    QFont font(fontFamily);
    font.setPixelSize(std::max(1, int(std::lround(s))));
    font.setWeight(isBold ? QFont::Bold : QFont::Normal);
    const QString glyphText = QStringLiteral("永");
    const QFontMetricsF metrics(font);
    const qreal w = metrics.horizontalAdvance(glyphText);
    const qreal h = metrics.height();
    const QPointF origin((width - w) / 2, (height - h) / 2);
    QPainterPath glyph;
    // addText expects the baseline, so the ascent is added to the top of the box.
    glyph.addText(origin + QPointF(0, metrics.ascent()), font, glyphText);
    const QRectF box(origin, QSizeF(w, h));

    // Brings the export's widths to the sample's scale: with s = 60 and an assFontSize of 120, k
    // is 0.5 and an outline of 8 becomes 4. The lower bound of 1 prevents a division by zero with
    // the default size of 0.
    const qreal k = s / std::max(assFontSize, 1.0);
    const qreal o = std::max(0.0, baseOutlineWidth * k);
    const qreal d = std::max(0.0, decorationWidth * k);
    const std::vector<SingerColors::DecorationPass> passes = SingerColors::decorationPasses(d, blurLevel);

    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    auto side = [&](const QRectF &clip, const AssColorValue &text, const AssColorValue &outline, const AssColorValue &decoration) {
        painter.save();
        // Intersecting keeps a clip the caller has set; restore() removes this half's clip before
        // the other half is drawn.
        painter.setClipRect(clip, Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const SingerColors::DecorationPass &pass : passes) {
            // Drawn on a layer of the sample's size and blurred there.
            QImage layer((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            {
                // Opaque on the layer; the pass's opacity applies as it is drawn.
                QPainter layerPainter(&layer);
                layerPainter.setRenderHint(QPainter::Antialiasing);
                // The layer has a pixel ratio of 1 while it is painted, so logical coordinates are
                // scaled by hand.
                layerPainter.scale(ratio, ratio);
                const QBrush brush = brushFor(decoration, box, 1.0);
                // A stroke is centred on the contour, so only half its width lies outside the
                // glyph; doubling it makes the decoration reach o + extension outwards.
                layerPainter.fillPath(stroked(glyph, 2 * (o + pass.extension)), brush);
                layerPainter.fillPath(glyph, brush);
            }
            // The layer's painter has ended by now, so the image is free to be changed. Sigma is
            // converted to device pixels to match; the ratio is set on the image only afterwards,
            // so that drawImage places it at the sample's logical size.
            SoftShadow::blurImage(layer, pass.sigma * ratio);
            layer.setDevicePixelRatio(ratio);
            painter.setOpacity(0.72);
            painter.drawImage(QPointF(0, 0), layer);
            // Back to opaque, or the outline and the fill would be drawn translucent as well.
            painter.setOpacity(1.0);
        }
        if (o > 0) {
            const QBrush brush = brushFor(outline, box, 1.0);
            painter.fillPath(stroked(glyph, 2 * o), brush);
            painter.fillPath(glyph, brush);
        }
        painter.fillPath(glyph, brushFor(text, box, 1.0));
        painter.restore();
    };
    side(QRectF(0, 0, width / 2, height), colors.sungTextColor, colors.sungOutlineColor, colors.sungDecorationColor);
    side(QRectF(width / 2, 0, width - width / 2, height), colors.unsungTextColor, colors.unsungOutlineColor, colors.unsungDecorationColor);
}
