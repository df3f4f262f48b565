// The subtitle preview player against ffmpeg's ass filter on a 10 s 1080p
// H.264 clip (a keyframe every 2 s) with an exporter-made karaoke file:
// the CPU time the player spends on a 1080p frame (decode, subtitles, the
// conversion to RGB and the hand-over) against ffmpeg's decode and ass filter
// over the same frames, and the time from a seek to the first frame that
// shows the sought time. The waits sleep in the event loop until the player
// reports something, so the process's CPU time is the player's work.
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "services/fonts/font_service.h"
#include "services/media/ass_preview_player.h"
#include "services/media/ffmpeg_service.h"
#include "support/ass_export_fixtures.h"
#include "support/task_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps
constexpr int kDeadlineMs = 120000;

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
        ok = ok && file.open(QIODevice::WriteOnly) && file.write(ass.toUtf8()) > 0;
        file.close();
        // The render font lands in the benchmark's private documents folder.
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

// The CPU time of the whole process (every thread), in ms.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double ms(const timeval &time)
{
    return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
}

// Sleeps in the event loop until the condition holds after one of the
// player's reports (or the deadline passes).
bool waitFor(AssPreviewPlayer &player, const std::function<bool()> &condition)
{
    if (condition())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (condition())
            loop.quit();
    };
    const QMetaObject::Connection changed = QObject::connect(&player, &AssPreviewPlayer::changed, &loop, check);
    const QMetaObject::Connection frame = QObject::connect(&player, &AssPreviewPlayer::frameReady, &loop, check);
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(changed);
    QObject::disconnect(frame);
    return condition();
}

template <typename T>
bool finish(QCoro::Task<T> task)
{
    try {
        task_wait::wait(std::move(task), kDeadlineMs);
        return true;
    } catch (...) {
        return false;
    }
}

// ffmpeg decoding the clip and burning the subtitles with its ass filter,
// output discarded: the CPU time of that process (user and system, every
// thread) over the clip's frames, in ms a frame.
double ffmpegCpuMsPerFrame()
{
    Fixture &f = fixture();
    const QString filter = QStringLiteral("ass=") + FfmpegService::escapeFilterPath(f.assPath) + QStringLiteral(":fontsdir=")
                           + FfmpegService::escapeFilterPath(f.fontsDir);
    const std::vector<std::string> args{
        "ffmpeg", "-nostdin", "-loglevel", "error", "-i", f.clip.toStdString(), "-vf", filter.toStdString(), "-f", "null", "-"};
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1.0;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return (ms(usage.ru_utime) + ms(usage.ru_stime)) / kFrames;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The player's CPU time a frame while it plays the whole clip at 1080p, at
// the default options (timed playback) or drawing as fast as it decodes,
// each run followed by one of ffmpeg's; the figures are medians over the
// runs, the ratio the median of each run's own.
void BM_PlayerCpuPerFrame1080p(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    const bool untimed = state.range(0) != 0;
    std::vector<double> playerMs, ffmpegMs, ratios;
    quint64 allocations = 0;
    for (auto _ : state) {
        AssPreviewPlayer::Options options{.fontsDir = f.fontsDir};
        if (untimed) {
            options.blockForTargetTime = false;
            options.untimed = true;
        }
        AssPreviewPlayer player(options);
        player.setRenderSize(QSize(1920, 1080));
        // Opened, then paused on the first frame before the clock starts.
        if (!finish(player.open(f.clip, f.assPath)) || !finish(player.pause()) || !finish(player.seek(0))
            || !waitFor(player, [&] { return player.frameCount() > 0; })) {
            state.SkipWithError("open failed");
            return;
        }
        const quint64 before = player.frameCount();
        const double cpuBefore = processCpuMs();
        QElapsedTimer timer;
        timer.start();
        if (!finish(player.play()) || !waitFor(player, [&] { return player.isEnded(); })) {
            state.SkipWithError("playback did not end");
            return;
        }
        const double cpuMs = processCpuMs() - cpuBefore;
        const quint64 frames = player.frameCount() - before;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        allocations = player.frameBufferAllocations();
        state.counters["frames"] = double(frames);
        const double reference = ffmpegCpuMsPerFrame();
        if (!frames || reference <= 0) {
            state.SkipWithError("no frames, or ffmpeg failed");
            return;
        }
        playerMs.push_back(cpuMs / double(frames));
        ffmpegMs.push_back(reference);
        ratios.push_back(playerMs.back() / reference);
    }
    state.counters["cpu_ms_per_frame"] = median(playerMs);
    state.counters["ffmpeg_cpu_ms_per_frame"] = median(ffmpegMs);
    state.counters["ratio_to_ffmpeg"] = median(ratios);
    state.counters["ratio_goal"] = 1.3;
    state.counters["buffers_allocated"] = double(allocations);
    state.SetLabel(untimed ? "untimed" : "default options");
}
BENCHMARK(BM_PlayerCpuPerFrame1080p)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
    const std::vector<double> targets{7.5, 1.3, 5.9, 3.1, 8.8, 2.2, 6.4, 4.7};
    std::vector<double> latencies;
    for (auto _ : state) {
        for (double target : targets) {
            QElapsedTimer timer;
            timer.start();
            auto seek = player.seek(qint64(std::llround(target * 1e6)));
            const bool shown = waitFor(player, [&] {
                const QImage frame = player.frame();
                return !frame.isNull() && std::abs(qGray(frame.pixel(4, 4)) - greyAt(target)) <= 4;
            });
            if (!shown) {
                state.SkipWithError("the sought frame never showed");
                return;
            }
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
            finish(std::move(seek));
        }
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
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
