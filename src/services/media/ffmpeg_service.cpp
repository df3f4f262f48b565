/*
 * Runs ffmpeg as a child process to probe media, burn an ASS file into an MP4 and draw a still
 * preview of a style, and clears temporary files that earlier runs left behind. Everything goes
 * through runProcess, a coroutine that collects ffmpeg's error output; the probe functions then
 * read durations, sizes and audio codecs out of that text. An export looks up the program, probes
 * the media, tests the hardware encoders, encodes into a partial file and renames it at the end.
 * The steps share _cancelled and the _activeProcess slot, through which cancelExport reaches
 * whichever process is running. The service may be destroyed during a wait, so coroutines that use
 * members afterwards check a QPointer to it first.
 */
#include "services/media/ffmpeg_service.h"

#include "services/debug_log.h"
#include "services/folder_lock.h"
#include "services/folder_locator.h"
#include "services/service_errors.h"

#include "services/worker_call.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <filesystem>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// What one run of ffmpeg gave.
struct RunResult {
    // False when the program could not be launched; exitCode and errorOutput then say nothing
    // about ffmpeg itself, and startError holds the reason.
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    // The whole of stderr, not just errors: ffmpeg prints its stream information and progress
    // there too, which is what the probe functions parse.
    QString errorOutput;
    QString startError;

    bool succeeded() const { return started && !crashed && exitCode == 0; }
    // The code reported to the user: a killed process gives minus its signal.
    int reportedCode() const
    {
        // exitCode is still at its initial value here, so the answer is spelled out and does not
        // depend on the platform branch below.
        if (!started)
            return -1;
#ifdef Q_OS_WIN
        return exitCode;
#else
        // On Unix Qt puts the signal number into exitCode after a crash: a process ended by
        // SIGKILL has 9 and is reported as -9, while a normal exit with 1 stays 1.
        return crashed ? -exitCode : exitCode;
#endif
    }
};

// Links the process signals to the waiting coroutine. Either side may come first: if done is set
// before the wait, the coroutine does not suspend at all; otherwise waiter holds the handle to
// resume.
struct WaitState {
    bool done = false;
    std::coroutine_handle<> waiter;
};

// Resumes once the process has finished or failed to start (Qt sends no
// finished() after a failed start).
// Holds a plain pointer: GCC 12 may destroy an awaiter temporary twice, so
// awaiters must be trivially destructible (the caller keeps the state alive).
struct ProcessDone {
    WaitState *state;
    // A failed start can be signalled from inside start(), before anything waits. No resume is
    // queued then, as waiter is still null, so suspending here would hang for good.
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

using ChunkHandler = std::function<void(const QString &)>;

// Starts the program and suspends until it has ended, returning the outcome as a RunResult instead
// of throwing on failure. The coroutine owns the QProcess, so the process outlives the service
// that asked for it if need be. activeSlot, when given, must be valid up to the first wait; it
// lets the owner kill the run from outside.
QCoro::Task<RunResult> runProcess(QString program, QStringList arguments, QList<std::pair<QString, QString>> extraEnvironment,
                                  ChunkHandler onChunk, QPointer<QProcess> *activeSlot)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces a variable of the same name inherited from the system, so the extra values
    // win.
    for (const auto &[name, value] : extraEnvironment)
        environment.insert(name, value);
    process->setProcessEnvironment(environment);
    const QString workingDir = FolderLocator::tempDir();
    // The working folder must exist, or the start itself can fail. ffmpeg also writes its report
    // files into it, where cleanupTempFiles looks for them.
    QDir().mkpath(workingDir);
    process->setWorkingDirectory(workingDir);
    // ffmpeg reads key presses from standard input; the null device keeps it from waiting for or
    // swallowing any.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    RunResult result;
    // The decoder keeps its state between chunks, so a multi-byte character split over two reads
    // still comes out whole.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::System);
    // Takes result by reference, which holds because the process emitting the signal is a local of
    // the same coroutine and is destroyed before result could dangle.
    auto readErrors = [&result, onChunk, decoder, p = process.get()] {
        const QByteArray bytes = p->readAllStandardError();
        if (bytes.isEmpty())
            return;
        const QString chunk = decoder->decode(bytes);
        result.errorOutput += chunk;
        if (onChunk && !chunk.isEmpty())
            onChunk(chunk);
    };
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(), readErrors);

    auto state = std::make_shared<WaitState>();
    auto finish = [state] {
        // Both signals below lead here, and a second resume of the same handle would be undefined
        // behaviour.
        if (state->done)
            return;
        state->done = true;
        // Resume outside of QProcess's own signal emission: the coroutine
        // deletes the process.
        if (auto handle = state->waiter)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(process.get(), &QProcess::finished, process.get(), finish);
    // Other errors, a crash for example, are followed by finished(), so reacting to them here
    // would end the wait before the exit status is known.
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish();
    });

    // Filled before the start, so that a cancel can reach the process from its first moment.
    if (activeSlot)
        *activeSlot = process.get();
    process->start(program, arguments);
    // The slot is not touched after the wait: its owner may be gone by then
    // (it is a QPointer, cleared when the process is deleted below).
    co_await ProcessDone{state.get()};

    // Picks up output that arrived after the last readyRead signal, so that errorOutput is
    // complete before it is parsed.
    readErrors();
    const QString tail = decoder->decode(QByteArray());
    if (!tail.isEmpty()) {
        result.errorOutput += tail;
        if (onChunk)
            onChunk(tail);
    }
    result.started = process->error() != QProcess::FailedToStart;
    if (result.started) {
        result.crashed = process->exitStatus() == QProcess::CrashExit;
        result.exitCode = process->exitCode();
    } else {
        result.startError = process->errorString();
    }
    co_return result;
}

