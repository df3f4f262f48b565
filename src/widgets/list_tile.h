#pragma once

#include "widgets/icons.h"
#include "widgets/pressable_row.h"

class QLabel;

// One row of a list: a leading icon, a title and an optional subtitle. The
// whole row is the press area; a disabled row is dimmed and does not react.
class ListTile : public PressableRow {
    Q_OBJECT
public:
    ListTile(IconKind icon, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateColors();

    IconKind _iconKind;
    QLabel *_icon;
    QLabel *_title;
    QLabel *_subtitle;
};
