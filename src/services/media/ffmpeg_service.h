#pragma once

#include "services/service_errors.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The H.264 encoder an export uses.
struct EncoderChoice {
    QString encoder;
    bool isHardware = false;
};

// How an export ends when it was cancelled (or its service dropped) before
// the encode: no further process was started and no file written.
class VideoExportCancelled : public PlainError {
public:
    VideoExportCancelled() : PlainError(QStringLiteral("動画の出力はキャンセルされました。")) {}
};

// A video's picture size in pixels.
struct VideoResolution {
    int height = 0;
    int width = 0;
};

// Runs the external ffmpeg executable: lookup, encoder tests, duration and
// size probes, the hard-subbed video export, style sample images and the
// start-up clean-up of left-over temporary files. Made for one operation and
// dropped after it; dropping it, or the application ending, kills the ffmpeg
// it runs. Failures are PlainError ("Exception: " + message) with
// the messages in Japanese.
//
// Every run gets its arguments as a list (no shell), the application's
// environment plus the named variables, the temporary folder as working
// directory (so that ffmpeg's report files land there) and /dev/null as input.
class FfmpegService : public QObject {
public:
    using StatusCallback = std::function<void(const QString &)>;
    using ProgressCallback = std::function<void(double)>;

    explicit FfmpegService(QObject *parent = nullptr);
    ~FfmpegService() override;

    // The executable to run: the bundled one (its full path) when present,
    // else "ffmpeg" from PATH when "ffmpeg -version" succeeds. Looked up
    // again at every use; fails with the not-found message.
    QCoro::Task<QString> windowsFfmpegPath();
    QCoro::Task<EncoderChoice> detectBestEncoder();
    // True when a short test encode with the encoder succeeds; a process
    // that cannot start counts as a failed test.
    QCoro::Task<bool> checkHardwareAcceleration(QString encoder);
    // Whole seconds from ffmpeg's "Duration:" line, 1 without one.
    QCoro::Task<int> getVideoDurationSec(QString mediaPath);
    // Burns the subtitles into an H.264 MP4. ffmpeg writes to
    // partialOutputPath(outputPath), which replaces the output file only after
    // an exit with 0 and is deleted otherwise; the progress then reports 1.
    // Completes only after such an encode; fails with VideoExportCancelled
    // when cancelled (or dropped) before the encode started, with the
    // exit-code message when the encode fails or is killed.
    QCoro::Task<> exportVideo(QString assPath, QString fontsDir, StatusCallback onStatus, ProgressCallback onProgress,
                              QString outputPath, QString videoPath);
    // Stops the export at any stage: kills whichever child runs (lookup,
    // probe, encoder test, encode) and lets no further one start.
    void cancelExport();
    // The PNG bytes of one 960x270 style sample with the subtitles drawn.
    // A run that passes the deadline is killed and fails with the time-out
    // message; its files are removed either way.
    QCoro::Task<QByteArray> renderAssPreview(QString assText, QString fontsDir);
    static constexpr int defaultPreviewDeadlineMs = 10000;
    void setPreviewDeadlineMs(int milliseconds) { _previewDeadlineMs = milliseconds; }
    static QString previewTimeoutMessage(int deadlineMs);
    // (height, width) from ffmpeg's first "Video:" line, none without one.
    QCoro::Task<std::optional<VideoResolution>> getVideoResolution(QString mediaPath);
    // Deletes what the application left in the temporary folder: its
    // temporary files, ffmpeg's report files older than a day, and the folders
    // a crash leaves behind (an escape pod import's staging folder, the
    // preview's configuration folders). The files go at once; the folders,
    // which may hold a gigabyte, on a worker, so that the first window does
    // not wait for them. Never fails.
    static QCoro::Task<> cleanupTempFiles();
    // Completes once the folders of the last clean-up are gone.
    static QCoro::Task<> leftOverFoldersRemoved();

    // The bundled executable's path (it may not exist): "data/assets/windows_assets"
    // beside the running executable, with the platform's executable name.
    static QString bundledFfmpegPath();
    // Escapes a path for a filter description (two levels of unescaping).
    static QString escapeFilterPath(const QString &path);
    // The encoder's quality arguments, placed after "-c:v" and its name.
    static QStringList qualityArguments(const QString &encoder);
    // True when ffmpeg can put this audio codec (as named in its stream
    // lines) into MP4 without re-encoding.
    static bool canCopyAudioIntoMp4(const QString &codec);
    // The audio arguments of an export for ffmpeg's probe output.
    static QStringList audioArguments(const QString &probeOutput);

    // The argument lists of the runs.
    static QStringList encoderTestArguments(const QString &encoder);
    static QStringList exportArguments(const QString &assPath, const QString &fontsDir, const QString &encoder, const QString &probeOutput,
                                       const QString &outputPath, const QString &videoPath);
    static QStringList previewArguments(const QString &assPath, const QString &fontsDir, const QString &pngPath);

    static QString notFoundMessage();
    // Where ffmpeg writes an export until it has succeeded.
    static QString partialOutputPath(const QString &outputPath);

private:
    // The application is ending: no event loop will resume the export, so
    // its ffmpeg is stopped and the part file removed here.
    void _endBeforeQuit();

    // The running child of any operation, so that a cancel can kill it.
    QPointer<QProcess> _activeProcess;
    // The sample render's ffmpeg; killed with the service.
    QPointer<QProcess> _previewProcess;
    int _previewDeadlineMs = defaultPreviewDeadlineMs;
    bool _cancelled = false;
    // The file the running encode writes, while it runs.
    QString _partPath;
};