using Environment = QList<std::pair<QString, QString>>;

// For runs nobody needs to interrupt: without a slot, cancelExport does not reach the process.
QCoro::Task<RunResult> run(QString program, QStringList arguments, Environment environment = {})
{
    co_return co_await runProcess(std::move(program), std::move(arguments), std::move(environment), {}, nullptr);
}

// ASCII digits only: a regex \d would accept any Unicode digit.
const QRegularExpression &durationPattern()
{
    // Matches "Duration: 00:01:30.50". The hundredths are required but not used by the callers.
    // "Duration: N/A" does not match.
    static const QRegularExpression pattern(QStringLiteral("Duration: ([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{2})"));
    return pattern;
}

const QRegularExpression &timePattern()
{
    // Digits must follow the equals sign directly, so "time=N/A" and negative times at the start
    // of an encode are passed over.
    static const QRegularExpression pattern(QStringLiteral("time=([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{2})"));
    return pattern;
}

// The first picture stream's size; cover art ("attached pic") is no picture
// of the media. Within one line, as ffmpeg prints a stream a line.
std::optional<VideoResolution> resolutionFromProbe(const QString &errorOutput)
{
    // Three digits at least on each side keep the codec tag from being taken for a size: in "h264
    // (avc1 / 0x31637661), yuv420p, 1920x1080" the tag has a single digit before its x, so the
    // match moves on to 1920x1080.
    static const QRegularExpression pattern(QStringLiteral("Video:[^\\n]*? ([0-9]{3,5})x([0-9]{3,5})"));
    for (const QStringView line : QStringView(errorOutput).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("(attached pic)")))
            continue;
        const QRegularExpressionMatch match = pattern.match(line.toString());
        // The height goes first: "1920x1080" gives {1080, 1920}.
        if (match.hasMatch())
            return VideoResolution{match.captured(2).toInt(), match.captured(1).toInt()};
    }
    return std::nullopt;
}

// Whole seconds, rounded down: "00:01:30.50" gives 90 and "00:00:00.40" gives 0. Without a
// readable duration the result is 1, so a caller cannot tell that case from media one second long.
int durationFromProbe(const QString &errorOutput)
{
    const QRegularExpressionMatch match = durationPattern().match(errorOutput);
    if (!match.hasMatch())
        return 1;
    return match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toInt();
}

// Wall-clock time, used to give each preview's temporary files their own names.
qint64 nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Points fontconfig and the GD font path at the given folder for this run. With a report, FFREPORT
// makes ffmpeg also write a log file into its working folder; those files pile up until
// cleanupTempFiles removes the ones older than a day.
Environment fontEnvironment(const QString &fontsDir, bool withReport)
{
    Environment environment;
    environment.append({QStringLiteral("FONTCONFIG_PATH"), fontsDir});
    environment.append({QStringLiteral("GDFONTPATH"), fontsDir});
    if (withReport)
        environment.append({QStringLiteral("FFREPORT"), QStringLiteral("level=32")});
    return environment;
}

