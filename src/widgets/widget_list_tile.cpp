/*
 * Builds a pressable row from a fixed-size icon, a column with the caller's title over an elided
 * subtitle, and the trailing widget if there is one. Everything is put together in the
 * constructor; the row reparents the caller's widgets to itself and so deletes them with it.
 */
#include "widgets/widget_list_tile.h"

#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

WidgetListTile::WidgetListTile(IconKind icon, QWidget *title, const QString &subtitle, QWidget *trailing, bool dense,
                               QWidget *parent)
    : PressableRow(parent), _title(title), _trailing(trailing), _dense(dense)
{
    auto *row = new QHBoxLayout(this);
    // Dense drops the side margins to 0 and halves the upper and lower ones from 8 to 4.
    row->setContentsMargins(dense ? 0 : 16, dense ? 4 : 8, dense ? 0 : 8, dense ? 4 : 8);
    row->setSpacing(16);
    auto *leading = new QLabel(this);
    leading->setFixedSize(24, 24);
    leading->setPixmap(Icons::icon(icon, Theme::onSurfaceVariant()).pixmap(24, 24));
    row->addWidget(leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title->setParent(this);
    texts->addWidget(title);
    _subtitle = new ElidedLabel(subtitle, 2, this);
    QFont subFont = _subtitle->font();
    subFont.setPixelSize(13);
    _subtitle->setFont(subFont);
    // A hidden label takes no room in the layout, so without a subtitle the title is centred
    // alone.
    _subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(_subtitle);
    // Only the texts stretch, which pushes the trailing widget to the right edge.
    row->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

QString WidgetListTile::subtitle() const
{
    return _subtitle->text();
}
