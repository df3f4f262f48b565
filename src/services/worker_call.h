#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>

// co_await futureFinished(&future) resumes once the future has finished (at
// once when it has); read its result or failure from the future afterwards.
// The awaiter holds a plain pointer only, as GCC 12 destroys awaiter
// temporaries twice (QCoro's own QFuture awaiter holds a QFuture copy, whose
// second destruction frees the shared state under the other holders).
template <typename T>
struct FutureFinished {
    QFuture<T> *future;

    bool await_ready() const noexcept { return future->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto *watcher = new QFutureWatcher<T>();
        // One resumption, whatever the watcher reports.
        QObject::connect(
            watcher, &QFutureWatcherBase::finished, watcher,
            [watcher, awaiting] {
                watcher->deleteLater();
                awaiting.resume();
            },
            Qt::SingleShotConnection);
        watcher->setFuture(*future);
    }
    void await_resume() const noexcept {}
};

template <typename T>
FutureFinished<T> futureFinished(QFuture<T> *future)
{
    return FutureFinished<T>{future};
}

// Runs a pure computation on the global thread pool and resumes the caller on
// its own thread with the result. A failure comes back as the very exception
// the work threw (QtConcurrent would wrap it in QUnhandledException). The
// work must hold no reference to objects that may die meanwhile. A pool of
// one's own may be given instead of the global one.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work, QThreadPool *pool = QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Work>;
    QFuture<Result> future = QtConcurrent::run(pool, std::move(work));
    co_await futureFinished(&future);
    try {
        if constexpr (std::is_void_v<Result>) {
            future.waitForFinished();
            co_return;
        } else {
            Result result = future.takeResult();
            co_return result;
        }
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}
