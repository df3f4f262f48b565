/*
 * Opens and closes a child by animating the height of the box around it. setOpen() starts a run
 * from the current height, each step goes through _setCurrentHeight(), and the end of the run
 * settles the height and hides a closed child. The child keeps its full height throughout, so its
 * layout is not squeezed.
 */
#include "widgets/animated_height_box.h"

#include <QVariantAnimation>

#include <algorithm>

AnimatedHeightBox::AnimatedHeightBox(QWidget *child, QWidget *parent)
    : QWidget(parent), _child(child), _animation(new QVariantAnimation(this))
{
    _child->setParent(this);
    _child->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);
    _animation->setDuration(durationMs);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { _setCurrentHeight(value.toInt()); });
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        // Measured again at the end, in case the child's height changed without a call to
        // childHeightChanged().
        _setCurrentHeight(_targetHeight());
        if (!_open)
            _child->hide();
    });
}

int AnimatedHeightBox::_targetHeight() const
{
    return _open ? _childHeight() : 0;
}

int AnimatedHeightBox::_childHeight() const
{
    // The child's own limits win over its hint: a hint of 25 with a fixed height of 40 gives 40.
    return std::clamp(_child->sizeHint().height(), _child->minimumHeight(), _child->maximumHeight());
}

void AnimatedHeightBox::setOpen(bool open)
{
    if (open == _open)
        return;
    _open = open;
    if (_open)
        _child->show();
    // A run stopped midway does not emit finished(), so reopening does not hide the child. Turning
    // round at 60 of 100 starts the new run at 60, without a jump.
    _animation->stop();
    _animation->setStartValue(_height);
    _animation->setEndValue(_targetHeight());
    _animation->start();
}

bool AnimatedHeightBox::isAnimating() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void AnimatedHeightBox::_setCurrentHeight(int height)
{
    _height = height;
    setFixedHeight(height);
    // The child keeps its own height and is uncovered from the top.
    _child->setGeometry(0, 0, width(), _childHeight());
}

void AnimatedHeightBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _child->setGeometry(0, 0, width(), _childHeight());
}

QSize AnimatedHeightBox::sizeHint() const
{
    // Reports the animated height, so that a surrounding layout follows each step.
    return QSize(_child->sizeHint().width(), _height);
}

QSize AnimatedHeightBox::minimumSizeHint() const
{
    return QSize(0, _height);
}

void AnimatedHeightBox::childHeightChanged()
{
    // A running animation gets a new end instead of a jump to it; while closing, that end is still
    // 0.
    if (isAnimating())
        _animation->setEndValue(_targetHeight());
    else
        _setCurrentHeight(_targetHeight());
}
