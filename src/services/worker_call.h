#pragma once

#include <QFuture>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>
#include <utility>

// Runs a pure computation on the global thread pool and resumes the caller on
// its own thread with the result. A failure comes back as the very exception
// the work threw (QtConcurrent would wrap it in QUnhandledException). The
// work must hold no reference to objects that may die meanwhile.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    // Named future: GCC 12 mishandles temporaries inside a co_await expression.
    QFuture<Result> future = QtConcurrent::run(std::move(work));
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
            co_return;
        } else {
            // Named result: GCC 12 destroys temporaries of a co_await expression twice.
            Result result = co_await future;
            co_return result;
        }
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}
