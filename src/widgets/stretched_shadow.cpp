#include "widgets/stretched_shadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The first and last device pixel of a span that sees only the straight
// middle of the shape, with a pixel of room for antialiasing.
std::pair<int, int> uniformSpan(qreal start, qreal end, qreal inset, qreal ratio)
{
    const int first = int(std::ceil((start + inset) * ratio)) + 1;
    const int last = int(std::floor((end - inset) * ratio)) - 2;
    return {first, last};
}

} // namespace

void StretchedShadow::update(QSize size, QRectF rect, qreal cornerRadius, qreal reach, qreal devicePixelRatio, Render render)
{
    _size = size;
    _rect = rect;
    _ratio = devicePixelRatio;
    _render = std::move(render);
    _image = QImage();
    _column = _row = _extraColumns = _extraRows = 0;
    // A fractional ratio would put the kept pieces at fractions of a
    // logical pixel: the blur is drawn whole then.
    if (_ratio != std::round(_ratio))
        return;
    const qreal inset = cornerRadius + reach;
    const auto [left, right] = uniformSpan(rect.left(), rect.right(), inset, _ratio);
    const auto [top, bottom] = uniformSpan(rect.top(), rect.bottom(), inset, _ratio);
    // Whole logical pixels are left out, so that the small image has a
    // logical size too.
    const int step = int(_ratio);
    if (right - left >= step) {
        _column = left;
        _extraColumns = (right - left) / step * step;
    }
    if (bottom - top >= step) {
        _row = top;
        _extraRows = (bottom - top) / step * step;
    }
}

void StretchedShadow::paint(QPainter &painter)
{
    if (!_render)
        return;
    const qreal ratio = _ratio;
    if (_image.isNull()) {
        // The same shape with the repeated columns and rows left out of its
        // middle: whole device pixels, so its edges stay where they were
        // relative to the image's borders.
        const QSize removed(_extraColumns / int(ratio), _extraRows / int(ratio));
        _image = _render(_size - removed, QRectF(_rect.topLeft(), _rect.size() - QSizeF(removed)));
        _image.setDevicePixelRatio(ratio);
    }
    if (_extraColumns == 0 && _extraRows == 0) {
        painter.drawImage(QPointF(0, 0), _image);
        return;
    }
    const int columns[4] = {0, _column, _column + 1, _image.width()};
    const int rows[4] = {0, _row, _row + 1, _image.height()};
    // Where each piece goes in device pixels (the source rectangles are
    // image pixels whatever the ratio): the middle piece takes its copies'
    // room.
    const int targetColumns[4] = {0, _column, _column + 1 + _extraColumns, _image.width() + _extraColumns};
    const int targetRows[4] = {0, _row, _row + 1 + _extraRows, _image.height() + _extraRows};
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const QRect source(QPoint(columns[x], rows[y]), QPoint(columns[x + 1] - 1, rows[y + 1] - 1));
            if (source.isEmpty())
                continue;
            const QRectF target(QPointF(targetColumns[x], targetRows[y]) / ratio,
                                QPointF(targetColumns[x + 1], targetRows[y + 1]) / ratio);
            painter.drawImage(target, _image, source);
        }
    }
    painter.restore();
}
