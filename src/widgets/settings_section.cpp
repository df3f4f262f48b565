/*
 * Stacks a title label over a framed card and gives the card its own vertical layout, to which
 * addRow() appends. A running row count tells addRow() whether a divider is due, so rows should
 * come in through it and not through the card directly.
 */
#include "widgets/settings_section.h"

#include "widgets/theme.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

SettingsSection::SettingsSection(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("sectionTitle"));
    _title->setTextFormat(Qt::PlainText);
    QFont font = _title->font();
    font.setPixelSize(15);
    font.setBold(true);
    _title->setFont(font);
    _title->setStyleSheet(QStringLiteral("color: %1; padding-left: 8px;").arg(Theme::primary().name()));
    column->addWidget(_title);

    _card = new QFrame(this);
    _card->setObjectName(QStringLiteral("sectionCard"));
    _card->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border and background to the card; without it the rows inside
    // would take them too.
    _card->setStyleSheet(QStringLiteral("#sectionCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
                             .arg(Theme::surface().name(), Theme::outlineVariant().name())
                             .arg(radius));
    _rows = new QVBoxLayout(_card);
    _rows->setContentsMargins(0, 6, 0, 6);
    _rows->setSpacing(0);
    column->addWidget(_card);
}

QString SettingsSection::title() const
{
    return _title->text();
}

void SettingsSection::addRow(QWidget *row)
{
    // The divider belongs to the row that follows it, so three rows get two dividers and none
    // trails after the last.
    if (_rowCount > 0) {
        auto *divider = new QFrame(_card);
        divider->setObjectName(QStringLiteral("sectionDivider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1; margin-left: 16px; margin-right: 16px;").arg(Theme::outlineVariant().name()));
        _rows->addWidget(divider);
    }
    // The card becomes the row's parent, so the row is destroyed together with the section.
    row->setParent(_card);
    _rows->addWidget(row);
    ++_rowCount;
}
