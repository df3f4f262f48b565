/*
 * Paints an icon over a round shade and leaves pressing and clicking to QAbstractButton. The
 * setters and event handlers store state and ask for a repaint; paintEvent then derives both shade
 * and icon from iconColor(), so the two share a hue.
 */
#include "widgets/round_tool_button.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QPainter>

RoundToolButton::RoundToolButton(IconKind icon, const QString &toolTip, QWidget *parent) : QAbstractButton(parent), _icon(icon)
{
    setToolTip(toolTip);
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not focus it, so no focus shade stays behind after a
    // click.
    setFocusPolicy(Qt::TabFocus);
}

void RoundToolButton::setIconKind(IconKind icon)
{
    if (_icon != icon) {
        _icon = icon;
        update();
    }
}

void RoundToolButton::setHighlight(std::optional<QColor> color)
{
    _highlight = color;
    update();
}

QColor RoundToolButton::iconColor() const
{
    // The disabled state wins over a highlight, which is kept and shows again once the button is
    // enabled.
    if (!isEnabled())
        return Theme::disabledContent();
    if (_highlight)
        return *_highlight;
    QColor white(Qt::white);
    white.setAlphaF(0.7f);
    return white;
}

void RoundToolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button takes no press, so it shows no hover or press shade.
    if (isEnabled() && (_hovered || isDown() || hasFocus())) {
        QColor overlay = iconColor();
        // Replaces the alpha of the icon colour, so the shade is equally faint with or without a
        // highlight.
        overlay.setAlphaF(isDown() ? 0.18f : 0.10f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(overlay);
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    const QRectF iconRect((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22);
    Icons::paint(painter, iconRect, _icon, iconColor());
}

void RoundToolButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RoundToolButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RoundToolButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // The cursor does not follow the enabled state by itself.
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QAbstractButton::changeEvent(event);
}
