/*
 * Draws a round colour swatch with a soft glow, either as a widget or, through paintCircle, with a
 * painter supplied by the caller. paintCircle draws the glow first, then the fill, then the
 * optional border. The glow reaches glowMargin beyond the circle, so the widget reserves that
 * margin on every side and paintEvent insets the circle by it. Blurred glows are kept in a cache
 * shared by all swatches.
 */
#include "views/color_preview_circle.h"

#include "views/soft_shadow.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kGlowBlur = 8;

// Glows by diameter and colour: the swatches are repainted with the editor.
QImage glowFor(int diameter, const QColor &color, qreal ratio)
{
    static QHash<QString, QImage> cache;
    // The ratio is part of the key because the image is rendered for it: the same swatch at ratios
    // 1 and 2 takes two entries.
    const QString key = QStringLiteral("%1/%2/%3").arg(diameter).arg(color.rgba()).arg(ratio);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const int margin = ColorPreviewCircle::glowMargin;
    QPainterPath shape;
    shape.addEllipse(QRectF(margin, margin, diameter, diameter));
    QImage image = SoftShadow::blurredShape(QSize(diameter + 2 * margin, diameter + 2 * margin), shape, color, kGlowBlur, ratio);
    // Tested before inserting, so the cache grows to 257 images at most and is then emptied as a
    // whole. The image just made is held locally and is not affected.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, image);
    return image;
}

} // namespace

ColorPreviewCircle::ColorPreviewCircle(PreviewColorValue value, int size, qreal borderWidth, QWidget *parent)
    : QWidget(parent), _value(std::move(value)), _size(size), _borderWidth(borderWidth)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void ColorPreviewCircle::setValue(const PreviewColorValue &value)
{
    if (value == _value)
        return;
    _value = value;
    update();
}

QSize ColorPreviewCircle::sizeHint() const
{
    return QSize(_size + 2 * glowMargin, _size + 2 * glowMargin);
}

void ColorPreviewCircle::paintCircle(QPainter &painter, const QRectF &circle, const PreviewColorValue &value, qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The diameter is cut to whole pixels, so a circle 16.5 wide uses the glow made for 16.
    const QImage glow = glowFor(int(circle.width()), value.glowColor(), ratio);
    painter.drawImage(QPointF(circle.left() - glowMargin, circle.top() - glowMargin), glow);

    if (value.isGradient()) {
        QLinearGradient gradient(circle.topLeft(), circle.bottomLeft());
        gradient.setColorAt(0, value.color0());
        gradient.setColorAt(1, value.color100());
        painter.setBrush(gradient);
    } else {
        painter.setBrush(value.color0());
    }
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(circle);
    if (borderWidth > 0) {
        // The border lies inside the circle, as a decoration's border does.
        const qreal inset = borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, borderWidth));
        // A pen is centred on its path: a border of 2 moves the ellipse in by 1, so its outer edge
        // meets the circle's.
        painter.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}

void ColorPreviewCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintCircle(painter, QRectF(glowMargin, glowMargin, _size, _size), _value, _borderWidth);
}
