#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// An indeterminate circular progress indicator: a rotating arc. It animates
// only while it is visible.
class CircularSpinner : public QWidget {
    Q_OBJECT
public:
    explicit CircularSpinner(int diameter = 20, qreal strokeWidth = 2.0, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    qreal _strokeWidth;
    QColor _color;
    QTimer *_timer;
    int _angle = 0;
    int _phase = 0;
};
