/*
 * Keeps a child widget the size of its host by filtering the host's events, paints a black scrim
 * over it and reports presses on the bare scrim.
 */
#include "widgets/overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

Overlay::Overlay(QWidget *host) : QWidget(host), _host(host)
{
    setAttribute(Qt::WA_NoSystemBackground);
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
    raise();
}

void Overlay::setScrimOpacity(qreal opacity)
{
    _scrimOpacity = opacity;
    update();
}

void Overlay::setPassThrough(bool passThrough)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, passThrough);
}

bool Overlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _host) {
        if (event->type() == QEvent::Resize) {
            // The geometry changes before the hook runs, so a subclass can lay out its content
            // from the overlay's new size.
            setGeometry(_host->rect());
            hostResized();
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // A new child is stacked above its siblings, so a visible overlay has to climb back on
            // top.
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Overlay::paintEvent(QPaintEvent *)
{
    if (_scrimOpacity <= 0)
        return;
    QPainter painter(this);
    QColor scrim(Qt::black);
    scrim.setAlphaF(float(_scrimOpacity));
    painter.fillRect(rect(), scrim);
}

void Overlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press that a child let through (its empty background) is not a press
    // on the scrim.
    if (!childAt(event->position().toPoint()))
        emit scrimClicked();
}