// In order of preference: detectBestEncoder takes the first one that works.
QStringList hardwareEncoders()
{
    return {QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv"), QStringLiteral("h264_amf")};
}

QStringList versionArguments()
{
    return {QStringLiteral("-version")};
}

// With an input and no output ffmpeg prints the stream information and then exits with an error.
// Callers therefore read errorOutput and do not look at succeeded().
QStringList probeArguments(const QString &path)
{
    return {QStringLiteral("-i"), path};
}

const QList<QRegularExpression> &cleanupPatterns()
{
    // Names this application gives its own files, removed whatever their age. The last pattern has
    // no start anchor, so anything ending that way matches, for example "clip_hardsub.mp4". A new
    // kind of temporary file needs its pattern here to be cleaned up after a crash.
    static const QList<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("^temp_modified_[0-9]+\\.ass$")),
        QRegularExpression(QStringLiteral("^temp_export\\.ass$")),
        QRegularExpression(QStringLiteral("^preview_temp\\.ass$")),
        QRegularExpression(QStringLiteral("^ass_style_preview_[0-9]+\\.(ass|png)$")),
        QRegularExpression(QStringLiteral("_hardsub\\.mp4$")),
    };
    return patterns;
}

// Folders a crash leaves: an escape pod import's staging folder and the
// preview player's private configuration folders.
const QList<QRegularExpression> &folderPatterns()
{
    // Anchored at both ends, since a match means the folder is removed with its contents. The
    // names must stay in step with the code that creates these folders.
    static const QList<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("^corvane_escape_import_[0-9]+$")),
        QRegularExpression(QStringLiteral("^ass_preview_config_[A-Za-z0-9]{6}$")),
    };
    return patterns;
}

// ffmpeg's own report files ("ffmpeg-<date>-<time>.log" in its working folder).
bool isFfmpegReport(const QString &name)
{
    // The name alone does not show whose report it is or whether it is still being written, so the
    // caller also asks for an age of over a day.
    return name.startsWith(QLatin1String("ffmpeg-")) && name.endsWith(QLatin1String(".log"));
}

bool isOwnFolder(const QFileInfo &entry)
{
#ifdef Q_OS_UNIX
    // Compares the real user id with the owner of the folder, so folders of other accounts in a
    // shared temporary folder are left alone.
    return entry.ownerId() == ::getuid();
#else
    Q_UNUSED(entry);
    return true;
#endif
}

// The removal the last clean-up started; a finished future before any.
QFuture<void> &folderRemoval()
{
    // Kept beyond the call that started it, so that leftOverFoldersRemoved can wait for it later.
    // It is one for the whole process, not one for each service.
    static QFuture<void> removal = QtFuture::makeReadyFuture();
    return removal;
}

void removeIfExists(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

FfmpegService::FfmpegService(QObject *parent) : QObject(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &FfmpegService::_endBeforeQuit);
}

// Runs while the application shuts down. The event loop may not get round to resuming the
// coroutines any more, so their clean-up, ending the processes and deleting the partial file, is
// done here directly.
void FfmpegService::_endBeforeQuit()
{
    // Set before the kills, so that any coroutine that does resume sees the cancel and starts no
    // further process.
    _cancelled = true;
    for (QProcess *process : {_activeProcess.data(), _previewProcess.data()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            // Reaped here: once the application has ended nothing would.
            process->waitForFinished(10000);
        }
    }
    // After the processes have ended, because Windows refuses to delete a file another process
    // still has open.
    if (!_partPath.isEmpty())
        removeIfExists(_partPath);
}

// Kills without waiting: each QProcess belongs to its runProcess coroutine, which resumes later
// through the event loop and finds the QPointer to the service null.
FfmpegService::~FfmpegService()
{
    cancelExport();
    if (_previewProcess)
        _previewProcess->kill();
}

QString FfmpegService::notFoundMessage()
{
    return QStringLiteral("FFmpeg が見つかりません。ffmpeg.exe を環境変数 PATH に追加するか、アプリに同梱してください。");
}

