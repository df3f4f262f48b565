#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSlider;

// The tagging input offset: -500 to 100 ms in steps of 10. Works on a copy;
// value() is what Apply takes.
class OffsetDialog : public QDialog {
    Q_OBJECT
public:
    explicit OffsetDialog(int offsetMs, QWidget *parent = nullptr);

    int value() const { return _value; }
    QString valueText() const;
    QString directionText() const;
    QString noteText() const;
    QSlider *slider() const { return _slider; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *applyButton() const { return _apply; }

    // The line under the value: earlier for a negative offset, later otherwise.
    static QString directionTextFor(int offsetMs);

private:
    void _setValue(int value);

    int _value;
    QLabel *_valueLabel;
    QLabel *_directionLabel;
    QLabel *_note;
    QSlider *_slider;
    QPushButton *_cancel;
    QPushButton *_apply;
};

// The playback rate: 0.2 to 1.0 in steps of 0.1. Works on a copy.
class SpeedDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpeedDialog(double rate, QWidget *parent = nullptr);

    double value() const { return _value; }
    QString valueText() const;
    QSlider *slider() const { return _slider; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *applyButton() const { return _apply; }

    // "×" and the rate with two decimals.
    static QString rateText(double rate);

private:
    void _setValue(double value);

    double _value;
    QLabel *_valueLabel;
    QSlider *_slider;
    QPushButton *_cancel;
    QPushButton *_apply;
};
