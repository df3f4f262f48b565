/*
 * Turns raw pointer events into two flags, hovered and pressed, from which painting picks a shade
 * and a release decides whether it was a click.
 */
#include "widgets/pressable_row.h"

#include "widgets/theme.h"

#include <QMouseEvent>
#include <QPainter>

PressableRow::PressableRow(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void PressableRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void PressableRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    // Leaving cancels the press, so a later release does not click.
    _pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void PressableRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
    event->accept();
}

void PressableRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is read before it is cleared, because a release of whichever button ends the press.
    const bool wasPressed = _pressed;
    _pressed = false;
    update();
    event->accept();
    // Qt keeps sending events to the pressed widget until release, so the pointer may be outside
    // by now.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void PressableRow::paintEvent(QPaintEvent *)
{
    if (!isEnabled() || (!_hovered && !_pressed && !hasFocus()))
        return;
    QPainter painter(this);
    QColor overlay = Theme::onSurface();
    overlay.setAlphaF(_pressed ? 0.12f : 0.08f);
    painter.fillRect(rect(), overlay);
}
