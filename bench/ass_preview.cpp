// The subtitle preview player against ffmpeg's ass filter on a 10 s 1080p
// H.264 clip (a keyframe every 2 s) with an exporter-made karaoke file:
// time per frame of the render path, and the time from a seek to the first
// frame that shows the sought time.
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "services/media/ass_preview_player.h"
#include "services/media/ffmpeg_service.h"
#include "support/ass_export_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Two hand-timed benchmarks share one lazily built Fixture: a clip whose brightness encodes its
// time, a karaoke subtitle file and a fonts folder. The render benchmark plays the clip to its end
// through AssPreviewPlayer, divides the time by the frames counted and sets that beside an ffmpeg
// run over the same clip and subtitles. The seek benchmark polls the player's picture until the
// grey of one pixel matches the sought time. Waits on the player go through finish or spinUntil,
// which keep the event loop turning meanwhile.
constexpr int kFrames = 300; // 10 s at 30 fps

// Blocks until the process ends, for up to ten minutes. False covers a program that never started,
// a timeout, a crash and a non-zero exit code alike.
bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                        QStringLiteral("error")}
                                                + arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What every benchmark uses, made once.
struct Fixture {
    QTemporaryDir dir;
    QString clip;
    QString assPath;
    QString fontsDir;
    bool ok = false;

    Fixture()
    {
        // The override comes first so that the services used below already find this folder as the
        // temporary one.
        FolderLocator::setTempDirOverride(dir.path());
        clip = dir.filePath(QStringLiteral("clip.mp4"));
        // Luma rises with time (20 a second) so that a frame tells its time.
        ok = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("nullsrc=s=1920x1080:r=30:d=10,geq=lum='16+20*T':cb=128:cr=128"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"), clip});
        QString lyrics;
        for (int line = 0; line < 5; ++line) {
            const int start = line * 2;
            lyrics += QStringLiteral("[00:%1:00]あい[00:%1:50]うえ[00:%2:00]{明日|[00:%2:00]あ[00:%2:50]す}[00:%3:00]\n")
                          .arg(start, 2, 10, QLatin1Char('0'))
                          .arg(start + 1, 2, 10, QLatin1Char('0'))
                          .arg(start + 2, 2, 10, QLatin1Char('0'));
        }
        const QString ass = AssExporter::generateAssNow(LrcParser::parseDocument(lyrics), defaultAssExportSettings());
        assPath = dir.filePath(QStringLiteral("karaoke.ass"));
        QFile file(assPath);
        // Stays true only if ffmpeg made the clip and some subtitle text was written, so an empty
        // export counts as a failure too.
        ok = ok && file.open(QIODevice::WriteOnly) && file.write(ass.toUtf8()) > 0;
        file.close();
        FontService fonts;
        fonts.prepareFontForRenderingSync(0, std::nullopt);
        fontsDir = fonts.getSandboxFontsDirSync();
    }
};

Fixture &fixture()
{
    // Built at the first call from a benchmark, when main's application object already exists.
    static Fixture instance;
    return instance;
}

// Runs the event loop until the condition holds (or a minute has gone).
bool spinUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000)
            return false;
        // Handles pending events for at most 5 ms and returns at once when there are none, so this
        // polls the condition rather than sleeping.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Turns an awaitable call into a blocking one: a driver coroutine awaits the task while spinUntil
// runs the event loop. The task's result is dropped; an exception or a minute without completion
// gives false.
template <typename T>
bool finish(QCoro::Task<T> task)
{
    bool done = false;
    bool failed = false;
    // Nothing is captured, because the closure dies with this statement while the coroutine may
    // still be suspended; parameters live in the coroutine frame instead. The done flag is set
    // after the catch, so a failing task ends the wait as well.
    auto driver = [](QCoro::Task<T> t, bool *d, bool *f) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            *f = true;
        }
        *d = true;
    }(std::move(task), &done, &failed);
    return spinUntil([&] { return done; }) && !failed;
}

