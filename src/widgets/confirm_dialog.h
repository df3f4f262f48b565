#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

// A question with two answers: "キャンセル" / "取消" (no) and a filled
// button (yes). Any other way of closing it answers nothing.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, QWidget *parent = nullptr);

    QString text() const;
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *confirmButton() const { return _confirm; }
    // true for the filled button, false for cancel, none otherwise.
    std::optional<bool> answer() const { return _answer; }

    // Opens the dialog over the context's window and completes with its
    // answer once it is closed (none too when the window goes away).
    static QCoro::Task<std::optional<bool>> ask(QWidget *context, QString title, QString text, QString confirmLabel);

private:
    QLabel *_text;
    QPushButton *_cancel;
    QPushButton *_confirm;
    std::optional<bool> _answer;
};
