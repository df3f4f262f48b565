#include "screens/corvane_app.h"
#include "services/fonts/font_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/ffmpeg_service.h"
#include "services/quit_signals.h"

#include <QApplication>

#include <qcoro/qcorotask.h>

#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // libmpv needs the C numeric locale, which QApplication may have changed;
    // the player library needs nothing else before its first instance.
    std::setlocale(LC_NUMERIC, "C");

    // The furigana web service is configured from the environment only; an
    // id that is unset (or unusable) leaves the automatic readings off.
    LyricsStateService::yahooAppId = qEnvironmentVariable("CORVANE_FURIGANA_APP_ID");
    if (const QString host = qEnvironmentVariable("CORVANE_FURIGANA_HOST"); !host.isEmpty())
        LyricsStateService::furiganaHost = host;

    // Left-over temporary files go before the first screen; the clean-up
    // reports its own failures and never stops the start.
    QCoro::waitFor(FfmpegService::cleanupTempFiles());
    FontService::sweepScreenFaceFiles();

    CorvaneApp corvane(app);
    corvane.show();
    // From here a logout's SIGTERM or SIGHUP ends the event loop as a quit does.
    QuitSignals::install();
    return app.exec();
}
