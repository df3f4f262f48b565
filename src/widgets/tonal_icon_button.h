/*
 * Declares a fixed-size button that shows an icon alone and keeps just that icon and a hover flag;
 * all other state is QAbstractButton's.
 */
#pragma once

#include "widgets/icons.h"

#include <QAbstractButton>

// A round 40 x 40 icon button on a tonal (secondary container) fill.
class TonalIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TonalIconButton(IconKind icon, const QString &toolTip, QWidget *parent = nullptr);

    IconKind iconKind() const { return _icon; }
    // The constructor fixes the widget to this size, so layouts cannot stretch the circle into an
    // ellipse.
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    IconKind _icon;
    bool _hovered = false;
};