QString FfmpegService::bundledFfmpegPath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("ffmpeg.exe");
#else
    const QString name = QStringLiteral("ffmpeg");
#endif
    return QDir(FolderLocator::executableDir()).filePath(QStringLiteral("data/assets/windows_assets/") + name);
}

// Prefers the bundled program and otherwise tries "ffmpeg -version" from PATH. The result is not
// cached, so without a bundled copy each call starts a process. Throws VideoExportCancelled if
// that lookup was cut short, and PlainError if ffmpeg does not run.
QCoro::Task<QString> FfmpegService::windowsFfmpegPath()
{
    const QString bundled = bundledFfmpegPath();
    if (QFileInfo(bundled).isFile())
        co_return bundled;
    QPointer<FfmpegService> self(this);
    const RunResult version = co_await runProcess(QStringLiteral("ffmpeg"), versionArguments(), {}, {}, &_activeProcess);
    // A lookup killed by a cancel says nothing about ffmpeg being there.
    if (!self || self->_cancelled)
        throw VideoExportCancelled();
    if (version.succeeded())
        co_return QStringLiteral("ffmpeg");
    throw PlainError(notFoundMessage());
}

// Tries a real, tiny encode, because an encoder built into ffmpeg may still lack the graphics
// hardware or driver it needs. False can also mean that the test was killed, so callers must check
// for a cancel before trusting it.
QCoro::Task<bool> FfmpegService::checkHardwareAcceleration(QString encoder)
{
    QPointer<FfmpegService> self(this);
    const QString program = co_await windowsFfmpegPath();
    // Must come before the next line, which takes the address of a member.
    if (!self || self->_cancelled)
        throw VideoExportCancelled();
    const RunResult result = co_await runProcess(program, encoderTestArguments(encoder), {}, {}, &_activeProcess);
    co_return result.succeeded();
}

QCoro::Task<EncoderChoice> FfmpegService::detectBestEncoder()
{
    QPointer<FfmpegService> self(this);
    const QStringList candidates = hardwareEncoders();
    for (const QString &encoder : candidates) {
        const bool works = co_await checkHardwareAcceleration(encoder);
        // A killed test is no verdict on the encoder: stop instead of trying the next one.
        if (!self || self->_cancelled)
            throw VideoExportCancelled();
        if (works)
            co_return EncoderChoice{encoder, true};
    }
    // The software encoder is taken untested; if it is missing, the export itself reports the
    // failure.
    co_return EncoderChoice{QStringLiteral("libx264"), false};
}

// The encoders have no common quality option: nvenc takes -cq, qsv -global_quality, amf a bitrate
// here and libx264 -crf. The numbers are on different scales and cannot be carried from one to
// another. The last branch serves libx264 and any name not listed.
QStringList FfmpegService::qualityArguments(const QString &encoder)
{
    if (encoder == QLatin1String("h264_nvenc"))
        return {QStringLiteral("-cq"), QStringLiteral("20"), QStringLiteral("-preset"), QStringLiteral("p4"), QStringLiteral("-profile:v"),
                QStringLiteral("high")};
    if (encoder == QLatin1String("h264_qsv"))
        return {QStringLiteral("-global_quality"), QStringLiteral("22"), QStringLiteral("-preset"), QStringLiteral("medium"),
                QStringLiteral("-profile:v"), QStringLiteral("high")};
    if (encoder == QLatin1String("h264_amf"))
        return {QStringLiteral("-b:v"), QStringLiteral("8M"), QStringLiteral("-quality"), QStringLiteral("balanced"),
                QStringLiteral("-profile:v"), QStringLiteral("high")};
    return {QStringLiteral("-crf"), QStringLiteral("20"), QStringLiteral("-preset"), QStringLiteral("medium"), QStringLiteral("-profile:v"),
            QStringLiteral("high"), QStringLiteral("-level"), QStringLiteral("4.1")};
}

QStringList FfmpegService::encoderTestArguments(const QString &encoder)
{
    // A tenth of a second of generated black picture, encoded and discarded by the null muxer, so
    // the test needs no input file and leaves no output.
    return {QStringLiteral("-f"),       QStringLiteral("lavfi"),   QStringLiteral("-i"), QStringLiteral("color=c=black:s=256x256:d=0.1"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), encoder,
            QStringLiteral("-f"),       QStringLiteral("null"),    QStringLiteral("-")};
}

