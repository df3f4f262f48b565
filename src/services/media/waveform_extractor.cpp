/*
 * Turns a media file's sound into a list of peaks for drawing, in two stages. First ffmpeg decodes
 * the media to raw samples in a temporary file, then that file is read, reduced on a worker thread
 * and deleted. Both extractWaveform overloads lead to the same coroutine and differ only in
 * whether the executable must be looked up. The temporary path is the same for every run, so one
 * extraction has to end before the next begins.
 */
#include "services/media/waveform_extractor.h"

#include "services/debug_log.h"
#include "services/media/ffmpeg_service.h"
#include "services/folder_locator.h"
#include "services/service_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

std::vector<float> WaveformExtractor::_downsample(const DownsampleInput &input)
{
    // At least 1, because a step of zero would keep the loop below from advancing.
    const int window = qMax(1, input.samplesPerPixel);
    const qsizetype count = input.bytes.size() / 2;
    // Rounds up so that a short last window gets its own peak: 250 samples with a window of 100
    // give 3.
    const qsizetype outputs = (count + window - 1) / window;
    std::vector<float> peaks;
    peaks.reserve(size_t(outputs));
    const auto *bytes = reinterpret_cast<const unsigned char *>(input.bytes.constData());
    for (qsizetype start = 0; start < count; start += window) {
        const qsizetype end = std::min(count, start + window);
        int largest = 0;
        for (qsizetype i = start; i < end; ++i) {
            // Joined low byte first, so the result does not depend on the machine's byte order:
            // 0x00 0x80 becomes -32768.
            const auto sample = qint16(quint16(bytes[2 * i]) | (quint16(bytes[2 * i + 1]) << 8));
            // Widened to int first, since 32768 does not fit in 16 bits; that sample gives a peak
            // of exactly 1.0.
            largest = std::max(largest, std::abs(int(sample)));
        }
        peaks.push_back(float(double(largest) / 32768.0));
    }
    return peaks;
}

QCoro::Task<std::optional<WaveformData>> WaveformExtractor::parsePcmFile(QString path)
{
    QFile file(path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    DownsampleInput input;
    input.bytes = file.readAll();
    file.close();
    // Noted now because the bytes are moved to the worker below, and the duration still needs
    // their count.
    const qsizetype byteCount = input.bytes.size();

    // Named future: GCC 12 mishandles temporaries inside a co_await expression.
    QFuture<std::vector<float>> future = QtConcurrent::run(&WaveformExtractor::_downsample, std::move(input));
    std::vector<float> peaks = co_await future;

    QFile::remove(path);
    // Whole milliseconds, truncated, computed in reals as the byte count over
    // two bytes a sample and 16,000 samples a second.
    const auto millis = qint64(double(byteCount) / 2.0 / double(sampleRate) * 1000.0);
    // For example, 48,000 bytes are 24,000 samples, or 1500 ms, stored as 1,500,000 microseconds.
    co_return WaveformData{std::move(peaks), millis * 1000};
}

QString WaveformExtractorRouter::pcmFilePath()
{
    return FolderLocator::tempDir() + QStringLiteral("/temp_waveform.pcm");
}

QCoro::Task<std::optional<WaveformData>> WaveformExtractorRouter::extractWaveform(QString mediaPath)
{
    co_return co_await _extractWithSystemFfmpeg(std::move(mediaPath), std::nullopt);
}

QCoro::Task<std::optional<WaveformData>> WaveformExtractorRouter::extractWaveform(QString mediaPath, QString ffmpegExecutable)
{
    co_return co_await _extractWithSystemFfmpeg(std::move(mediaPath), std::move(ffmpegExecutable));
}

QCoro::Task<std::optional<WaveformData>> WaveformExtractorRouter::_extractWithSystemFfmpeg(QString mediaPath, std::optional<QString> ffmpegExecutable)
{
    const QString pcmPath = pcmFilePath();
    // A file left by an earlier run could otherwise pass for this run's result if ffmpeg wrote
    // none.
    if (QFileInfo::exists(pcmPath))
        QFile::remove(pcmPath);
    if (!ffmpegExecutable) {
        // Asked only where the executable is; its not-found error ends the extraction.
        FfmpegService ffmpeg;
        ffmpegExecutable = co_await ffmpeg.windowsFfmpegPath();
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(*ffmpegExecutable);
    process->setArguments({QStringLiteral("-y"), QStringLiteral("-i"), mediaPath, QStringLiteral("-ac"), QStringLiteral("1"),
                           QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-f"), QStringLiteral("s16le"),
                           QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), pcmPath});
    process->setWorkingDirectory(FolderLocator::tempDir());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With no input to read, ffmpeg cannot wait for keys or take any as commands.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    const bool started = co_await qCoro(*process).start();
    if (!started)
        throw PlainError(QStringLiteral("FFmpeg の処理に失敗しました：") + process->errorString());
    // -1 lifts the time limit, as decoding long media may take a while.
    co_await qCoro(*process).waitForFinished(-1);

    const QString errorOutput = QString::fromLocal8Bit(process->readAllStandardError());
    // The exit code only means something after a normal exit, so a crash is ruled out first.
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return co_await WaveformExtractor::parsePcmFile(pcmPath);

    debugLog(QStringLiteral("FFmpeg stderr: "), errorOutput);
    throw PlainError(QStringLiteral("FFmpeg の処理に失敗しました：") + errorOutput);
}
