/*
 * Animates an arc that turns while its length swings, using one timer that advances two counters
 * and asks for a repaint. The timer runs between the show and hide events, and painting derives
 * the arc from the counters alone.
 */
#include "widgets/circular_spinner.h"

#include "widgets/theme.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

CircularSpinner::CircularSpinner(int diameter, qreal strokeWidth, QWidget *parent)
    : QWidget(parent), _diameter(diameter), _strokeWidth(strokeWidth), _color(Theme::primary())
{
    setFixedSize(diameter, diameter);
    _timer = new QTimer(this);
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        // At 16 ms a tick, a full turn takes 60 ticks and a length cycle 120, so about 1 and 2
        // seconds.
        _angle = (_angle + 6) % 360;
        _phase = (_phase + 1) % 120;
        update();
    });
}

void CircularSpinner::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize CircularSpinner::sizeHint() const
{
    return QSize(_diameter, _diameter);
}

void CircularSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _strokeWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen lies outside the arc's path, so without this inset the widget's edge would cut
    // the stroke.
    const qreal inset = _strokeWidth / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks while it turns.
    const qreal span = 40 + 230 * (0.5 - 0.5 * std::cos(_phase / 120.0 * 2 * M_PI));
    // drawArc() counts in sixteenths of a degree, and negative values run clockwise. The span is
    // 40 degrees at phase 0, 155 at 30 and 270 at 60.
    painter.drawArc(box, int(-_angle * 16), int(-span * 16));
}

void CircularSpinner::showEvent(QShowEvent *event)
{
    _timer->start();
    QWidget::showEvent(event);
}

void CircularSpinner::hideEvent(QHideEvent *event)
{
    _timer->stop();
    QWidget::hideEvent(event);
}