// Builds the full encode command. probeOutput is the text of an earlier probe of the same video
// and decides whether its audio can be copied.
QStringList FfmpegService::exportArguments(const QString &assPath, const QString &fontsDir, const QString &encoder, const QString &probeOutput,
                                           const QString &outputPath, const QString &videoPath)
{
    // The conversion to yuv420p comes after the subtitles are drawn; sources with more bits or
    // finer colour would otherwise not fit the high profile asked for in qualityArguments.
    const QString filter = QStringLiteral("[0:v]ass=f=") + escapeFilterPath(assPath) + QStringLiteral(":fontsdir=") + escapeFilterPath(fontsDir)
                           + QStringLiteral(",format=yuv420p[out]");
    // The question mark in "0:a?" makes audio optional, so a silent video does not fail. Only the
    // mapped streams reach the output: the filtered picture and the audio. -y is needed because
    // nobody can answer an overwrite question.
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-threads"), QStringLiteral("0"), QStringLiteral("-i"), videoPath,
                          QStringLiteral("-filter_complex"), filter, QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-map"),
                          QStringLiteral("0:a?"), QStringLiteral("-c:v"), encoder};
    arguments += qualityArguments(encoder);
    arguments += audioArguments(probeOutput);
    // The path has to stay last: ffmpeg applies output options to the file name that follows them.
    arguments += QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart"), outputPath};
    return arguments;
}

QStringList FfmpegService::previewArguments(const QString &assPath, const QString &fontsDir, const QString &pngPath)
{
    // The crop keeps the lower half of the picture: from 960x540 it leaves 960x270, starting at y
    // = 270.
    const QString filter = QStringLiteral("ass=f=") + escapeFilterPath(assPath) + QStringLiteral(":fontsdir=") + escapeFilterPath(fontsDir)
                           + QStringLiteral(",crop=iw:ih/2:0:ih/2");
    // -ss stands after the input, so ffmpeg decodes and drops the first three seconds and the
    // subtitles keep their true times. The frame kept is the one at 3 s of a 4 s clip, so the ASS
    // text must show something then. -loglevel error leaves just the messages that
    // renderAssPreview reports to the user.
    return {QStringLiteral("-y"),      QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
            QStringLiteral("lavfi"),   QStringLiteral("-i"),        QStringLiteral("color=c=0x101218:s=960x540:d=4"),
            QStringLiteral("-ss"),     QStringLiteral("3"),         QStringLiteral("-vf"),   filter,
            QStringLiteral("-frames:v"), QStringLiteral("1"),       QStringLiteral("-update"), QStringLiteral("1"),
            pngPath};
}

// A path inside a filter is unescaped twice, first by the graph parser and then by the filter's
// option parser. Example: C:\a becomes C\\:\\\\a in the argument; the graph parser turns that into
// C\:\\a, and the option parser into C:\a again. No shell is involved, so no third level is
// needed.
QString FfmpegService::escapeFilterPath(const QString &path)
{
    QString escaped;
    escaped.reserve(path.size() * 2);
    for (const QChar c : path) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\\\\\");
            break;
        case ':':
        case '=':
        case ' ':
            // Special only to the option parser: one escape for each level.
            escaped += QLatin1String("\\\\");
            escaped += c;
            break;
        case '[':
        case ']':
        case ',':
        case ';':
        case '\'':
            // Special to the graph parser as well: "\\" survives it as "\",
            // "\x" as "x", and the option parser then reads "\x" as "x".
            escaped += QLatin1String("\\\\\\");
            escaped += c;
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool FfmpegService::canCopyAudioIntoMp4(const QString &codec)
{
    // What this ffmpeg's MP4 muxer takes as it is (PCM, WMA, ADPCM and the
    // experimental FLAC and TrueHD are refused or need -strict).
    static const QStringList copyable{QStringLiteral("aac"),  QStringLiteral("mp3"),  QStringLiteral("mp2"),
                                      QStringLiteral("ac3"),  QStringLiteral("eac3"), QStringLiteral("alac"),
                                      QStringLiteral("opus"), QStringLiteral("vorbis"), QStringLiteral("dts")};
    return copyable.contains(codec);
}

// Copies the audio if each stream allows it. One that does not makes all of them be re-encoded,
// since -c:a applies to every audio stream: aac beside pcm_s16le gives AAC at 192k for both.
// Without any audio the answer is copy, which then has nothing to act on.
QStringList FfmpegService::audioArguments(const QString &probeOutput)
{
    static const QRegularExpression audioStream(QStringLiteral("Stream #[^\\n]*?Audio: ([A-Za-z0-9_]+)"));
    bool copy = true;
    for (auto it = audioStream.globalMatch(probeOutput); it.hasNext();) {
        if (!canCopyAudioIntoMp4(it.next().captured(1)))
            copy = false;
    }
    if (copy)
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};
    return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};
}

