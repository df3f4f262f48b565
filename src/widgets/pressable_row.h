#pragma once

#include <QWidget>

// A row that is one press area: hover and press shade it, and a release of a
// press inside it is a click. A disabled row neither shades nor clicks.
class PressableRow : public QWidget {
    Q_OBJECT
public:
    explicit PressableRow(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The hover, press or focus shade.
    void paintEvent(QPaintEvent *event) override;

private:
    bool _hovered = false;
    bool _pressed = false;
};
