/*
 * Draws a rounded card with an optional border and a soft shadow, and fits one content widget
 * inside it. A resize does the costly work: it updates the shadow image, then places the content
 * and masks it to the rounded shape. Painting only puts the prepared shadow under the surface.
 * Both steps take the card's place from cardRect(), so shadow, surface and content stay aligned.
 */
#include "widgets/card.h"

#include "widgets/theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>
#include <vector>

namespace {

constexpr int shadowBlur = 10;

// A box blur run three times approximates a Gaussian; only the alpha matters.
void blurAlpha(QImage &image, int radius)
{
    const int w = image.width();
    const int h = image.height();
    // Holds a copy of the row or column being blurred, since the results overwrite the image while
    // the window still needs the old values.
    std::vector<int> line(size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[size_t(x)] = qAlpha(row[x]);
            int sum = 0;
            // Positions outside the image repeat the edge pixel. With radius 3 the first window
            // counts pixel 0 four times and pixels 1 to 3 once.
            for (int x = -radius; x <= radius; ++x)
                sum += line[size_t(std::clamp(x, 0, w - 1))];
            for (int x = 0; x < w; ++x) {
                row[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
                // Slides the window instead of summing it again, so the cost does not grow with
                // the radius. Going from x = 10 to 11 with radius 3 adds pixel 14 and drops pixel
                // 7.
                sum += line[size_t(std::clamp(x + radius + 1, 0, w - 1))] - line[size_t(std::clamp(x - radius, 0, w - 1))];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[size_t(y)] = qAlpha(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]);
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += line[size_t(std::clamp(y, 0, h - 1))];
            for (int y = 0; y < h; ++y) {
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
                sum += line[size_t(std::clamp(y + radius + 1, 0, h - 1))] - line[size_t(std::clamp(y - radius, 0, h - 1))];
            }
        }
    }
}

} // namespace

// The content becomes a child of the card, which then deletes it; a null content is allowed.
Card::Card(QWidget *content, bool shadow, bool border, QWidget *parent)
    : QWidget(parent), _content(content), _shadow(shadow), _border(border), _inset(shadowBlur)
{
    if (_content)
        _content->setParent(this);
}

// The margins are 10 at the sides, 5 above and 15 below, as the shadow falls downwards. A 200 by
// 100 widget has a 180 by 80 card at (10, 5).
QRect Card::cardRect() const
{
    // Every card keeps the room of a shadow, so cards with and without one line up.
    return rect().adjusted(_inset, _inset / 2, -_inset, -_inset * 3 / 2);
}

void Card::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect box = cardRect();
    // Three box blurs of a third of the blur each reach the blur beyond the shape.
    _shadowImage.update(size(), QRectF(box).translated(0, 3), radius, 3 * (shadowBlur / 3), 1.0, [](QSize size, QRectF shape) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends this painter before blurAlpha() writes to the same pixels
            // directly.
            QPainter shadowPainter(&image);
            shadowPainter.setRenderHint(QPainter::Antialiasing);
            shadowPainter.setPen(Qt::NoPen);
            shadowPainter.setBrush(QColor(0, 0, 0, 150));
            shadowPainter.drawRoundedRect(shape, radius, radius);
        }
        blurAlpha(image, shadowBlur / 3);
        return image;
    });
    if (_content) {
        // Leaves the one-pixel border uncovered, as a child widget paints over its parent.
        const QRect inner = _border ? box.adjusted(1, 1, -1, -1) : box;
        _content->setGeometry(inner);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, inner.width(), inner.height()), radius - 1, radius - 1);
        // The mask is in the content's own coordinates, so its path starts at (0, 0) and must be
        // rebuilt whenever the size changes.
        _content->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect box = cardRect();
    if (_shadow && box.width() > 0 && box.height() > 0)
        _shadowImage.paint(painter);
    painter.setPen(_border ? QPen(Theme::outlineVariant(), 1) : Qt::NoPen);
    painter.setBrush(Theme::surface());
    // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps straight edges
    // sharp under antialiasing.
    painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
