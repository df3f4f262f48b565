/*
 * Paints a round button in layers: the fill, a translucent overlay while hovered or pressed, then
 * the icon. The enter and leave handlers only flip _hovered and ask for a repaint; the enabled and
 * pressed states are read from QAbstractButton at paint time.
 */
#include "widgets/tonal_icon_button.h"

#include "widgets/theme.h"

#include <QPainter>

TonalIconButton::TonalIconButton(IconKind icon, const QString &toolTip, QWidget *parent) : QAbstractButton(parent), _icon(icon)
{
    setToolTip(toolTip);
    // The button has no text, so a screen reader is given the tooltip as its name.
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void TonalIconButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TonalIconButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TonalIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::primaryContainer();
    QColor iconColor = Theme::onSurface();
    if (!isEnabled()) {
        fill = Theme::onSurface();
        fill.setAlphaF(0.12f);
        iconColor.setAlphaF(0.38f);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()));
    if (isEnabled() && (_hovered || isDown())) {
        QColor overlay = Theme::onSurface();
        // Pressed wins over hovered, as the pointer is normally over the button during a press.
        overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
        p.setBrush(overlay);
        p.drawEllipse(QRectF(rect()));
    }
    // Half of 22 is 11, so in the 40 x 40 button the icon starts at 9, 9.
    const QRectF iconRect(QPointF(width() / 2.0 - 11, height() / 2.0 - 11), QSizeF(22, 22));
    Icons::paint(p, iconRect, _icon, iconColor);
}
