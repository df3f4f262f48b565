/*
 * Paints two overlapping colour circles in a fixed-size widget. ColorPreviewCircle does the
 * drawing, and its glow margin sets both the widget size and the box offset, so the two agree.
 */
#include "views/dual_color_preview.h"

#include "views/color_preview_circle.h"

#include <QPainter>

namespace {
constexpr int kCircle = 28;
constexpr qreal kBorder = 2;
} // namespace

DualColorPreview::DualColorPreview(PreviewColorValue sung, PreviewColorValue unsung, QWidget *parent)
    : QWidget(parent), _sung(std::move(sung)), _unsung(std::move(unsung))
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void DualColorPreview::setColors(const PreviewColorValue &sung, const PreviewColorValue &unsung)
{
    if (sung == _sung && unsung == _unsung)
        return;
    _sung = sung;
    _unsung = unsung;
    update();
}

QRect DualColorPreview::boxRect() const
{
    return QRect(ColorPreviewCircle::glowMargin, ColorPreviewCircle::glowMargin, boxWidth, boxHeight);
}

QSize DualColorPreview::sizeHint() const
{
    return QSize(boxWidth + 2 * ColorPreviewCircle::glowMargin, boxHeight + 2 * ColorPreviewCircle::glowMargin);
}

void DualColorPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect box = boxRect();
    // QRect::right() is left + width - 1, hence the + 1: a box at x 8 and 48 wide puts this circle
    // at 56 - 28 = 28. The sung circle spans 8 to 36 and, painted second, covers the shared 8.
    ColorPreviewCircle::paintCircle(painter, QRectF(box.right() + 1 - kCircle, box.top(), kCircle, kCircle), _unsung, kBorder);
    ColorPreviewCircle::paintCircle(painter, QRectF(box.left(), box.top(), kCircle, kCircle), _sung, kBorder);
}
