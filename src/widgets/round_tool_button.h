#pragma once

#include "widgets/icons.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

// A round 44 x 44 press area with a 22 px icon: in the highlight colour when
// one is set, else in white at 70 % opacity; while disabled in the theme's
// disabled colour, without hover or press shade.
class RoundToolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundToolButton(IconKind icon, const QString &toolTip, QWidget *parent = nullptr);

    void setIconKind(IconKind icon);
    IconKind iconKind() const { return _icon; }
    void setHighlight(std::optional<QColor> color);
    std::optional<QColor> highlight() const { return _highlight; }
    QColor iconColor() const;

    QSize sizeHint() const override { return QSize(44, 44); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    IconKind _icon;
    std::optional<QColor> _highlight;
    bool _hovered = false;
};
