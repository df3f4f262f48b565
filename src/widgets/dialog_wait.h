#pragma once

#include <QDialog>

#include <coroutine>

// Waits in a coroutine until a dialog finishes and stores its result code.
// Holds plain pointers only: GCC 12 destroys co_await awaiter temporaries
// twice. A dialog destroyed without finishing never resumes the waiter, so
// callers keep dialogs alive until this returns.
struct DialogFinished {
    QDialog *dialog;
    int *code;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(
            dialog, &QDialog::finished, dialog,
            [handle, code = code](int result) {
                *code = result;
                handle.resume();
            },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};
