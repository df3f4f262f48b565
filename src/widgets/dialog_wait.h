#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Waits in a coroutine until a dialog closes and stores its result code, or
// leaves the code empty when the dialog is destroyed without closing (its
// window went away). Resumes once. Holds plain pointers only: GCC 12
// destroys co_await awaiter temporaries twice.
struct DialogClosed {
    QDialog *dialog;
    std::optional<int> *code;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [handle, code = code, resumed](int result) {
            if (*resumed)
                return;
            *resumed = true;
            *code = result;
            handle.resume();
        });
        // Resumed from the event loop, not from inside the destruction of
        // the dialog's window.
        QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(), [handle, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

// Opens a dialog made for one question (window-modal), waits until it
// closes, gives what read(dialog) takes from it, and deletes it. The dialog
// is deleted only after it has been read. A dialog destroyed before closing
// is not read and gives Answer{} (none).
template <typename Dialog, typename Read, typename Answer = std::invoke_result_t<Read, Dialog &>>
QCoro::Task<Answer> awaitDialog(Dialog *dialog, Read read)
{
    QPointer<Dialog> held(dialog);
    dialog->open();
    std::optional<int> code;
    co_await DialogClosed{dialog, &code};
    Answer answer{};
    if (held && code)
        answer = read(*held);
    if (held)
        held->deleteLater();
    co_return answer;
}

// As awaitDialog, reading the dialog only when it was accepted; any other
// way of closing it gives none.
template <typename Dialog, typename Read, typename Value = std::invoke_result_t<Read, Dialog &>>
QCoro::Task<std::optional<Value>> askDialog(Dialog *dialog, Read read)
{
    auto readAccepted = [read = std::move(read)](Dialog &shown) -> std::optional<Value> {
        if (static_cast<QDialog &>(shown).result() != QDialog::Accepted)
            return std::nullopt;
        return read(shown);
    };
    return awaitDialog<Dialog>(dialog, std::move(readAccepted));
}
