#pragma once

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

// A video's picture size in pixels.
struct VideoResolution {
    int height = 0;
    int width = 0;
};

// Runs the external ffmpeg executable: lookup, encoder tests, duration and
// size probes, the hard-subbed video export, style sample images and the
// start-up clean-up of left-over temporary files. Made for one operation and
// dropped after it; dropping it kills the ffmpeg it runs. Failures are PlainError ("Exception: " + message) with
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
    // Burns the subtitles into an H.264 MP4. Completes when ffmpeg exits with 0.
    QCoro::Task<> exportVideo(QString assPath, QString fontsDir, StatusCallback onStatus, ProgressCallback onProgress,
                              QString outputPath, QString videoPath);
    // Kills a running export; exportVideo then fails with the exit-code message.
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
    // Deletes the application's left-over files in the temporary folder. Never fails.
    static QCoro::Task<> cleanupTempFiles();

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

private:
    QPointer<QProcess> _activeProcess;
    // The sample render's ffmpeg; killed with the service.
    QPointer<QProcess> _previewProcess;
    int _previewDeadlineMs = defaultPreviewDeadlineMs;
};
