#pragma once

#include "views/preview_color_value.h"

#include <QWidget>

// A sung/unsung colour pair: a 48 x 28 box with the unsung circle at its
// right edge and the sung circle at its left edge drawn over it (both 28
// across with a border of 2). The widget adds the circles' glow margin
// around the box.
class DualColorPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int boxWidth = 48;
    static constexpr int boxHeight = 28;

    DualColorPreview(PreviewColorValue sung, PreviewColorValue unsung, QWidget *parent = nullptr);

    const PreviewColorValue &sung() const { return _sung; }
    const PreviewColorValue &unsung() const { return _unsung; }
    void setColors(const PreviewColorValue &sung, const PreviewColorValue &unsung);
    // The box inside the widget.
    QRect boxRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PreviewColorValue _sung;
    PreviewColorValue _unsung;
};
