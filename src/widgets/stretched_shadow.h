#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>

class QPainter;

// A blurred rounded rectangle (a shadow or a glow) blurred once on a small
// image and drawn stretched to its full size. Away from the corners a blur
// of a rounded rectangle is the same in every column of its straight top
// and bottom and in every row of its straight sides, so the image keeps one
// column and one row of that middle, and drawing repeats them: the pixels
// are those of a blur at full size, at a fraction of its memory and work.
class StretchedShadow {
public:
    // Draws the blurred shape of that rectangle on a transparent image of
    // that size (both in logical pixels) at the device pixel ratio.
    using Render = std::function<QImage(QSize size, QRectF rect)>;

    // The shadow of a rectangle with corners of that radius on an area of
    // that size, whose blur reaches that far (logical pixels) beyond the
    // shape. Drawn on the first paint() and kept until the next update().
    void update(QSize size, QRectF rect, qreal cornerRadius, qreal reach, qreal devicePixelRatio, Render render);
    // Draws it over the area at the painter's origin.
    void paint(QPainter &painter);

    // The image kept (empty before the first paint).
    const QImage &image() const { return _image; }
    bool isNull() const { return !_render; }

private:
    QSize _size;
    QRectF _rect;
    qreal _ratio = 1;
    Render _render;
    // Device pixels: the kept column and row, and how many copies of each
    // the full size has besides.
    int _column = 0;
    int _row = 0;
    int _extraColumns = 0;
    int _extraRows = 0;
    QImage _image;
};
