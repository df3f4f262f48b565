/*
 * Turns a press and its end into a start and an end time taken from the player, and paints the bar
 * to match. Every way a press can end leads to _finishPress, which is harmless to call again. Two
 * members keep the press apart: _pointerDown drives the pressed look, and _tapDownTime says
 * whether an end is still owed. Changes in the lyrics state only ask for a repaint, since painting
 * reads the tagging state afresh.
 */
#include "views/tagging_button.h"

#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "views/soft_shadow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr qreal kRadius = 16;
// The dark theme's primary colour (seed 0xFF6C63FF).
const QColor kPrimary(0xC4, 0xC0, 0xFF);

// An amount of 0 keeps the colour and 1 gives black, with alpha unchanged; 0.6 takes a red of 196
// to about 78.
QColor towardsBlack(const QColor &color, qreal amount)
{
    return QColor::fromRgbF(color.redF() * (1 - amount), color.greenF() * (1 - amount), color.blueF() * (1 - amount), color.alphaF());
}

} // namespace

TaggingButton::TaggingButton(LyricsStateService &lyricsState, MediaPlayerService &mediaPlayer, QWidget *parent)
    : QWidget(parent), _lyricsState(lyricsState), _mediaPlayer(mediaPlayer)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight + 2 * shadowMargin);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    // Both services are held by reference and must outlive the button.
    connect(&_lyricsState, &LyricsStateService::changed, this, qOverload<>(&QWidget::update));
}

QString TaggingButton::label()
{
    return QStringLiteral("Ciallo～(∠・ω< )⌒★");
}

QSize TaggingButton::sizeHint() const
{
    return QSize(480, barHeight + 2 * shadowMargin);
}

QSize TaggingButton::minimumSizeHint() const
{
    // The width leaves a bar of 32 inside the margins, just enough for its two 16-pixel corners.
    return QSize(2 * shadowMargin + 2 * int(kRadius), barHeight + 2 * shadowMargin);
}

QRectF TaggingButton::_barRect() const
{
    // Used for painting only; presses and the drag-off test go by the whole widget, margin
    // included.
    return QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

void TaggingButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // By default QWidget passes a double click on to this handler, so the second of two quick taps
    // is recorded as well.
    event->accept();
    _pointerDown = true;
    if (_lyricsState.activeCursor()) {
        // The position is read once, so the stored and the recorded start are the same. Later only
        // the presence of _tapDownTime matters, not its value.
        _tapDownTime = _mediaPlayer.position();
        _lyricsState.recordTimestamp(*_tapDownTime);
    }
    update();
}

void TaggingButton::mouseMoveEvent(QMouseEvent *event)
{
    // Dragged off the button: the press is abandoned and ends here for good.
    if (_pointerDown && !rect().contains(event->position().toPoint()))
        _finishPress();
}

void TaggingButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Does nothing if the press was already ended by dragging off, hiding or disabling.
    _finishPress();
}

void TaggingButton::hideEvent(QHideEvent *event)
{
    _finishPress();
    QWidget::hideEvent(event);
}

void TaggingButton::changeEvent(QEvent *event)
{
    // A disabled widget gets no mouse events, so the release would never arrive to record the end.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        _finishPress();
    QWidget::changeEvent(event);
}

void TaggingButton::_finishPress()
{
    const bool wasDown = _pointerDown;
    _pointerDown = false;
    if (_tapDownTime) {
        // Cleared before the call, so that if recording the end leads back here, no second end is
        // recorded. The end depends on what the press stored, not on whether a cursor is active
        // now.
        _tapDownTime.reset();
        _lyricsState.recordEndTag(_mediaPlayer.position());
    }
    if (wasDown)
        update();
}

void TaggingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool tagging = _lyricsState.activeCursor().has_value();
    const QRectF bar = _barRect();
    QPainterPath shape;
    shape.addRoundedRect(bar, kRadius, kRadius);

    // Glow (tagging) or plain shadow, blurred once per size and state.
    const QColor shadowColor = tagging ? QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 110) : QColor(0, 0, 0, 140);
    const qreal ratio = devicePixelRatioF();
    // The key must name everything that changes the blurred image; at 480 by 96, tagging, ratio 2,
    // it is "480x96/1/2". It is never empty, so the first paint builds the shadow.
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(width()).arg(height()).arg(tagging).arg(ratio);
    if (key != _shadowKey) {
        const int blur = tagging ? 12 : 6;
        const qreal reach = SoftShadow::blurReach(blur, ratio);
        // Without tagging the shadow sits 3 pixels lower, as if cast downwards; the glow stays
        // centred on the bar.
        _shadowImage.update(size(), bar.translated(0, tagging ? 0 : 3), kRadius, reach, ratio, [=](QSize size, QRectF shape) {
            QPainterPath path;
            path.addRoundedRect(shape, kRadius, kRadius);
            return SoftShadow::blurredShape(size, path, shadowColor, blur, ratio);
        });
        _shadowKey = key;
    }
    _shadowImage.paint(painter);

    QLinearGradient fill(bar.topLeft(), bar.bottomRight());
    if (tagging) {
        fill.setColorAt(0, kPrimary);
        fill.setColorAt(1, towardsBlack(kPrimary, 0.6));
    } else {
        fill.setColorAt(0, QColor(0x3A, 0x3A, 0x42));
        fill.setColorAt(1, QColor(0x1E, 0x1E, 0x24));
    }
    painter.fillPath(shape, fill);
    // The pressed look is a dark layer over the fill, so pressing alone needs no new shadow.
    if (_pointerDown)
        painter.fillPath(shape, QColor(0, 0, 0, 60));

    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(26);
    painter.setFont(font);
    // A faint shadow keeps the white label readable on the light primary colour.
    painter.setPen(QColor(0, 0, 0, tagging ? 90 : 60));
    painter.drawText(bar.translated(0, 1.5), Qt::AlignCenter, label());
    painter.setPen(Qt::white);
    painter.drawText(bar, Qt::AlignCenter, label());
}
