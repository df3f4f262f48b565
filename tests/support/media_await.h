/*
 * Blocks the caller on a coroutine. wait() starts a driver that awaits the task, stores the result
 * or exception in wait()'s own locals and quits the nested loop. The driver holds references to
 * those locals, so they must stay alive until it has set done.
 */
#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// Runs the event loop until a task ends and gives its result or rethrows its
// failure. (QCoro::waitFor never returns when the task throws.)
namespace media_await {

namespace detail {
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, QEventLoop &loop, bool &done, std::optional<T> &result, std::exception_ptr &error)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        // Kept for wait() to rethrow, so that the lines below still run and the loop ends on
        // failure too.
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, QEventLoop &loop, bool &done, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template<typename T>
T wait(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
    auto driver = detail::drive<T>(std::move(task), loop, done, result, error);
    // A task that never suspends is done already; its quit() came before exec() and would not end
    // a loop started now.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void wait(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto driver = detail::driveVoid(std::move(task), loop, done, error);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace media_await
