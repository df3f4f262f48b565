/*
 * Checks how media becomes a list of waveform peaks: ffmpeg writes raw samples to a temporary
 * file, which is then parsed into one peak per window and deleted. Some tests run the real ffmpeg
 * on generated media, others parse hand-made sample bytes, and others substitute a shell script
 * for ffmpeg to reach the cases of no output and no executable. The sample file's path is shared
 * by all extractions, so several tests check that leftovers are removed.
 */
#include "services/media/waveform_extractor.h"

#include "services/service_errors.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cmath>

namespace {

// Needs a real ffmpeg on the search path. The -y option overwrites without asking, which would
// otherwise block the process. A failure is recorded, but the path is still returned.
QString generate(const QString &folder, const QString &name, const QStringList &lavfiInput)
{
    const QString path = folder + QLatin1Char('/') + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")}
                                               + lavfiInput + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

QByteArray samplesBytes(const std::vector<int> &samples)
{
    QByteArray bytes;
    for (int s : samples) {
        // Samples are written as signed 16-bit little-endian. Going through quint16 keeps the
        // shift free of sign extension: -32768 is 0x8000 and becomes the bytes 00 80.
        const auto v = quint16(qint16(s));
        bytes.append(char(v & 0xFF));
        bytes.append(char(v >> 8));
    }
    return bytes;
}

// The file is closed when the function returns, so the bytes are on disk for whoever reads next.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(WaveformExtractor, TwoSecondsOfSilenceGive320ZeroPeaks)
{
    TempFolders folders;
    const QString silence = generate(folders.root(), QStringLiteral("silence.wav"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("anullsrc=r=44100:cl=stereo"), QStringLiteral("-t"), QStringLiteral("2")});
    const auto data = task_wait::wait(WaveformExtractorRouter::extractWaveform(silence, QStringLiteral("ffmpeg")));
    ASSERT_TRUE(data.has_value());
    // Peaks come from 16000 samples per second in windows of 100, whatever the source rate: 2 s
    // gives 32000 / 100 = 320.
    EXPECT_EQ(data->samples.size(), 320u);
    EXPECT_EQ(data->durationMillis(), 2000);
    for (float peak : data->samples)
        EXPECT_EQ(peak, 0.0f);
    // The sample file is read once and removed.
    EXPECT_FALSE(QFileInfo::exists(WaveformExtractorRouter::pcmFilePath()));
}

TEST(WaveformExtractor, ToneGivesPeaksNearItsAmplitude)
{
    TempFolders folders;
    const QString tone = generate(folders.root(), QStringLiteral("tone.wav"),
                                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1")});
    const auto data = task_wait::wait(WaveformExtractorRouter::extractWaveform(tone, QStringLiteral("ffmpeg")));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->samples.size(), 160u);
    EXPECT_EQ(data->durationMillis(), 1000);
    // ffmpeg's sine source has amplitude 1/8.
    EXPECT_NEAR(data->samples[80], 0.125, 0.01);
}

TEST(WaveformExtractor, PeaksOfHandMadeSamples)
{
    TempFolders folders;
    const QString path = folders.temp() + QStringLiteral("/samples.pcm");

    struct Case {
        QByteArray bytes;
        size_t peaks;
        qint64 durationMs;
        std::vector<float> expected; // checked prefix
    };
    // 250 samples make windows of 100, 100 and 50. A peak is the largest absolute value divided by
    // 32768, so the most negative sample gives exactly 1.0.
    std::vector<int> windowed(250, 0);
    windowed[10] = -32768; // first window: 1.0
    windowed[150] = 16384; // second: 0.5
    windowed[249] = -1;    // third, short window of 50
    // An odd last byte is dropped: 32001 bytes are 16000 samples. Durations are cut to whole
    // milliseconds, so 250 samples (15.625 ms) give 15 and a single sample gives 0. A lone byte
    // gives an empty result, not a missing one.
    const std::vector<Case> cases = {
        {QByteArray(32001, '\0'), 160, 1000, {0.0f}},
        {samplesBytes(windowed), 3, 15, {1.0f, 0.5f, float(1.0 / 32768.0)}},
        {samplesBytes({32767}), 1, 0, {float(32767.0 / 32768.0)}},
        {QByteArray(1, '\x7f'), 0, 0, {}},
    };
    for (const Case &c : cases) {
        writeFile(path, c.bytes);
        const auto data = task_wait::wait(WaveformExtractor::parsePcmFile(path));
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->samples.size(), c.peaks);
        EXPECT_EQ(data->durationMillis(), c.durationMs);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(data->samples[i], c.expected[i]) << i;
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(WaveformExtractor, MissingSampleFileGivesNone)
{
    TempFolders folders;
    EXPECT_FALSE(task_wait::wait(WaveformExtractor::parsePcmFile(folders.temp() + QStringLiteral("/none.pcm"))).has_value());

    // An ffmpeg that succeeds without writing anything.
    const QString fake = folders.executable() + QStringLiteral("/ffmpeg");
    writeFile(fake, "#!/bin/sh\nexit 0\n");
    // The script can only be started once it has the execute permission.
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    // A stale sample file from an earlier failed run is deleted first.
    writeFile(WaveformExtractorRouter::pcmFilePath(), QByteArray(400, '\x10'));
    // Without the deletion, the 400 stale bytes would be parsed as 200 samples and returned as two
    // peaks for x.wav.
    const auto data = task_wait::wait(WaveformExtractorRouter::extractWaveform(QStringLiteral("x.wav"), fake));
    EXPECT_FALSE(data.has_value());
}

TEST(WaveformExtractor, MediaWithoutSoundFailsWithFfmpegsOutput)
{
    TempFolders folders;
    const QString video = generate(folders.root(), QStringLiteral("silent.mp4"),
                                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("color=c=blue:s=64x64:d=0.5"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    try {
        task_wait::wait(WaveformExtractorRouter::extractWaveform(video, QStringLiteral("ffmpeg")));
        FAIL() << "no error";
    } catch (const PlainError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("FFmpeg の処理に失敗しました：")));
        // The reason comes from ffmpeg's own output, so either of two wordings is accepted.
        EXPECT_TRUE(error.message().contains(QStringLiteral("does not contain any stream"))
                    || error.message().contains(QStringLiteral("Output file")))
            << error.message().toStdString();
        EXPECT_TRUE(error.textForm().startsWith(QStringLiteral("Exception: FFmpeg")));
    }
}

TEST(WaveformExtractor, LooksTheExecutableUpAndReportsWhenThereIsNone)
{
    TempFolders folders;
    const QByteArray oldPath = qgetenv("PATH");
    // Only a fake ffmpeg on the search path: it answers "-version" and
    // otherwise succeeds without writing a sample file.
    const QString fake = folders.executable() + QStringLiteral("/ffmpeg");
    writeFile(fake, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    // Replaces the whole search path, so an installed ffmpeg cannot be found. The script still
    // runs, as it names its shell by absolute path.
    qputenv("PATH", folders.executable().toLocal8Bit());
    EXPECT_FALSE(task_wait::wait(WaveformExtractorRouter::extractWaveform(QStringLiteral("x.wav"))).has_value());

    // With the fake gone, the same call has to notice that no executable is left.
    QFile::remove(fake);
    writeFile(WaveformExtractorRouter::pcmFilePath(), QByteArray(10, '\0'));
    try {
        task_wait::wait(WaveformExtractorRouter::extractWaveform(QStringLiteral("x.wav")));
        // ADD_FAILURE and not FAIL, which would return at once and leave PATH changed for the
        // tests that need the real ffmpeg.
        ADD_FAILURE() << "no error";
    } catch (const PlainError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("FFmpeg が見つかりません。"))) << error.message().toStdString();
    }
    // The stale sample file went first.
    EXPECT_FALSE(QFileInfo::exists(WaveformExtractorRouter::pcmFilePath()));
    qputenv("PATH", oldPath);
}
