#include "views/preset_swatch.h"

#include "views/color_preview_circle.h"
#include "widgets/theme.h"

#include <QPainter>

PresetSwatch::PresetSwatch(const QString &name, const PreviewColorValue &value, QWidget *parent)
    : QAbstractButton(parent), _name(name), _circle(new ColorPreviewCircle(value, circleSize, circleBorder, this))
{
    setFixedSize(pressSize, pressSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The circle and its glow margin fill the press area; presses go to the button.
    _circle->move((pressSize - _circle->width()) / 2, (pressSize - _circle->height()) / 2);
    _circle->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PresetSwatch::setRinged(bool ringed)
{
    if (_ringed != ringed) {
        _ringed = ringed;
        update();
    }
}

void PresetSwatch::paintEvent(QPaintEvent *)
{
    if (!_ringed)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::primary(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // The ring lies just outside the circle.
    const qreal radius = circleSize / 2.0 + ringWidth / 2.0;
    painter.drawEllipse(QPointF(pressSize / 2.0, pressSize / 2.0), radius, radius);
}
