#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// A modal dialog over a long task: title, message, an optional status line,
// a progress bar with its percentage, and one button. The user cannot close
// it (not Escape, not the window's close button, not a click outside): the
// button only reports buttonPressed(), and the owner closes the dialog with
// finish() when it sees fit.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(const QString &title, const QString &message, const QString &buttonText, QWidget *parent = nullptr);

    // The small grey line under the message; hidden while empty.
    void setStatusText(const QString &text);
    QString statusText() const;
    // 0 to 1; the percentage under the bar follows.
    void setProgress(double progress);
    double progress() const { return _progress; }
    QString percentText() const;
    QPushButton *button() const { return _button; }

    // The progress as a percentage with one decimal: 0.0%, 45.7%, 100.0%.
    static QString percentTextFor(double progress);

    // Closes the dialog (it deletes itself once closed).
    void finish();

signals:
    void buttonPressed();
    void progressChanged(double progress);
    void statusChanged(const QString &status);

public slots:
    // Escape lands here: ignored.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *_status;
    QProgressBar *_bar;
    QLabel *_percent;
    QPushButton *_button;
    double _progress = 0.0;
    bool _finishing = false;
};
