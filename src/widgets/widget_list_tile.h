#pragma once

#include "widgets/icons.h"
#include "widgets/pressable_row.h"

class ElidedLabel;
class QLabel;

// A list row whose title is a widget of the caller's (ListTile has text
// only), with a leading icon, a subtitle of at most two lines and an
// optional trailing widget. The row's press area is everything but the
// trailing widget. A dense row has no inner padding.
class WidgetListTile : public PressableRow {
    Q_OBJECT
public:
    WidgetListTile(IconKind icon, QWidget *title, const QString &subtitle, QWidget *trailing = nullptr, bool dense = false,
                   QWidget *parent = nullptr);

    QWidget *titleWidget() const { return _title; }
    QWidget *trailingWidget() const { return _trailing; }
    QString subtitle() const;

private:
    QWidget *_title;
    QWidget *_trailing;
    ElidedLabel *_subtitle;
    bool _dense;
};
