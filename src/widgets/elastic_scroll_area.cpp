/*
 * Turns wheel steps and left-button drags into ordinary scrolling until an end is reached, then
 * into a damped offset of the content. _stretch holds the raw distance past the end, _exactPull
 * the damped one and _pull the same in whole pixels. _place adds _pull to the position the scroll
 * bar gives. Once the wheel rests or the button is released, the spring brings the pull back to
 * zero.
 */
#include "widgets/elastic_scroll_area.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Pixels a wheel notch moves where a device gives no pixel distance.
constexpr double pixelsPerNotch = 40.0;

// The pull for a distance moved past the end: half of it at first, less and
// less further out, never maxPull; and back.
double resisted(double stretch)
{
    // With maxPull 64, a stretch of 10 gives about 5, 64 about 30 and 128 about 49.
    return ElasticScrollArea::maxPull * std::tanh(stretch / (2.0 * ElasticScrollArea::maxPull));
}
double unresisted(double pull)
{
    // The clamp keeps atanh finite, as it has no finite value at 1 or -1.
    return 2.0 * ElasticScrollArea::maxPull * std::atanh(std::clamp(pull / ElasticScrollArea::maxPull, -0.999, 0.999));
}

} // namespace

ElasticScrollArea::ElasticScrollArea(QWidget *parent)
    : QScrollArea(parent), _rest(new QTimer(this)), _spring(new QVariantAnimation(this))
{
    _rest->setSingleShot(true);
    _rest->setInterval(restMs);
    _spring->setDuration(springMs);
    _spring->setEasingCurve(QEasingCurve::OutCubic);
    connect(_rest, &QTimer::timeout, this, [this] {
        // The wheel can start this timer during a drag; the content then stays with the pointer
        // until release.
        if (!_dragging)
            _springBack();
    });
    connect(_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_spring->state() == QAbstractAnimation::Running)
            _setPull(value.toDouble());
    });
    connect(_spring, &QVariantAnimation::finished, this, [this] { _setPull(0); });
}

void ElasticScrollArea::wheelEvent(QWheelEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    const double delta = !event->pixelDelta().isNull() ? double(event->pixelDelta().y())
                                                        : double(event->angleDelta().y()) / 120.0 * pixelsPerNotch;
    // Past an end, the wheel back towards the content first takes up the pull.
    const bool atTop = bar->value() <= bar->minimum();
    const bool atBottom = bar->value() >= bar->maximum();
    // Content that fits has equal minimum and maximum, so both ends hold and either direction
    // pulls.
    if (_stretch == 0 && !(delta > 0 && atTop) && !(delta < 0 && atBottom)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    if (delta == 0)
        return;
    _spring->stop();
    const bool towardsRest = _stretch != 0 && (_stretch > 0) != (delta > 0);
    // A step back that covers the whole stretch stops at rest: 30 with a delta of -40 gives 0, not
    // -10.
    _setStretch(towardsRest && std::abs(delta) >= std::abs(_stretch) ? 0.0 : _stretch + delta);
    _rest->start();
}

void ElasticScrollArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QScrollArea::mousePressEvent(event);
        return;
    }
    _spring->stop();
    _rest->stop();
    _dragging = true;
    _dragLast = event->globalPosition();
    event->accept();
}

void ElasticScrollArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QScrollArea::mouseMoveEvent(event);
        return;
    }
    const double delta = event->globalPosition().y() - _dragLast.y();
    _dragLast = event->globalPosition();
    _dragBy(delta);
    event->accept();
}

void ElasticScrollArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragging || event->button() != Qt::LeftButton) {
        QScrollArea::mouseReleaseEvent(event);
        return;
    }
    _dragging = false;
    _springBack();
    event->accept();
}

void ElasticScrollArea::_dragBy(double delta)
{
    if (delta == 0)
        return;
    if (_stretch != 0 && (_stretch > 0) != (delta > 0)) {
        if (std::abs(delta) <= std::abs(_stretch)) {
            _setStretch(_stretch + delta);
            return;
        }
        // The drag first undoes the stretch and keeps the remainder: stretch 10 and delta -25
        // leave -15, which scrolls 15 down.
        delta += _stretch;
        _setStretch(0);
    }
    if (_stretch == 0) {
        QScrollBar *bar = verticalScrollBar();
        const int before = bar->value();
        bar->setValue(std::clamp(before - int(std::lround(delta)), bar->minimum(), bar->maximum()));
        // Leaves what the bar could not take: from value 5, a delta of 12 moves it to 0 and 7 go
        // past the top.
        delta += bar->value() - before;
        if (std::abs(delta) < 0.5)
            return;
    }
    _setStretch(_stretch + delta);
}

void ElasticScrollArea::_springBack()
{
    if (_exactPull == 0 && _pull == 0)
        return;
    _spring->stop();
    _spring->setStartValue(_exactPull);
    _spring->setEndValue(0.0);
    _spring->start();
}

void ElasticScrollArea::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    // The base call puts the content at the scroll position without the pull, so the pull is added
    // again.
    _place();
}

void ElasticScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    _place();
}

void ElasticScrollArea::_setStretch(double stretch)
{
    _setPull(resisted(stretch));
    // Must follow _setPull, which sets _stretch from the clamped inverse: a stretch of 600 would
    // otherwise become about 486.
    _stretch = stretch;
}

void ElasticScrollArea::_setPull(double exact)
{
    _exactPull = exact;
    // Keeps the stretch in step while the spring runs, so a wheel step or drag that interrupts it
    // continues from there.
    _stretch = unresisted(exact);
    const int pull = int(std::lround(exact));
    if (pull == _pull)
        return;
    _pull = pull;
    _place();
}

void ElasticScrollArea::_place()
{
    QWidget *content = widget();
    if (!content)
        return;
    const int resting = -verticalScrollBar()->value();
    if (content->y() != resting + _pull)
        content->move(content->x(), resting + _pull);
}
