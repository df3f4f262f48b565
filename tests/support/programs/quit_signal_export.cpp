// A real hard-subbed video export in a program of its own, for the tests that
// end it with a signal, as a logout does. Arguments: the temporary folder,
// the subtitle file, the font folder, the output path and the input video.
// Prints "encoding" once ffmpeg reports progress and "ended" when the export
// has ended; exits with the event loop's code.
#include "services/folder_locator.h"
#include "services/media/ffmpeg_service.h"
#include "services/quit_signals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QCoro::Task<> exportOnce(FfmpegService *service, QStringList arguments, bool *ended)
{
    bool told = false;
    auto onProgress = [&told](double) {
        if (!told) {
            told = true;
            say("encoding");
        }
    };
    try {
        QCoro::Task<> exporting = service->exportVideo(arguments[2], arguments[3], {}, onProgress, arguments[4], arguments[5]);
        co_await std::move(exporting);
    } catch (...) {
    }
    say("ended");
    *ended = true;
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6)
        return 2;
    FolderLocator::setTempDirOverride(arguments[1]);
    FfmpegService service;
    bool ended = false;
    QCoro::Task<> task = exportOnce(&service, arguments, &ended);
    QuitSignals::install();
    const int code = QCoreApplication::exec();
    // The killed export resumes once more to end; let it, within a deadline.
    const QDeadlineTimer deadline(30000);
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    return code;
}
