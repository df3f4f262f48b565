/*
 * Builds one checkable button per label and lets an exclusive button group hold the selection, so
 * no separate index is stored. The label's position is the button's id in the group, and
 * selected(), setSelected() and segment() all work through that id.
 */
#include "widgets/segmented_buttons.h"

#include "widgets/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

SegmentedButtons::SegmentedButtons(const QStringList &labels, int selected, QWidget *parent) : QWidget(parent), _group(new QButtonGroup(this))
{
    _group->setExclusive(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString border = Theme::outline().name();
    const QString on = Theme::primaryContainer().name();
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QPushButton(labels[i], this);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        button->setCheckable(true);
        // Keeps a segment from becoming the default button that Enter triggers in a dialog.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
        // Only the outer ends are rounded. With three labels, the first gets 20px on the left, the
        // middle one none, and the last 20px on the right; a single label is rounded on both
        // sides.
        const QString left = i == 0 ? QStringLiteral("20px") : QStringLiteral("0px");
        const QString right = i == labels.size() - 1 ? QStringLiteral("20px") : QStringLiteral("0px");
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-top-left-radius: %3; border-bottom-left-radius: %3;"
                                             " border-top-right-radius: %4; border-bottom-right-radius: %4; padding: 0 16px;"
                                             " background: transparent; color: %5; }"
                                             "QPushButton:checked { background: %2; font-weight: 600; }")
                                  .arg(border, on, left, right, Theme::onSurface().name()));
        _group->addButton(button, i);
        row->addWidget(button, 1);
    }
    setSelected(selected);
    // idClicked follows clicks, not setChecked(), which keeps setSelected() silent. A click on the
    // segment already selected emits again.
    connect(_group, &QButtonGroup::idClicked, this, &SegmentedButtons::selectedChanged);
}

int SegmentedButtons::selected() const
{
    return _group->checkedId();
}

void SegmentedButtons::setSelected(int index)
{
    // An index without a segment leaves the selection as it was; checking a button unchecks the
    // previous one through the group.
    if (QAbstractButton *button = _group->button(index))
        button->setChecked(true);
}

QPushButton *SegmentedButtons::segment(int index) const
{
    return qobject_cast<QPushButton *>(_group->button(index));
}
