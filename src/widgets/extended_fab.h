#pragma once

#include "widgets/icons.h"

#include <QAbstractButton>

// An extended floating action button (icon and label, 56 high) that keeps
// itself 16 in from the bottom right corner of its parent.
class ExtendedFab : public QAbstractButton {
    Q_OBJECT
public:
    ExtendedFab(IconKind icon, const QString &label, QWidget *parent);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void place();

    IconKind _icon;
    bool _hovered = false;
};
