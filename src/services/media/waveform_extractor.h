#pragma once

#include "models/waveform_data.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// Reads the raw samples that ffmpeg wrote and reduces them to peaks.
class WaveformExtractor {
public:
    static constexpr int samplesPerPixel = 100;
    static constexpr int sampleRate = 16000;

    // The peaks and duration of a file of signed 16-bit little-endian mono
    // samples at 16 kHz; none when the file does not exist. The reduction
    // runs on a worker thread; the file is deleted after it has been read.
    static QCoro::Task<std::optional<WaveformData>> parsePcmFile(QString path);

    // What the worker receives.
    struct DownsampleInput {
        QByteArray bytes;
        int samplesPerPixel = WaveformExtractor::samplesPerPixel;
        int sampleRate = WaveformExtractor::sampleRate;
    };

private:
    friend struct WaveformExtractorTestAccess;
    // Largest |sample| / 32768 of each window of samplesPerPixel samples.
    static std::vector<float> _downsample(const DownsampleInput &input);
};

// Decodes a media file's sound with ffmpeg and hands it to WaveformExtractor.
class WaveformExtractorRouter {
public:
    // The sample file, in the temporary folder.
    static QString pcmFilePath();

    // Looks up the ffmpeg executable, then extracts. None when ffmpeg
    // succeeded but wrote no sample file; throws on failure.
    static QCoro::Task<std::optional<WaveformData>> extractWaveform(QString mediaPath);

    // The same with a given executable.
    static QCoro::Task<std::optional<WaveformData>> extractWaveform(QString mediaPath, QString ffmpegExecutable);

private:
    // none: look the executable up.
    static QCoro::Task<std::optional<WaveformData>> _extractWithSystemFfmpeg(QString mediaPath, std::optional<QString> ffmpegExecutable);
};
