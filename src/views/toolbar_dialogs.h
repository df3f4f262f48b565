#pragma once

#include "services/lyrics/auto_ruby_view_context.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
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

// The automatic readings' progress: a bar, the stage and one stop button.
// Stays until the run closes it: the button, Escape and the window's close
// button only ask the run to stop.
class AutoRubyProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit AutoRubyProgressDialog(std::function<void()> requestStop, QWidget *parent = nullptr);

    void setProgress(const AutoRubyViewContext::Progress &progress);
    // Closed by the run only.
    void finish();

    QString statusText() const;
    double progressValue() const { return _value; }
    QProgressBar *progressBar() const { return _bar; }
    QPushButton *stopButton() const { return _stop; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::function<void()> _requestStop;
    QProgressBar *_bar;
    QLabel *_status;
    QPushButton *_stop;
    double _value = 0;
    bool _finishing = false;
};

// The toolbar's side of an automatic readings run: its dialog over the
// toolbar's window and its end message in the window's snack bar.
class ToolbarAutoRubyContext : public AutoRubyViewContext {
    Q_OBJECT
public:
    explicit ToolbarAutoRubyContext(QWidget *host);
    ~ToolbarAutoRubyContext() override;

    void showProgress(const Progress &progress, std::function<void()> requestStop) override;
    void updateProgress(const Progress &progress) override;
    bool isStillShown() const override;
    void closeProgress() override;
    void showEnd(const Outcome &outcome) override;

    AutoRubyProgressDialog *dialog() const { return _dialog; }

    static QString statusText(const Progress &progress);
    static QString endText(const Outcome &outcome);

private:
    QPointer<QWidget> _host;
    QPointer<AutoRubyProgressDialog> _dialog;
};
