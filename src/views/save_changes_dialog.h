#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

class QPushButton;

// Asked before the window closes over lyrics changed since they were last
// opened or saved: save them first, close without them, or keep working.
class SaveChangesDialog : public QDialog {
    Q_OBJECT
public:
    // cancel first: Answer{} is what a dialog that went away gives.
    enum class Answer { cancel, save, discard };

    explicit SaveChangesDialog(QWidget *parent = nullptr);

    QPushButton *saveButton() const { return _save; }
    QPushButton *discardButton() const { return _discard; }
    QPushButton *cancelButton() const { return _cancel; }
    // cancel until a button answers; any other way of closing keeps working.
    Answer answer() const { return _answer; }

    // Opens the dialog over the context's window and completes with the
    // answer once it is closed (cancel too when the window goes away).
    static QCoro::Task<Answer> ask(QWidget *context);

private:
    QPushButton *_save;
    QPushButton *_discard;
    QPushButton *_cancel;
    Answer _answer = Answer::cancel;
};
