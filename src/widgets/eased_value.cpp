/*
 * Moves a painted number to its target by animation while the widget is visible and in one step
 * otherwise, with both paths storing through _set, which requests the repaint.
 */
#include "widgets/eased_value.h"

#include <QVariantAnimation>
#include <QWidget>

EasedValue::EasedValue(qreal value, QWidget *widget)
    : QObject(widget), _widget(widget), _animation(new QVariantAnimation(this)), _value(value), _target(value)
{
    _animation->setObjectName(QStringLiteral("easedValueAnimation"));
    _animation->setDuration(durationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // Setting the start or end value of a stopped animation can also emit valueChanged; the state
    // check ignores those.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_animation->state() == QAbstractAnimation::Running)
            _set(value.toReal());
    });
    connect(_animation, &QVariantAnimation::finished, this, [this] { _set(_target); });
}

void EasedValue::setTarget(qreal target)
{
    if (target == _target)
        return;
    _target = target;
    _animation->stop();
    if (!_widget->isVisible()) {
        _set(target);
        return;
    }
    // Starting from the current value avoids a jump when the target changes midway.
    _animation->setStartValue(_value);
    _animation->setEndValue(target);
    _animation->start();
}

void EasedValue::_set(qreal value)
{
    if (value == _value)
        return;
    _value = value;
    _widget->update();
}
