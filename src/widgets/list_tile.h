#pragma once

#include "widgets/icons.h"

#include <QWidget>

class QLabel;

// One row of a list: a leading icon, a title and an optional subtitle. The
// whole row is the press area; a disabled row is dimmed and does not react.
class ListTile : public QWidget {
    Q_OBJECT
public:
    ListTile(IconKind icon, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;

signals:
    void clicked();

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateColors();

    IconKind _iconKind;
    QLabel *_icon;
    QLabel *_title;
    QLabel *_subtitle;
    bool _hovered = false;
    bool _pressed = false;
};
