#pragma once

#include <QFuture>
#include <QPromise>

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
