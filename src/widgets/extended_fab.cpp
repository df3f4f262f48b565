/*
 * Paints a button by hand and keeps it in its parent's corner by watching the parent's events. The
 * constructor places it once, and eventFilter does so again when the parent is resized or shown.
 * Hover and press change just the overlay that paintEvent draws.
 */
#include "widgets/extended_fab.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

ExtendedFab::ExtendedFab(IconKind icon, const QString &label, QWidget *parent) : QAbstractButton(parent), _icon(icon)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    QFont labelFont = font();
    labelFont.setPixelSize(14);
    labelFont.setWeight(QFont::Medium);
    setFont(labelFont);
    // Comes after setFont, since sizeHint measures the label in the current font. The parent must
    // not be null.
    resize(sizeHint());
    parent->installEventFilter(this);
    place();
    raise();
}

QSize ExtendedFab::sizeHint() const
{
    // Left padding, icon, gap, label and right padding: a label 80 wide gives 152. paintEvent
    // starts the text at the same 52.
    return QSize(16 + 24 + 12 + fontMetrics().horizontalAdvance(text()) + 20, 56);
}

void ExtendedFab::place()
{
    if (!parentWidget())
        return;
    resize(sizeHint());
    move(parentWidget()->width() - width() - 16, parentWidget()->height() - height() - 16);
}

bool ExtendedFab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        place();
        // Keeps the button above siblings that were added to the parent later.
        raise();
    }
    return QAbstractButton::eventFilter(watched, event);
}

void ExtendedFab::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ExtendedFab::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ExtendedFab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(shape, Theme::primaryContainer());
    if (_hovered || isDown()) {
        QColor overlay = Theme::onSurface();
        overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.fillPath(shape, overlay);
    }
    const QColor content = Theme::onSurface();
    Icons::paint(painter, QRectF(16, (height() - 24) / 2.0, 24, 24), _icon, content);
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(QRect(16 + 24 + 12, 0, width() - 52, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
