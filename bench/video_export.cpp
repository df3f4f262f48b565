// The hard-subbed video export through the main screen's flow against the
// same ffmpeg command run directly: what the flow adds (generation, the
// temporary file, the render font, the probe and the encoder tests) next to
// the encode itself. One run alternates the two, five times each.
#include "screens/main_screen.h"
#include "screens/screens_test_support.h"
#include "services/ass/ass_exporter.h"
#include "services/fonts/font_service.h"
#include "services/folder_locator.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/ffmpeg_service.h"
#include "support/ass_song_fixture.h"
#include "support/task_wait.h"
#include "views/video_export_dialogs.h"
#include "widgets/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Blocks until ffmpeg ends, without a time limit, and returns what it wrote to stderr. Standard
// output is discarded. Pass ok only where the exit code matters; it becomes true for a normal exit
// with code 0.
QString runFfmpeg(const QStringList &arguments, const QProcessEnvironment &environment, bool *ok = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With FFREPORT set, ffmpeg writes its report into the working directory, so this keeps those
    // files under the benchmark's temporary root.
    process.setWorkingDirectory(FolderLocator::tempDir());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"), arguments);
    process.waitForFinished(-1);
    if (ok)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromLocal8Bit(process.readAllStandardError());
}

// Takes the vector by value, so sorting leaves the caller's round order alone. The vector must not
// be empty. Five rounds give index 2, the third smallest; an even count would give the upper of
// the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Makes a test video once, then times the screen's export and a bare ffmpeg run on it in turn.
// Alternating them spreads slow drifts of the machine, such as heating, over both sides.
void videoExport(benchmark::State &state)
{
    QTemporaryDir root;
    const QString temp = root.filePath(QStringLiteral("temp"));
    // The folder has to exist before the first runFfmpeg call, because a process cannot start in a
    // missing working directory.
    QDir().mkpath(temp);
    FolderLocator::setTempDirOverride(temp);
    FolderLocator::setDocumentsDirOverride(root.filePath(QStringLiteral("documents")));

    const QString video = root.filePath(QStringLiteral("song.mp4"));
    bool made = false;
    runFfmpeg({QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
               QStringLiteral("-i"), QStringLiteral("testsrc2=s=1920x1080:r=25:d=60"), QStringLiteral("-f"), QStringLiteral("lavfi"),
               QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100:duration=60"), QStringLiteral("-pix_fmt"),
               QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
               QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), video},
              QProcessEnvironment::systemEnvironment(), &made);
    if (!made) {
        state.SkipWithError("cannot make the video");
        return;
    }

    // Twelve lines of about five seconds: a 60 s song.
    const song_fixture::Song song(12);
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    MainScreen screen(dialogs);
    screen.lyricsState()->loadLrcText(song_fixture::songText(12));
    MainScreenTestAccess::setMediaPath(screen, video);

    // The direct run: the same subtitles, render font and command.
    const QString assPath = root.filePath(QStringLiteral("direct.ass"));
    {
        // The inner block destroys the QFile, which flushes and closes it before ffmpeg opens the
        // path.
        QFile file(assPath);
        file.open(QIODevice::WriteOnly);
        file.write(AssExporter::generateAssNow(*screen.lyricsState()->document(), song.settings).toUtf8());
    }
    FontService fonts;
    // Font preparation, subtitle generation and the probe happen once here, outside the timed
    // part, so the direct figure holds only the ffmpeg run.
    fonts.prepareFontForRenderingSync(song.settings.fontFaceIndex, song.settings.customFontPath);
    const QString fontsDir = fonts.getSandboxFontsDirSync();
    // Given an input and no output, ffmpeg prints the stream details to stderr and exits with an
    // error. That text is the result wanted, so no ok is requested.
    const QString probe = runFfmpeg({QStringLiteral("-i"), video}, QProcessEnvironment::systemEnvironment());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_PATH"), fontsDir);
    environment.insert(QStringLiteral("GDFONTPATH"), fontsDir);
    environment.insert(QStringLiteral("FFREPORT"), QStringLiteral("level=32"));

    std::vector<double> flowSeconds;
    std::vector<double> directSeconds;
    std::vector<double> beforeEncodeSeconds;
    for (auto _ : state) {
        // The benchmark loop itself runs once; these rounds supply the samples for the medians.
        for (int round = 0; round < 5; ++round) {
            const QString flowOutput = root.filePath(QStringLiteral("flow_%1.mp4").arg(round));
            // The answer must be queued before the export starts, since the flow takes its output
            // path from the scripted dialogs.
            dialogs->queueAnswer(flowOutput);
            QElapsedTimer timer;
            timer.start();
            double beforeEncode = 0;
            auto task = MainScreenTestAccess::onExportVideo(screen, song.settings);
            // The progress dialog can be looked up only after the export call has returned with
            // its task pending. Hidden dialogs are passed over, so one left from an earlier round
            // is not connected.
            for (auto *dialog : screen.findChildren<VideoExportProgressDialog *>()) {
                if (!dialog->isVisible())
                    continue;
                // The status names the encoder just before the encode starts.
                QObject::connect(dialog, &ProgressDialog::statusChanged, [&](const QString &status) {
                    // Only the first matching status counts, so later progress texts cannot move
                    // the mark. If none matches, the round records 0.
                    if (status.contains(QLatin1String("libx264")) && beforeEncode == 0)
                        beforeEncode = timer.nsecsElapsed() / 1e9;
                });
            }
            task_wait::wait(std::move(task), 3600000);
            flowSeconds.push_back(timer.nsecsElapsed() / 1e9);
            beforeEncodeSeconds.push_back(beforeEncode);
            if (!QFile::exists(flowOutput))
                state.SkipWithError("the flow wrote no video");

            const QString directOutput = root.filePath(QStringLiteral("direct_%1.mp4").arg(round));
            // The same timer restarts here, which keeps the file check above out of the direct
            // figure.
            timer.restart();
            bool ok = false;
            // The encoder is fixed to libx264, the same name the status check above looks for.
            runFfmpeg(FfmpegService::exportArguments(assPath, fontsDir, QStringLiteral("libx264"), probe, directOutput, video), environment, &ok);
            directSeconds.push_back(timer.nsecsElapsed() / 1e9);
            if (!ok)
                state.SkipWithError("the direct run failed");
            // Removing both outputs each round keeps at most one pair of videos on disk.
            QFile::remove(flowOutput);
            QFile::remove(directOutput);
        }
    }
    state.counters["flow_median_s"] = median(flowSeconds);
    state.counters["direct_median_s"] = median(directSeconds);
    // For example, medians of 33 s and 30 s give 1.1, meaning the flow costs a tenth more than the
    // bare command.
    state.counters["ratio"] = median(flowSeconds) / median(directSeconds);
    state.counters["before_encode_median_s"] = median(beforeEncodeSeconds);
    // The overrides point into root, which is deleted on return, so they must not outlive this
    // function.
    FolderLocator::clearOverrides();
}

} // namespace

// One iteration stops the library from repeating the whole five-round function to reach its
// minimum running time.
BENCHMARK(videoExport)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must be set first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
