#pragma once

#include <QDialog>

class QLabel;

// A modal dialog that blocks the window while a task runs: a spinner and a
// message. Neither Escape, the window's close button nor a click outside
// closes it; only finish() does.
class SpinnerDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpinnerDialog(const QString &message, QWidget *parent = nullptr);

    QString message() const;
    // Closes the dialog; it deletes itself once closed.
    void finish();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *_message;
    bool _finishing = false;
};
