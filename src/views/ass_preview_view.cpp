/*
 * Paints the player's current frame and turns mouse input into seek and long-press signals. The
 * player's frameReady only schedules a repaint, and paintEvent then fetches the frame; in the
 * other direction, showing or resizing the view tells the player which size to render. A left
 * press starts a single-shot timer whose timeout sets _longPressing, and the release reads that
 * flag to decide whether an end signal is due.
 */
#include "views/ass_preview_view.h"

#include "services/media/ass_preview_player.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>

#include <cmath>

AssPreviewView::AssPreviewView(AssPreviewPlayer *player, QWidget *parent) : QWidget(parent), _player(player)
{
    setObjectName(QStringLiteral("assPreviewView"));
    // Qt does not clear the background for such a widget, so paintEvent must fill the whole
    // rectangle before it may return early.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    _longPress->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(_longPress, &QTimer::timeout, this, [this] {
        _longPressing = true;
        emit longPressStarted();
    });
    if (_player)
        connect(_player, &AssPreviewPlayer::frameReady, this, qOverload<>(&QWidget::update));
}

void AssPreviewView::_updateRenderSize()
{
    if (!_player)
        return;
    const qreal ratio = devicePixelRatioF();
    // The player works in device pixels: a 640 by 360 view at ratio 1.5 asks for 960 by 540.
    _player->setRenderSize(QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio))));
}

void AssPreviewView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updateRenderSize();
}

void AssPreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateRenderSize();
}

void AssPreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Null without a player, or once the player has been destroyed; the view then stays black.
    if (!_player)
        return;
    const QImage frame = _player->frame();
    if (frame.isNull())
        return;
    // libmpv letterboxes into the size asked for; an older frame of another
    // size is fitted until the new size arrives.
    const QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // A 1000 by 500 frame in an 800 by 600 view is fitted to 800 by 400 and starts at y = 100.
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}

void AssPreviewView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Read again at each press, so that a changed platform setting takes effect in an existing
        // view.
        _longPress->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
        _longPress->start();
    }
    event->accept();
}

void AssPreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _longPress->stop();
    // The flag is cleared as it is read, so a press shorter than the interval emits no end signal.
    if (std::exchange(_longPressing, false))
        emit longPressEnded();
}

void AssPreviewView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The second press is a press too: it may become a long press.
    mousePressEvent(event);
    emit seekStepRequested(event->position().x() >= width() / 2.0 ? 1 : -1);
}
