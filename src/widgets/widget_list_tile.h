#pragma once

#include "widgets/icons.h"

#include <QWidget>

class ElidedLabel;
class QLabel;

// A list row whose title is a widget of the caller's (ListTile has text
// only), with a leading icon, a subtitle of at most two lines and an
// optional trailing widget. The row's press area is everything but the
// trailing widget. A dense row has no inner padding.
class WidgetListTile : public QWidget {
    Q_OBJECT
public:
    WidgetListTile(IconKind icon, QWidget *title, const QString &subtitle, QWidget *trailing = nullptr, bool dense = false,
                   QWidget *parent = nullptr);

    QWidget *titleWidget() const { return _title; }
    QWidget *trailingWidget() const { return _trailing; }
    QString subtitle() const;

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_title;
    QWidget *_trailing;
    ElidedLabel *_subtitle;
    bool _dense;
    bool _hovered = false;
    bool _pressed = false;
};
