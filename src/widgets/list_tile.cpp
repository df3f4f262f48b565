/*
 * Builds one list row from an icon label beside a stacked title and subtitle, and keeps its look
 * in step with the enabled state. Colours are worked out in one place, called once by the
 * constructor and again on each enabled change. Key presses emit the inherited clicked signal, so
 * the row can be used without a mouse.
 */
#include "widgets/list_tile.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

ListTile::ListTile(IconKind icon, const QString &title, const QString &subtitle, QWidget *parent)
    : PressableRow(parent), _iconKind(icon)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(subtitle.isEmpty() ? 56 : 72);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(16);
    _icon = new QLabel(this);
    _icon->setFixedSize(24, 24);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(16);
    _title->setFont(titleFont);
    texts->addWidget(_title);
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setWordWrap(true);
    QFont subFont = _subtitle->font();
    subFont.setPixelSize(13);
    _subtitle->setFont(subFont);
    // The label is created even for an empty subtitle and just hidden, so subtitle() and
    // updateColors() need no null check.
    _subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    // Needs all three labels to exist, so it comes last.
    updateColors();
}

QString ListTile::title() const { return _title->text(); }
QString ListTile::subtitle() const { return _subtitle->text(); }

void ListTile::updateColors()
{
    const bool enabled = isEnabled();
    QColor titleColor = Theme::onSurface();
    QColor subColor = Theme::onSurfaceVariant();
    QColor iconColor = Theme::onSurfaceVariant();
    if (!enabled) {
        titleColor.setAlphaF(0.38f);
        subColor.setAlphaF(0.38f);
        iconColor.setAlphaF(0.38f);
    }
    // HexArgb keeps the alpha in the style sheet; the default name() would drop it and the text of
    // a disabled row would look enabled.
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(titleColor.name(QColor::HexArgb)));
    _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(subColor.name(QColor::HexArgb)));
    _icon->setPixmap(Icons::icon(_iconKind, iconColor).pixmap(24, 24));
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ListTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        updateColors();
    PressableRow::changeEvent(event);
}

void ListTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    PressableRow::keyPressEvent(event);
}