// Does not fail on unreadable media: durationFromProbe then gives 1. A missing ffmpeg does throw.
QCoro::Task<int> FfmpegService::getVideoDurationSec(QString mediaPath)
{
    const QString program = co_await windowsFfmpegPath();
    const RunResult result = co_await run(program, probeArguments(mediaPath));
    co_return durationFromProbe(result.errorOutput);
}

// Empty when the probe shows no picture stream, which includes sound files that carry nothing but
// cover art.
QCoro::Task<std::optional<VideoResolution>> FfmpegService::getVideoResolution(QString mediaPath)
{
    const QString program = co_await windowsFfmpegPath();
    const RunResult result = co_await run(program, probeArguments(mediaPath));
    co_return resolutionFromProbe(result.errorOutput);
}

// Throws VideoExportCancelled when stopped between steps, PlainError with ffmpeg's log when the
// encode fails, and FileSystemError when the result cannot be moved into place. The chosen output
// file is not touched before that last move. The parameters are taken by value because the
// coroutine outlives the caller's expression.
QCoro::Task<> FfmpegService::exportVideo(QString assPath, QString fontsDir, StatusCallback onStatus, ProgressCallback onProgress,
                                         QString outputPath, QString videoPath)
{
    QPointer<FfmpegService> self(this);
    // After every wait: a cancel (or the service going away) ends the export
    // before the next process starts.
    const auto stopIfCancelled = [&self] {
        if (!self || self->_cancelled)
            throw VideoExportCancelled();
    };
    stopIfCancelled();

    // One probe gives the duration and the audio codecs.
    const QString probeProgram = co_await windowsFfmpegPath();
    stopIfCancelled();
    const RunResult probe = co_await runProcess(probeProgram, probeArguments(videoPath), {}, {}, &_activeProcess);
    stopIfCancelled();
    const int duration = durationFromProbe(probe.errorOutput);

    const EncoderChoice choice = co_await detectBestEncoder();
    stopIfCancelled();
    debugLog(QStringLiteral("Selected encoder: "),
             choice.encoder + QStringLiteral(" (hardware: ") + (choice.isHardware ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')'));
    if (onStatus)
        onStatus(choice.encoder + QStringLiteral(" (") + (choice.isHardware ? QStringLiteral("Hardware") : QStringLiteral("Software")) + QLatin1Char(')'));
    // The status callback runs foreign code, which may have cancelled the export.
    stopIfCancelled();

    // ffmpeg writes beside the chosen file; only a finished encode replaces it.
    const QString partPath = partialOutputPath(outputPath);
    const QStringList arguments = exportArguments(assPath, fontsDir, choice.encoder, probe.errorOutput, partPath, videoPath);

    const QString program = co_await windowsFfmpegPath();
    stopIfCancelled();

    QString log;
    // Runs inside runProcess while this coroutine waits for it, so the reference to log stays
    // valid. The whole log is kept for the error message.
    auto onChunk = [&log, onProgress, duration](const QString &chunk) {
        debugLog(QStringLiteral("FFMPEG LOG: "), chunk);
        log += chunk;
        if (!onProgress)
            return;
        // A chunk may hold several reports: the newest counts.
        QRegularExpressionMatch last;
        for (auto it = timePattern().globalMatch(chunk); it.hasNext();)
            last = it.next();
        if (last.hasMatch()) {
            const int seconds = last.captured(1).toInt() * 3600 + last.captured(2).toInt() * 60 + last.captured(3).toInt();
            // A duration of 0 stands for media under a second and would divide by zero. Otherwise
            // 45 s of 90 gives 0.5. The clamp is needed because the duration was rounded down:
            // with 90.50 s of media the time can pass 90.
            const double progress = duration == 0 ? 1.0 : std::clamp(static_cast<double>(seconds) / duration, 0.0, 1.0);
            onProgress(progress);
        }
    };
    const Environment environment = fontEnvironment(fontsDir, true);
    // Tells _endBeforeQuit which file to delete if the application quits during the encode. It is
    // set just before the run and cleared right after, so a finished export is not affected.
    _partPath = partPath;
    const RunResult result = co_await runProcess(program, arguments, environment, onChunk, &_activeProcess);
    if (self)
        self->_partPath.clear();
    if (!result.succeeded()) {
        removeIfExists(partPath);
        if (!result.started)
            log += result.startError;
        throw PlainError(QStringLiteral("Windows での FFmpeg エンコードに失敗しました（終了コード：") + QString::number(result.reportedCode())
                         + QStringLiteral("）。\nログ：\n") + log);
    }
    std::error_code renameError;
    // std::filesystem::rename replaces an existing file, which QFile::rename refuses to do. Both
    // names lie in the same folder, so nothing has to be copied. Going through UTF-16 keeps
    // Japanese file names intact on Windows.
    std::filesystem::rename(std::filesystem::path(partPath.toStdU16String()), std::filesystem::path(outputPath.toStdU16String()), renameError);
    if (renameError) {
        removeIfExists(partPath);
        throw FileSystemError(QStringLiteral("Cannot rename file, path = '") + partPath + QStringLiteral("' (")
                              + QString::fromLocal8Bit(renameError.message()) + QLatin1Char(')'));
    }
    // ffmpeg's last report may stop short of the end, so completion is reported here, once the
    // file is in its place.
    if (onProgress)
        onProgress(1.0);
}

