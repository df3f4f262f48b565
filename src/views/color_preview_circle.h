#pragma once

#include "views/preview_color_value.h"

#include <QImage>
#include <QWidget>

// A colour circle with a white border and a soft glow in its colour. The
// widget keeps a margin of glowMargin around the circle so that the glow is
// not cut off; the circle itself is `size` across.
class ColorPreviewCircle : public QWidget {
    Q_OBJECT
public:
    static constexpr int glowMargin = 8;

    explicit ColorPreviewCircle(PreviewColorValue value, int size = 28, qreal borderWidth = 2, QWidget *parent = nullptr);

    const PreviewColorValue &value() const { return _value; }
    int circleSize() const { return _size; }
    qreal borderWidth() const { return _borderWidth; }
    void setValue(const PreviewColorValue &value);

    QSize sizeHint() const override;

    // Paints one swatch: glow, fill and border, the circle inside `circle`.
    static void paintCircle(QPainter &painter, const QRectF &circle, const PreviewColorValue &value, qreal borderWidth);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PreviewColorValue _value;
    int _size;
    qreal _borderWidth;
};
