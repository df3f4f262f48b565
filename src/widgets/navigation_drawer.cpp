/*
 * Slides a panel of destination buttons in from the left over a scrim. _open holds the wanted
 * state and changes at once, while the panel's position follows by animation. A click just emits
 * destinationSelected; the highlight moves when setSelectedIndex is called. _buttons and _icons
 * run in parallel, and a destination's index is its place in both.
 */
#include "widgets/navigation_drawer.h"

#include "widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

NavigationDrawer::NavigationDrawer(QWidget *host, const QString &headerText) : Overlay(host)
{
    setObjectName(QStringLiteral("navigationDrawer"));
    setFocusPolicy(Qt::StrongFocus);
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("drawerPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->setStyleSheet(QStringLiteral("#drawerPanel { background: %1; border-top-right-radius: 16px; "
                                         "border-bottom-right-radius: 16px; }")
                              .arg(Theme::surface().name()));
    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(2);

    auto *header = new QLabel(headerText, _panel);
    header->setObjectName(QStringLiteral("drawerHeader"));
    QFont headerFont = header->font();
    headerFont.setBold(true);
    headerFont.setPixelSize(22);
    header->setFont(headerFont);
    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(16, 12, 16, 16);
    headerRow->addWidget(header);
    column->addLayout(headerRow);

    // Destinations and dividers go into this inner column, above the stretch, so they stay packed
    // at the top however many are added.
    _list = new QVBoxLayout;
    _list->setSpacing(2);
    column->addLayout(_list);
    column->addStretch(1);

    _slide = new QPropertyAnimation(_panel, "pos", this);
    _slide->setDuration(220);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    // Also arrives after an opening slide, so _open tells whether to hide. Hiding waits for this
    // signal because the closing slide must stay visible.
    connect(_slide, &QPropertyAnimation::finished, this, [this] {
        if (!_open)
            hide();
    });
    connect(this, &Overlay::scrimClicked, this, &NavigationDrawer::closeDrawer);

    // Needs both _panel and _slide, so it comes after they are made. It gives the closed panel its
    // size and its place outside the left edge.
    hostResized();
    hide();
}

int NavigationDrawer::addDestination(IconKind icon, const QString &label)
{
    // Taken before the button is stored, so it equals the button's place in _buttons; the click
    // handler keeps its own copy.
    const int index = int(_buttons.size());
    auto *button = new QPushButton(label, _panel);
    button->setObjectName(QStringLiteral("drawerDestination%1").arg(index));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(56);
    button->setIconSize(QSize(24, 24));
    connect(button, &QPushButton::clicked, this, [this, index] { emit destinationSelected(index); });
    _list->addWidget(button);
    _buttons.push_back(button);
    _icons.push_back(icon);
    // Only the new one: the others keep their look until the selection moves.
    _styleButton(_buttons.size() - 1);
    return index;
}

void NavigationDrawer::addDivider()
{
    // A divider is not stored in _buttons, so it does not shift the destination indexes.
    auto *line = new QFrame(_panel);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; margin: 0 16px;").arg(Theme::outlineVariant().name()));
    _list->addSpacing(8);
    _list->addWidget(line);
    _list->addSpacing(8);
}

QString NavigationDrawer::destinationLabel(int index) const
{
    return index >= 0 && index < destinationCount() ? _buttons[size_t(index)]->text() : QString();
}

QPushButton *NavigationDrawer::destinationButton(int index) const
{
    return index >= 0 && index < destinationCount() ? _buttons[size_t(index)] : nullptr;
}

void NavigationDrawer::setSelectedIndex(int index)
{
    // Only the two destinations whose look changes (each was styled when added).
    const int previous = std::exchange(_selectedIndex, index);
    if (previous == index)
        return;
    // An index outside the list leaves nothing highlighted: going from 2 to -1 restyles just
    // button 2. An index set before its destination exists takes effect when addDestination styles
    // the new button.
    for (const int changed : {previous, index}) {
        if (changed >= 0 && changed < destinationCount())
            _styleButton(size_t(changed));
    }
}

void NavigationDrawer::_styleButton(size_t i)
{
    const bool selected = int(i) == _selectedIndex;
    const QColor fg = selected ? Theme::primary() : Theme::onSurfaceVariant();
    // The icon is drawn in a fixed colour, so it has to be made again when the selection changes.
    _buttons[i]->setIcon(Icons::icon(_icons[i], fg));
    _buttons[i]->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 0 18px; border: none; border-radius: 28px; "
                       "color: %1; background: %2; font-weight: %3; }"
                       "QPushButton:hover { background: %4; }")
            .arg(fg.name(), selected ? Theme::primaryContainer().name() : QStringLiteral("transparent"),
                 selected ? QStringLiteral("bold") : QStringLiteral("normal"),
                 selected ? Theme::primaryContainer().name() : Theme::surfaceContainerHighest().name()));
}

void NavigationDrawer::hostResized()
{
    // Leaves at least 56 of the host uncovered for a click on the scrim: a width of 300 allows a
    // panel of at most 244. Below 56 the panel width is 0, not negative.
    const int width = qMin(panelWidth, qMax(0, this->width() - 56));
    _panel->resize(width, height());
    // While a slide runs, the animation sets the position, and moving the panel here would make it
    // jump.
    if (_slide->state() != QAbstractAnimation::Running)
        _panel->move(_open ? 0 : -width, 0);
}

void NavigationDrawer::openDrawer()
{
    if (_open)
        return;
    _open = true;
    setScrimOpacity(0.5);
    show();
    raise();
    // Takes the keyboard focus so that Escape reaches keyPressEvent.
    setFocus();
    _slide->stop();
    _slide->setStartValue(QPoint(-_panel->width(), 0));
    _slide->setEndValue(QPoint(0, 0));
    _slide->start();
}

void NavigationDrawer::closeDrawer()
{
    if (!_open)
        return;
    _open = false;
    setScrimOpacity(0);
    _slide->stop();
    // Starts from where the panel stands, so closing during the opening slide turns back without a
    // jump.
    _slide->setStartValue(_panel->pos());
    _slide->setEndValue(QPoint(-_panel->width(), 0));
    _slide->start();
}

void NavigationDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        // Skipping the base call leaves the event accepted, so Escape does not go on to the parent
        // widget.
        return;
    }
    Overlay::keyPressEvent(event);
}