// The flag covers the moments between two processes, the kill the one that is running. It returns
// at once; the waiting coroutine resumes later, when the process has ended. A preview being drawn
// is not killed.
void FfmpegService::cancelExport()
{
    _cancelled = true;
    if (_activeProcess)
        _activeProcess->kill();
}

QString FfmpegService::partialOutputPath(const QString &outputPath)
{
    // The name must still end in .mp4, because ffmpeg picks the container by the extension:
    // "a.mp4" gives "a.mp4.part.mp4".
    return outputPath + QStringLiteral(".part.mp4");
}

// Writes the ASS text to a temporary file, lets ffmpeg draw one frame and returns the PNG's bytes.
// A failure is held back until both temporary files are deleted and is then thrown again.
QCoro::Task<QByteArray> FfmpegService::renderAssPreview(QString assText, QString fontsDir)
{
    const QString stamp = QString::number(nowMicroseconds());
    const QDir temp(FolderLocator::tempDir());
    const QString assPath = temp.filePath(QStringLiteral("ass_style_preview_") + stamp + QStringLiteral(".ass"));
    const QString pngPath = temp.filePath(QStringLiteral("ass_style_preview_") + stamp + QStringLiteral(".png"));

    QByteArray bytes;
    std::exception_ptr failure;
    try {
        QDir().mkpath(temp.path());
        QFile assFile(assPath);
        // write() may only fill a buffer, so a full disk can show up first in flush().
        if (!assFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || assFile.write(assText.toUtf8()) < 0 || !assFile.flush())
            throw FileSystemError(QStringLiteral("Cannot write file: ") + assPath + QStringLiteral(" (") + assFile.errorString() + QLatin1Char(')'));
        // Closed before ffmpeg opens the file by its path.
        assFile.close();

        const QStringList arguments = previewArguments(assPath, fontsDir, pngPath);
        const Environment environment = fontEnvironment(fontsDir, false);
        const QString program = co_await windowsFfmpegPath();
        // The time-out kills the run through the service; once the service is
        // gone, its destructor has killed the run already.
        const int deadlineMs = _previewDeadlineMs;
        auto timedOut = std::make_shared<bool>(false);
        auto deadline = std::make_unique<QTimer>();
        deadline->setSingleShot(true);
        QObject::connect(deadline.get(), &QTimer::timeout, [self = QPointer<FfmpegService>(this), timedOut] {
            if (self && self->_previewProcess) {
                *timedOut = true;
                self->_previewProcess->kill();
            }
        });
        // Started after the program lookup, so the deadline covers the drawing alone.
        deadline->start(deadlineMs);
        // Nothing of the service is touched after this wait: it may be gone.
        const RunResult result = co_await runProcess(program, arguments, environment, {}, &_previewProcess);
        // Stopped at once: firing later, the timer could kill a newer preview that has taken over
        // the slot.
        deadline.reset();
        // Checked before the result, because a run killed by the deadline also counts as failed
        // and would otherwise give a message without the reason.
        if (*timedOut)
            throw PlainError(previewTimeoutMessage(deadlineMs));
        if (!result.succeeded())
            throw PlainError(result.started ? result.errorOutput : result.startError);
        QFile png(pngPath);
        // ffmpeg can exit with success without having written a frame.
        if (!png.exists())
            throw PlainError(QStringLiteral("ASS プレビュー画像が生成されませんでした。"));
        if (!png.open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("Cannot read file: ") + pngPath + QStringLiteral(" (") + png.errorString() + QLatin1Char(')'));
        bytes = png.readAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // Both QFile objects went out of scope with the try block; Windows would not delete files that
    // are still open.
    removeIfExists(assPath);
    removeIfExists(pngPath);
    if (failure)
        std::rethrow_exception(failure);
    co_return bytes;
}

QString FfmpegService::previewTimeoutMessage(int deadlineMs)
{
    // Dividing by 1000.0 keeps fractions: 1500 gives 1.5.
    return QStringLiteral("ASS プレビュー画像の生成がタイムアウトしました（") + QString::number(deadlineMs / 1000.0)
           + QStringLiteral(" 秒）。");
}

// Deletes matching files directly and hands folders to a worker thread, so it returns before those
// are gone; leftOverFoldersRemoved waits for them. Errors caught during the scan are logged and
// not passed on, and folders found up to then are still removed.
QCoro::Task<> FfmpegService::cleanupTempFiles()
{
    const QList<QRegularExpression> &patterns = cleanupPatterns();
    QStringList folders;
    try {
        const QString tempDir = FolderLocator::tempDir();
        // An empty path would make QDir stand for the current folder, and the patterns would then
        // delete files there.
        if (tempDir.isEmpty())
            throw PlainError(QStringLiteral("the temporary folder cannot be found"));
        QDir dir(tempDir);
        if (!dir.exists())
            co_return;
        const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            // For a link, isDir() and lastModified() describe the target, so the checks below
            // would judge the wrong thing.
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                // Only the user's own: another user's folder of that name in a
                // shared temporary folder could be swapped for a link meanwhile.
                if (isOwnFolder(entry) && std::any_of(folderPatterns().begin(), folderPatterns().end(),
                                                      [&](const QRegularExpression &p) { return p.match(name).hasMatch(); }))
                    folders.append(entry.absoluteFilePath());
                continue;
            }
            // The fixed names go at any age, ffmpeg's reports only after a day, as a recent one
            // may belong to a run still going on.
            const bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const QRegularExpression &p) { return p.match(name).hasMatch(); })
                                 || (isFfmpegReport(name) && entry.lastModified() < dayAgo);
            if (matches && QFile::remove(entry.absoluteFilePath()))
                debugLog(QStringLiteral("Cleaned up temp file: "), name);
        }
    } catch (const ServiceError &error) {
        debugLog(QStringLiteral("Temp cleanup error: "), error.textForm());
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("Temp cleanup error: "), QString::fromLocal8Bit(error.what()));
    }
    // With nothing to remove the earlier future stays in place, so a removal still running can be
    // waited for.
    if (!folders.isEmpty()) {
        folderRemoval() = QtConcurrent::run([folders] {
            for (const QString &folder : folders) {
                // A running instance's folder holds its lock and stays.
                if (FolderLock::removeUnlessHeld(folder))
                    debugLog(QStringLiteral("Cleaned up temp folder: "), QFileInfo(folder).fileName());
            }
        });
    }
    co_return;
}

QCoro::Task<> FfmpegService::leftOverFoldersRemoved()
{
    // A copy shares the state of the original, so a later clean-up may replace the stored future
    // without disturbing this wait. If no removal was ever started, the future is already
    // finished.
    QFuture<void> running = folderRemoval();
    co_await futureFinished(&running);
}