// Times one whole ffmpeg run, start-up and decoding included, and spreads it over the clip: 3 s
// gives 3000 / 300 = 10 ms. The static keeps the value for later calls; -1 marks a failed run,
// which the caller reports as a ratio of 0.
double ffmpegMsPerFrame()
{
    static const double value = [] {
        // Fetched before the timer starts so that building the clip is not counted.
        Fixture &f = fixture();
        QElapsedTimer timer;
        timer.start();
        const bool ok = ffmpeg({QStringLiteral("-i"), f.clip, QStringLiteral("-vf"),
                                QStringLiteral("ass=") + FfmpegService::escapeFilterPath(f.assPath) + QStringLiteral(":fontsdir=")
                                    + FfmpegService::escapeFilterPath(f.fontsDir),
                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        return ok ? double(timer.nsecsElapsed()) / 1e6 / kFrames : -1.0;
    }();
    return value;
}

void BM_PlayerFramePath1080p(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    double msPerFrame = 0;
    for (auto _ : state) {
        // A new player for each iteration, since every run plays to the end. Opening it stays
        // outside the reported time, which is set by hand below.
        AssPreviewPlayer player(AssPreviewPlayer::Options{
            .fontsDir = f.fontsDir, .audio = false, .blockForTargetTime = false, .untimed = true});
        // 1080 gives 1080 * 16 / 9 = 1920 by 1080, the clip's own size.
        player.setRenderSize(QSize(int(state.range(0)) * 16 / 9, int(state.range(0))));
        // Opened, then paused on the first frame before the clock starts.
        if (!finish(player.open(f.clip, f.assPath)) || !finish(player.pause()) || !finish(player.seek(0))) {
            state.SkipWithError("open failed");
            return;
        }
        spinUntil([&] { return player.frameCount() > 0; });
        // Frames counted while paused are subtracted later, leaving those made between play and
        // the end.
        const quint64 before = player.frameCount();
        QElapsedTimer timer;
        timer.start();
        finish(player.play());
        spinUntil([&] { return player.isEnded(); });
        const double elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        const quint64 frames = player.frameCount() - before;
        msPerFrame = frames ? elapsedMs / double(frames) : 0;
        state.SetIterationTime(elapsedMs / 1000);
        state.counters["frames"] = double(frames);
    }
    const double reference = ffmpegMsPerFrame();
    state.counters["ms_per_frame"] = msPerFrame;
    state.counters["ffmpeg_ms_per_frame"] = reference;
    state.counters["ratio_to_ffmpeg"] = reference > 0 ? msPerFrame / reference : 0;
}
BENCHMARK(BM_PlayerFramePath1080p)->Arg(1080)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The grey level a frame of the clip has at that time (limited-range luma).
double greyAt(double seconds)
{
    // The clip's luma is 16 + 20 * T, and limited range maps 16..235 onto 0..255, so the 16 drops
    // out: 7.5 s gives 150 * 255 / 219, about 175.
    return (20 * seconds) * 255.0 / 219.0;
}

void BM_SeekLatency1080p(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    AssPreviewPlayer player(AssPreviewPlayer::Options{.fontsDir = f.fontsDir, .audio = false});
    player.setRenderSize(QSize(1920, 1080));
    if (!finish(player.open(f.clip, f.assPath)) || !finish(player.pause())) {
        state.SkipWithError("open failed");
        return;
    }
    // Neighbouring targets lie at least 1.7 s apart, about 40 grey levels, so the picture left by
    // the previous seek cannot pass for the new one.
    const std::vector<double> targets{7.5, 1.3, 5.9, 3.1, 8.8, 2.2, 6.4, 4.7};
    std::vector<double> latencies;
    for (auto _ : state) {
        for (double target : targets) {
            QElapsedTimer timer;
            timer.start();
            // The returned task is not awaited: the latency ends when the picture is right, not
            // when the seek reports back. The position is in microseconds, rounded so that 1.3
            // cannot be cut to one below 1300000.
            player.seek(qint64(std::llround(target * 1e6)));
            const bool shown = spinUntil([&] {
                const QImage frame = player.frame();
                // A second is worth about 23.3 grey levels, so a tolerance of 4 accepts a frame
                // within some 0.17 s, or five frames, of the target.
                return !frame.isNull() && std::abs(qGray(frame.pixel(4, 4)) - greyAt(target)) <= 4;
            });
            if (!shown) {
                state.SkipWithError("the sought frame never showed");
                return;
            }
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this is the upper of the two middle values, such as sorted[4] of 8.
        // SetIterationTime takes seconds, hence the division.
        state.SetIterationTime(sorted[sorted.size() / 2] / 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_SeekLatency1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
