#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

// A settings row: title on the left, the value text on the right, and under
// them a slider from minimum to maximum in a fixed number of divisions.
// While the handle is held the same value text floats above it. Values
// move in whole divisions; valueChanged() gives the value as a real. The
// wheel moves the slider only while it has focus, else it scrolls the page.
class SliderRow : public QWidget {
    Q_OBJECT
public:
    using ValueText = std::function<QString(double)>;

    SliderRow(const QString &title, double minimum, double maximum, int divisions, ValueText valueText, QWidget *parent = nullptr);

    // Shows the value (rounded to the nearest division) without emitting valueChanged().
    void setValue(double value);
    double value() const;
    QString valueText() const;
    QString title() const;
    QSlider *slider() const { return _slider; }
    // The floating value label shown while dragging.
    QLabel *dragLabel() const { return _bubble; }

signals:
    void valueChanged(double value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double valueAt(int position) const;
    void refreshTexts();
    void placeBubble();

    double _minimum;
    double _maximum;
    int _divisions;
    ValueText _valueText;
    QLabel *_title;
    QLabel *_value;
    QSlider *_slider;
    QLabel *_bubble;
};
