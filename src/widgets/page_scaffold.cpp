/*
 * Builds a page's fixed skeleton once, in the constructor: a bar of fixed height above a body
 * layout that takes the remaining space. The bar's and body's layouts start without page content,
 * and callers fill them through the accessors. A click on the menu button is passed on as
 * menuRequested(), so the page itself decides nothing about the drawer.
 */
#include "widgets/page_scaffold.h"

#include "widgets/round_tool_button.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PageScaffold::PageScaffold(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageBackground"));
    // A QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setFixedHeight(64);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    _menu = new RoundToolButton(IconKind::Menu, QString(), bar);
    _menu->setObjectName(QStringLiteral("drawerButton"));
    _menu->setHighlight(Theme::onSurface());
    connect(_menu, &RoundToolButton::clicked, this, &PageScaffold::menuRequested);
    row->addWidget(_menu);
    row->addSpacing(8);
    _title = new QLabel(title, bar);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    row->addWidget(_title);
    // The stretch takes the spare width, which pushes the actions to the right edge.
    row->addStretch(1);
    _actions = new QHBoxLayout;
    _actions->setSpacing(4);
    row->addLayout(_actions);
    column->addWidget(bar);

    _body = new QVBoxLayout;
    _body->setContentsMargins(12, 0, 12, 12);
    _body->setSpacing(10);
    column->addLayout(_body, 1);
}

QString PageScaffold::title() const
{
    return _title->text();
}
