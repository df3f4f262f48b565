/*
 * Turns SIGTERM and SIGHUP into an ordinary event loop exit by way of a pipe. install() prepares
 * the pipe and its reader before the handlers, so the first signal already finds both.
 */
#include "services/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Global because a handler receives nothing but the signal number; -1 also marks that install()
// has not run.
int wakeUpPipe[2] = {-1, -1};

// Async-signal-safe: one write to a non-blocking pipe, errno kept.
void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUpPipe[1], &byte, 1);
    errno = saved;
}

bool makePipe()
{
    if (::pipe(wakeUpPipe) != 0)
        return false;
    // Non-blocking ends let the read loop stop at an empty pipe and the handler never wait on a
    // full one. Close-on-exec keeps both from started programs.
    for (const int end : wakeUpPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
#endif

} // namespace

bool QuitSignals::install()
{
#ifdef Q_OS_UNIX
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return false;
    if (wakeUpPipe[0] >= 0)
        return true;
    if (!makePipe())
        return false;
    auto *notifier = new QSocketNotifier(wakeUpPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(wakeUpPipe[0], bytes, sizeof bytes) > 0) {
        }
        // Not a quit request that a window could refuse: the session is going.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action for the delivered signal only: SIGHUP after SIGTERM
    // still reaches the handler.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
#else
    return false;
#endif
}
