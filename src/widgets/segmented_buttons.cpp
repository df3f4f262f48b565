/*
 * Joins checkable push buttons in an exclusive group and paints one moving fill behind them. The
 * group holds the selection, with button ids equal to segment positions, while the eased value
 * holds where the fill stands. A newly checked button sets the eased value's target, and
 * paintEvent turns its current value into a rectangle between two segments.
 */
#include "widgets/segmented_buttons.h"

#include "widgets/eased_value.h"
#include "widgets/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

SegmentedButtons::SegmentedButtons(const QStringList &labels, int selected, QWidget *parent)
    : QWidget(parent), _group(new QButtonGroup(this)), _fill(new EasedValue(std::max(0, selected), this))
{
    _group->setExclusive(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString border = Theme::outline().name();
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QPushButton(labels[i], this);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
        // Only the outer ends are rounded: the first segment on its left, the last on its right,
        // and a single segment on both.
        const QString left = i == 0 ? QStringLiteral("20px") : QStringLiteral("0px");
        const QString right = i == labels.size() - 1 ? QStringLiteral("20px") : QStringLiteral("0px");
        // Transparent also when checked: the row paints the sliding fill.
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-top-left-radius: %2; border-bottom-left-radius: %2;"
                                             " border-top-right-radius: %3; border-bottom-right-radius: %3; padding: 0 16px;"
                                             " background: transparent; color: %4; }"
                                             "QPushButton:checked { font-weight: 600; }")
                                  .arg(border, left, right, Theme::onSurface().name()));
        _group->addButton(button, i);
        row->addWidget(button, 1);
    }
    // Runs before the connections below, so the initial selection starts no slide; the fill
    // already begins at that position.
    setSelected(selected);
    // A change of selection toggles two buttons, the old one off and the new one on; just the
    // latter gives the target.
    connect(_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            _fill->setTarget(id);
    });
    // A click on the segment already selected is reported too, so receivers must accept a repeated
    // index.
    connect(_group, &QButtonGroup::idClicked, this, &SegmentedButtons::selectedChanged);
}

int SegmentedButtons::selected() const
{
    return _group->checkedId();
}

void SegmentedButtons::setSelected(int index)
{
    // An index without a button leaves the selection as it is. Checking by code raises idToggled
    // but not idClicked, so the fill slides and selectedChanged stays silent.
    if (QAbstractButton *button = _group->button(index))
        button->setChecked(true);
}

QPushButton *SegmentedButtons::segment(int index) const
{
    return qobject_cast<QPushButton *>(_group->button(index));
}

QVariantAnimation *SegmentedButtons::slide() const
{
    return _fill->animation();
}

void SegmentedButtons::paintEvent(QPaintEvent *)
{
    const QList<QAbstractButton *> buttons = _group->buttons();
    // With no buttons the upper bound of the clamp below would be -1.
    if (buttons.isEmpty() || _group->checkedId() < 0)
        return;
    // Between the two segments the fill is passing, as far as it has come.
    const qreal at = std::clamp<qreal>(_fill->value(), 0, qreal(buttons.size() - 1));
    const int from = int(std::floor(at));
    const int to = std::min(from + 1, int(buttons.size()) - 1);
    // At 1.25 the fill is a quarter of the way from segment 1 to segment 2. On the last segment
    // both ends are the same button and t is 0.
    const qreal t = at - from;
    const QRectF a = _group->button(from)->geometry();
    const QRectF b = _group->button(to)->geometry();
    // The width is blended as well as the position, since segments may differ in width.
    const QRectF fill(a.left() + (b.left() - a.left()) * t, a.top(), a.width() + (b.width() - a.width()) * t, a.height());
    QRectF row;
    for (QAbstractButton *button : buttons)
        row |= QRectF(button->geometry());
    QPainterPath shape;
    shape.addRoundedRect(row, 20, 20);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipping to the rounded row rounds the fill at the outer ends and leaves it square between
    // segments.
    painter.setClipPath(shape);
    painter.fillRect(fill, Theme::primaryContainer());
}
