#pragma once

#include <QObject>

class QVariantAnimation;
class QWidget;

// A number a widget paints from, such as how far a selection has come: a
// new target is reached over durationMs while the widget is shown, at once
// while it is hidden (nothing to watch). The widget is repainted as the
// value moves.
class EasedValue : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 200;

    EasedValue(qreal value, QWidget *widget);

    qreal value() const { return _value; }
    qreal target() const { return _target; }
    void setTarget(qreal target);
    // Runs while the value moves; finished() once it is at its target.
    QVariantAnimation *animation() const { return _animation; }

private:
    void _set(qreal value);

    QWidget *_widget;
    QVariantAnimation *_animation;
    qreal _value;
    qreal _target;
};
