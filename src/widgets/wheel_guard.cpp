/*
 * Filters wheel events off a control that lacks focus and replays them on the scroll areas around
 * it, from the innermost outwards, until one accepts. The filter object is a child of the control
 * and so is deleted with it.
 */
#include "widgets/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QWheelEvent>

namespace {

class WheelGuard : public QObject {
public:
    explicit WheelGuard(QWidget *control) : QObject(control), _control(control) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel || _hasFocus())
            return QObject::eventFilter(watched, event);
        auto *wheel = static_cast<QWheelEvent *>(event);
        // The nearest scroll area that moves takes it; none moving, it is
        // dropped all the same.
        for (QWidget *w = _control->parentWidget(); w; w = w->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(w);
            if (!area)
                continue;
            QWidget *viewport = area->viewport();
            // The viewport has its own coordinates, so the local position is worked out again from
            // the global one; the rest is passed on unchanged.
            QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                                  wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                  wheel->source(), wheel->pointingDevice());
            forwarded.setTimestamp(wheel->timestamp());
            QCoreApplication::sendEvent(viewport, &forwarded);
            if (forwarded.isAccepted())
                break;
        }
        // Accepting and returning true ends the event here: the control does not see it and its
        // value stays.
        wheel->accept();
        return true;
    }

private:
    bool _hasFocus() const
    {
        const QWidget *focus = QApplication::focusWidget();
        // Focus in a child counts too, as when the text part of a drop-down is being edited.
        return focus && (focus == _control || _control->isAncestorOf(focus));
    }

    QWidget *_control;
};

void guardOne(QWidget *widget, WheelGuard *guard)
{
    // Wheel focus would hand the control focus just before the wheel arrives.
    if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(guard);
}

} // namespace

void guardWheel(QWidget *control)
{
    if (!control)
        return;
    auto *guard = new WheelGuard(control);
    guardOne(control, guard);
    // The text part receives wheel events of its own. It shares the guard, so the focus test still
    // looks at the whole drop-down. It has to exist by now: one created later is not covered.
    if (auto *combo = qobject_cast<QComboBox *>(control); combo && combo->lineEdit())
        guardOne(combo->lineEdit(), guard);
}
