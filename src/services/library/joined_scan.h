#pragma once

#include "services/worker_call.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

// The libraries' scans: a refresh during a scan joins it. Gives the running
// scan's future, or starts a new scan through start(completion) and gives its
// future. The future is taken before the scan starts, since a scan whose steps
// all finish at once clears `running` before start returns.
template <typename Start>
QFuture<void> joinOrStartScan(std::optional<QFuture<void>> &running, Start start)
{
    if (running)
        return *running;
    auto completion = std::make_shared<QPromise<void>>();
    completion->start();
    QFuture<void> scan = completion->future();
    running = scan;
    start(std::move(completion));
    return scan;
}

// What the font and avatar libraries' scans share around the reading of
// their folders, which differs: one scan at a time that every refresh joins,
// the loading flag with one notification at the start and one at the end,
// the outcome given to every caller that joined, and the scan after a change
// of the folder. A library has the fields _refreshFuture, _isLoading and
// _scanSerial, _notifyChanged() and _performRefresh(completion, serial),
// and befriends JoinedScan.
struct JoinedScan {
    // refresh(): completes when the running or a new scan has ended; rethrows
    // its failure.
    template <typename Library>
    static QCoro::Task<> refresh(Library &library)
    {
        return _await(joinOrStartScan(library._refreshFuture, [&library](std::shared_ptr<QPromise<void>> completion) {
            library._performRefresh(std::move(completion), ++library._scanSerial);
        }));
    }

    // The first step of a scan, before anything else happens.
    template <typename Library>
    static void begin(Library &library)
    {
        library._isLoading = true;
        library._notifyChanged();
    }

    // The last step of a scan, after the library has taken its result (or
    // kept the old one after a failure). A library still there (`alive`, none
    // when it is gone) forgets the scan unless a newer one replaced it, stops
    // loading and notifies; then every caller that joined gets the outcome.
    template <typename Library>
    static void end(Library *alive, quint64 scan, const std::shared_ptr<QPromise<void>> &completion, std::exception_ptr failure)
    {
        if (alive) {
            if (alive->_scanSerial == scan)
                alive->_refreshFuture.reset();
            alive->_isLoading = false;
            alive->_notifyChanged();
        }
        if (failure)
            completion->setException(failure);
        completion->finish();
    }

    // A scan after the library changed the folder. A scan already running may
    // have listed the folder before the change: it is let end first. gone()
    // makes the error for a library that went away meanwhile.
    template <typename Library, typename Gone>
    static QCoro::Task<> refreshAfterChange(Library *library, Gone gone)
    {
        QPointer<Library> self(library);
        if (library->_refreshFuture) {
            QFuture<void> running = *library->_refreshFuture;
            co_await futureFinished(&running);
            if (!self)
                throw gone();
        }
        QCoro::Task<> scanning = self->refresh();
        co_await std::move(scanning);
    }

private:
    static QCoro::Task<> _await(QFuture<void> scan)
    {
        co_await futureFinished(&scan);
        scan.waitForFinished();
    }
};
