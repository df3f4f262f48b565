/*
 * Tests the export, the style preview, the probes and the cleanup of temporary files in two ways.
 * One fixture runs the real ffmpeg on small generated media and judges the pixels and streams that
 * come out. The other puts a shell script first on PATH that logs how it was called, so the
 * commands, their order and the failures can be checked exactly. The script is steered by FAKE_
 * variables, which have to be set before the service starts a process. Service calls return tasks,
 * which task_wait::wait runs to their result or exception.
 */
#include "services/media/ffmpeg_service.h"
#include "services/folder_lock.h"
#include "services/folder_locator.h"
#include "services/service_errors.h"

#include "support/task_wait.h"
#include "support/media_fixtures.h"
#include "support/temp_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using media_fixtures::PathPrepend;

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A red box from 1 s to 2 s at (100,80)-(220,160) on a 320x240 picture; a
// drawing needs no particular font.
QByteArray boxAss()
{
    // ASS colours are written blue, green, red from the left after the alpha, so &H000000FF is
    // opaque red. The shape is 120 by 80 and starts at (100,80), which puts its centre at
    // (160,120), the pixel the export test reads.
    return QByteArrayLiteral(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,40,&H000000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(100,80)\\p1}m 0 0 l 120 0 120 80 0 80{\\p0}\n");
}

// A style sample text: a white box and a word on the lower half of 960x540.
QString sampleAss()
{
    // The preview keeps the lower half of the picture, so everything sits below y = 270. The word
    // needs the font from the fixture's folder; the box does not and is what the tests measure.
    return QStringLiteral(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 960\nPlayResY: 540\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,60,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,{\\pos(100,350)\\p1}m 0 0 l 200 0 200 100 0 100{\\p0}\n"
        "Dialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,{\\pos(500,350)}Ciallo\n");
}

// A missing or unreadable file gives the same empty array as an empty file, so the callers compare
// with contents that are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as a failure too. The file is closed on return, so another process can read
// it right afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// "-ss" stands before "-i" here and seeks in the input. That is fine because the subtitles are
// already part of the picture and no filter depends on the timestamps. A failed run gives a null
// image.
QImage frameAt(const QString &video, const QString &at, const QString &png)
{
    if (!media_fixtures::runFfmpeg({QStringLiteral("-ss"), at, QStringLiteral("-i"), video, QStringLiteral("-frames:v"), QStringLiteral("1"), png}))
        return {};
    return QImage(png);
}

// The limits are wide because the colour has been through a lossy encoder and a YUV conversion; an
// exact comparison with 255, 0, 0 would fail.
bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

class FfmpegServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder holds the family that both sample scripts name, so a render with it as its
        // font folder can find the face there.
        fonts = folders.root() + QStringLiteral("/fonts");
        QDir().mkpath(fonts);
        QFile::copy(kDejaVu, fonts + QStringLiteral("/DejaVuSans.ttf"));
    }

    QString ffmpegOutput(const QString &media)
    {
        QString errors;
        // Without an output file ffmpeg prints the streams of the input and then exits with an
        // error. The result is therefore ignored and the text is what counts.
        media_fixtures::runFfmpeg({QStringLiteral("-loglevel"), QStringLiteral("info"), QStringLiteral("-i"), media}, &errors);
        return errors;
    }

    TempFolders folders;
    QString fonts;
    // Declared after the folders and so destroyed before them: whatever the service still has
    // running is dropped while its files are there.
    FfmpegService service;
};

// ---- real ffmpeg ----

TEST_F(FfmpegServiceTest, ChoosesSoftwareEncoderHere)
{
    // The bare name, not a path, means that no bundled executable was found and the program on
    // PATH answered.
    EXPECT_EQ(task_wait::wait(service.windowsFfmpegPath()), QStringLiteral("ffmpeg"));
    // Expects a machine on which none of the hardware encoders works, so the choice falls through
    // to the software one. On a machine with a usable hardware encoder this test would fail.
    const EncoderChoice choice = task_wait::wait(service.detectBestEncoder());
    EXPECT_EQ(choice.encoder, QStringLiteral("libx264"));
    EXPECT_FALSE(choice.isHardware);
    EXPECT_TRUE(task_wait::wait(service.checkHardwareAcceleration(QStringLiteral("libx264"))));
    EXPECT_FALSE(task_wait::wait(service.checkHardwareAcceleration(QStringLiteral("no_such_encoder"))));
}

TEST_F(FfmpegServiceTest, ExportBurnsTheSubtitlesIn)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("in.mp4"), 3, QStringLiteral("aac"));
    ASSERT_FALSE(video.isEmpty());
    const QString ass = folders.root() + QStringLiteral("/box.ass");
    ASSERT_TRUE(writeFile(ass, boxAss()));
    const QString output = folders.root() + QStringLiteral("/out_hardsub.mp4");

    QStringList statuses;
    QList<double> progress;
    task_wait::wait(service.exportVideo(ass, fonts, [&](const QString &s) { statuses << s; }, [&](double p) { progress << p; }, output, video));

    // One status for the whole export: the encoders that were tried and rejected on the way are
    // not reported.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("libx264 (Software)")});
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    for (double p : progress)
        EXPECT_TRUE(p >= 0 && p <= 1);

    // 1.5 s lies inside the time of the box. The centre has to be red and two points outside the
    // shape must not be, which catches a box of the wrong size or place.
    const QImage during = frameAt(output, QStringLiteral("1.5"), folders.root() + QStringLiteral("/during.png"));
    ASSERT_FALSE(during.isNull());
    EXPECT_TRUE(isRed(during.pixel(160, 120)));
    EXPECT_FALSE(isRed(during.pixel(40, 40)));
    EXPECT_FALSE(isRed(during.pixel(260, 200)));
    // 0.5 s is before the box appears, so red here would mean that the subtitles were drawn with
    // the wrong time.
    const QImage before = frameAt(output, QStringLiteral("0.5"), folders.root() + QStringLiteral("/before.png"));
    ASSERT_FALSE(before.isNull());
    EXPECT_FALSE(isRed(before.pixel(160, 120)));

    const QString info = ffmpegOutput(output);
    EXPECT_TRUE(info.contains(QLatin1String("Video: h264"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QLatin1String("Audio: aac"))) << info.toStdString();
    EXPECT_FALSE(QFileInfo::exists(FfmpegService::partialOutputPath(output)));
    // ffmpeg's own report stays in the temporary folder.
    EXPECT_FALSE(QDir(folders.temp()).entryList({QStringLiteral("ffmpeg-*.log")}, QDir::Files).isEmpty());
}

TEST_F(FfmpegServiceTest, AudioThatMp4CannotHoldIsEncoded)
{
    // An empty codec stands for a video without sound, and the same string decides below whether
    // an audio stream is expected.
    struct Case {
        const char *file;
        const char *codec;
    };
    // The first file has sound that must be converted, the second has none, and its export still
    // has to succeed without gaining an audio stream.
    for (const Case &c : {Case{"pcm.avi", "pcm_s16le"}, Case{"silent.mp4", ""}}) {
        const QString video = media_fixtures::makeVideo(folders.root(), QString::fromLatin1(c.file), 1, QString::fromLatin1(c.codec));
        ASSERT_FALSE(video.isEmpty()) << c.file;
        const QString ass = folders.root() + QStringLiteral("/box.ass");
        ASSERT_TRUE(writeFile(ass, boxAss()));
        const QString output = folders.root() + QStringLiteral("/") + QString::fromLatin1(c.file) + QStringLiteral("_hardsub.mp4");
        // The two empty functions are the status and progress callbacks, which an export has to do
        // without.
        EXPECT_NO_THROW(task_wait::wait(service.exportVideo(ass, fonts, {}, {}, output, video))) << c.file;
        const QString info = ffmpegOutput(output);
        // For "pcm_s16le" the first character is not zero, so AAC must be listed; for the empty
        // string it must not be.
        EXPECT_EQ(info.contains(QLatin1String("Audio: aac")), *c.codec != 0) << c.file << info.toStdString();
    }
}

TEST_F(FfmpegServiceTest, CancelMakesTheExportFail)
{
    // Two minutes of video, so that the encode is still running when the first progress report
    // cancels it.
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("long.mp4"), 120, QString());
    ASSERT_FALSE(video.isEmpty());
    const QString ass = folders.root() + QStringLiteral("/box.ass");
    ASSERT_TRUE(writeFile(ass, boxAss()));
    bool cancelled = false;
    // The cancel comes from inside a callback of the export it stops. Further reports may still
    // arrive, and the flag keeps them from cancelling again.
    auto onProgress = [&](double) {
        if (!cancelled) {
            cancelled = true;
            service.cancelExport();
        }
    };
    const QString output = folders.root() + QStringLiteral("/x.mp4");
    try {
        task_wait::wait(service.exportVideo(ass, fonts, {}, onProgress, output, video));
        FAIL() << "the export went on";
    } catch (const PlainError &error) {
        // -9 is the negative number of SIGKILL: the encoder was killed and did not finish by
        // itself. A cancel during the encode thus ends as an encode failure, not as
        // VideoExportCancelled.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Windows での FFmpeg エンコードに失敗しました（終了コード：-9）。\nログ：\n")))
            << error.message().toStdString();
        EXPECT_TRUE(error.textForm().startsWith(QStringLiteral("Exception: Windows")));
    }
    // Without this, an export that failed before its first report could pass for a cancelled one.
    EXPECT_TRUE(cancelled);
    // Neither the output nor the partial file is left.
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_FALSE(QFileInfo::exists(FfmpegService::partialOutputPath(output)));
}

TEST_F(FfmpegServiceTest, DroppingTheServiceKillsItsExport)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("long.mp4"), 120, QString());
    ASSERT_FALSE(video.isEmpty());
    const QString ass = folders.root() + QStringLiteral("/box.ass");
    ASSERT_TRUE(writeFile(ass, boxAss()));
    // The service is destroyed by its own progress callback, while its export is still on the way.
    // The task has to end with an error and must not touch the service any more. A second report
    // would do no harm, as reset() on an empty pointer does nothing.
    auto owned = std::make_unique<FfmpegService>();
    auto onProgress = [&](double) { owned.reset(); };
    EXPECT_THROW(task_wait::wait(owned->exportVideo(ass, fonts, {}, onProgress, folders.root() + QStringLiteral("/x.mp4"), video)), PlainError);
    // Shows that the callback ran, so the exception came from dropping the service and not from an
    // earlier failure.
    EXPECT_EQ(owned, nullptr);
}

TEST_F(FfmpegServiceTest, StyleSampleIsTheLowerHalf)
{
    const QByteArray png = task_wait::wait(service.renderAssPreview(sampleAss(), fonts));
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    // Half of the 540 lines of the script's picture are left, at the full width.
    EXPECT_EQ(image.size(), QSize(960, 270));
    // An aid for looking at the result: the picture is kept when the variable names a folder. The
    // checks do not depend on it.
    if (qEnvironmentVariableIsSet("CORVANE_KEEP_PICTURES"))
        image.save(qEnvironmentVariable("CORVANE_KEEP_PICTURES") + QStringLiteral("/style_sample.png"));
    // Background 0x101218 at the corner; the white box at (100..300, 350..450) - 270.
    const QRgb corner = image.pixel(5, 5);
    EXPECT_NEAR(qRed(corner), 0x10, 6);
    EXPECT_NEAR(qBlue(corner), 0x18, 6);
    // The box spans y 350 to 450 in the full picture, which is 80 to 180 after the upper 270 lines
    // are cut off. Its centre is therefore (200,130).
    EXPECT_GT(qGray(image.pixel(200, 130)), 230);
    // Both temporary files are gone.
    EXPECT_TRUE(QDir(folders.temp()).entryList({QStringLiteral("ass_style_preview_*")}, QDir::Files).isEmpty());
}

TEST_F(FfmpegServiceTest, PathsWithFilterCharactersWork)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("short.mp4"), 0.4, QString());
    ASSERT_FALSE(video.isEmpty());
    // Between them the names hold brackets, a comma, a semicolon, a quote, a space, an equals
    // sign, a colon and a backslash, which ffmpeg's filter syntax would otherwise take as its own.
    for (const QString &name : {QStringLiteral("a[1]"), QStringLiteral("a,b"), QStringLiteral("a;b"), QStringLiteral("O'Brien"),
                               QStringLiteral("x y=z:w\\v")}) {
        const QString base = folders.root() + QLatin1Char('/') + name;
        const QString temp = base + QStringLiteral("/tmp");
        const QString fontDir = base + QStringLiteral("/fonts");
        QDir().mkpath(temp);
        QDir().mkpath(fontDir);
        QFile::copy(kDejaVu, fontDir + QStringLiteral("/DejaVuSans.ttf"));
        // The preview writes its subtitle file to the temporary folder, so this puts the special
        // characters into that path as well as into the font path.
        FolderLocator::setTempDirOverride(temp);
        QImage image;
        try {
            // The exception is caught only to add the folder name to the report; otherwise the
            // loop would not show which character broke the filter.
            ASSERT_TRUE(image.loadFromData(task_wait::wait(service.renderAssPreview(sampleAss(), fontDir)), "PNG")) << name.toStdString();
        } catch (const ServiceError &error) {
            FAIL() << name.toStdString() << ": " << error.message().toStdString();
        }
        // The white box proves that the subtitle file was really read. A filter given a wrong path
        // might still leave a background picture.
        EXPECT_GT(qGray(image.pixel(200, 130)), 230) << name.toStdString();

        // The same folder names in an export's subtitle and font paths.
        const QString ass = base + QStringLiteral("/box.ass");
        ASSERT_TRUE(writeFile(ass, boxAss()));
        EXPECT_NO_THROW(task_wait::wait(service.exportVideo(ass, fontDir, {}, {}, base + QStringLiteral("/out.mp4"), video))) << name.toStdString();
    }
}

TEST_F(FfmpegServiceTest, ProbesDurationAndSize)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("v.mp4"), 3, QStringLiteral("aac"));
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("t.wav"), 2.5);
    EXPECT_EQ(task_wait::wait(service.getVideoDurationSec(video)), 3);
    // Whole seconds, rounded down: 2.5 s is reported as 2.
    EXPECT_EQ(task_wait::wait(service.getVideoDurationSec(tone)), 2);
    // A file that cannot be probed counts as 1 s and does not throw, so code that divides by the
    // duration never meets a zero from here.
    EXPECT_EQ(task_wait::wait(service.getVideoDurationSec(folders.root() + QStringLiteral("/missing.mp4"))), 1);
    const auto size = task_wait::wait(service.getVideoResolution(video));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 320);
    EXPECT_EQ(size->height, 240);
    // Sound without a picture gives no size at all, not a size of zero.
    EXPECT_FALSE(task_wait::wait(service.getVideoResolution(tone)).has_value());
}

TEST_F(FfmpegServiceTest, CoverArtIsNoPictureSize)
{
    // 500x500 differs from the 320x240 of the test video, so a size taken from the cover by
    // mistake would show.
    const QString cover = folders.root() + QStringLiteral("/cover.png");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=500x500"),
                                           QStringLiteral("-frames:v"), QStringLiteral("1"), cover}));
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("t.wav"), 1);
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("v.mp4"), 1, QStringLiteral("aac"));
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_FALSE(video.isEmpty());
    // Maps all streams of the input first and the cover second. The codec options follow the maps
    // and precede the path because they belong to the output. The lambda returns a string, so
    // failures are recorded with EXPECT.
    auto withCover = [&](const QString &input, const QString &name, const QStringList &codecs) {
        const QString path = folders.root() + QLatin1Char('/') + name;
        QStringList args{QStringLiteral("-i"), input, QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                         QStringLiteral("1")};
        args << codecs;
        args << path;
        QString errors;
        EXPECT_TRUE(media_fixtures::runFfmpeg(args, &errors)) << name.toStdString() << errors.toStdString();
        return path;
    };
    const QString mp3 = withCover(tone, QStringLiteral("song.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-c:v"),
                                                                      QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic")});
    const QString m4a = withCover(tone, QStringLiteral("song.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-c:v"),
                                                                      QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic")});
    // The second video stream, number 1, is the cover and is encoded as PNG; "-c copy" keeps the
    // real video as it is. The size must then come from the video although the file has two
    // picture streams.
    const QString both = withCover(video, QStringLiteral("both.mp4"), {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-c:v:1"),
                                                                        QStringLiteral("png"), QStringLiteral("-disposition:v:1"), QStringLiteral("attached_pic")});
    // Checks that ffmpeg marked the cover as an attached picture. Otherwise the missing size below
    // would say nothing about covers.
    ASSERT_TRUE(ffmpegOutput(mp3).contains(QLatin1String("(attached pic)"))) << ffmpegOutput(mp3).toStdString();
    EXPECT_FALSE(task_wait::wait(service.getVideoResolution(mp3)).has_value());
    EXPECT_FALSE(task_wait::wait(service.getVideoResolution(m4a)).has_value());
    const auto size = task_wait::wait(service.getVideoResolution(both));
    ASSERT_TRUE(size.has_value()) << ffmpegOutput(both).toStdString();
    EXPECT_EQ(size->width, 320);
    EXPECT_EQ(size->height, 240);
}

TEST_F(FfmpegServiceTest, CleanupDeletesOnlyTheApplicationsFiles)
{
    const QDir temp(folders.temp());
    // Fixed names, and names with a number or a free part in them. A digit run of any length has
    // to match, as both 12 and a 16-digit number are listed.
    const QStringList gone{QStringLiteral("temp_export.ass"), QStringLiteral("preview_temp.ass"), QStringLiteral("ass_style_preview_1734567890123456.png"),
                           QStringLiteral("ass_style_preview_12.ass"), QStringLiteral("temp_modified_42.ass"), QStringLiteral("song_hardsub.mp4")};
    // Near misses, each just outside a pattern: an extra suffix, a missing number, a capital
    // letter, and digits that are not ASCII. They catch a pattern that is not anchored, ignores
    // case or accepts any Unicode digit.
    const QStringList kept{QStringLiteral("temp_export.ass.bak"), QStringLiteral("temp_waveform.pcm"), QStringLiteral("ass_style_preview_.png"),
                           QStringLiteral("Temp_export.ass"), QStringLiteral("song_hardsub.mp4.part"), QStringLiteral("ass_style_preview_١٢.png")};
    for (const QString &name : gone + kept)
        ASSERT_TRUE(writeFile(temp.filePath(name), "x")) << name.toStdString();

    task_wait::wait(FfmpegService::cleanupTempFiles());
    for (const QString &name : gone)
        EXPECT_FALSE(temp.exists(name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(temp.exists(name)) << name.toStdString();

    // A folder with a matching name stays.
    ASSERT_TRUE(temp.mkdir(QStringLiteral("preview_temp.ass")));
    // The plain file of this name was deleted by the first cleanup, which is why the folder could
    // be created in its place.
    task_wait::wait(FfmpegService::cleanupTempFiles());
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("preview_temp.ass"))).isDir());

    // A missing temporary folder is no failure.
    FolderLocator::setTempDirOverride(folders.root() + QStringLiteral("/nowhere"));
    EXPECT_NO_THROW(task_wait::wait(FfmpegService::cleanupTempFiles()));
}

TEST_F(FfmpegServiceTest, CleanupSweepsTheFoldersACrashLeavesAndOldReports)
{
    const QDir temp(folders.temp());
    // The contents are flushed before the time is set, because a write that reached the disk later
    // would make the file new again. An age of 48 hours sets the time back by 172800 s.
    const auto writeAged = [&](const QString &name, int hoursOld) {
        const QString path = temp.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1 || !file.flush())
            return false;
        return file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hoursOld), QFileDevice::FileModificationTime);
    };
    // A crashed import's staging folder with what it was writing, and a
    // preview player's configuration folder.
    const QStringList goneFolders{QStringLiteral("corvane_escape_import_1734567890123456"),
                                  QStringLiteral("ass_preview_config_AbCdEf")};
    // The folders get a large file and a nested one, so removing an empty folder or just the top
    // level is not enough.
    for (const QString &folder : goneFolders) {
        ASSERT_TRUE(temp.mkpath(folder + QStringLiteral("/fonts")));
        ASSERT_TRUE(writeFile(temp.filePath(folder + QStringLiteral("/big.ttf")), QByteArray(1 << 20, 'f')));
        ASSERT_TRUE(writeFile(temp.filePath(folder + QStringLiteral("/fonts/a.ttf")), "a"));
    }
    // A missing number, a letter after the number, three characters where the swept name has six,
    // and a folder that bears the name of a report: none of them may be taken.
    const QStringList keptFolders{QStringLiteral("corvane_escape_import_"), QStringLiteral("corvane_escape_import_12x"),
                                  QStringLiteral("ass_preview_config_AbC"), QStringLiteral("ffmpeg-20240101-120000.log")};
    for (const QString &folder : keptFolders)
        ASSERT_TRUE(temp.mkdir(folder));
    // A link of a swept name stays, and so does what it points at.
    const QString elsewhere = folders.root() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/keep.txt"), "keep"));
    // The link has a name that would be swept if it were a folder. Following it would delete
    // keep.txt outside the temporary folder.
    ASSERT_TRUE(QFile::link(elsewhere, temp.filePath(QStringLiteral("corvane_escape_import_7"))));
    // ffmpeg's reports go after a day; a plain file of a folder's name stays.
    ASSERT_TRUE(writeAged(QStringLiteral("ffmpeg-20240101-120000.log.old"), 48));
    ASSERT_TRUE(writeAged(QStringLiteral("ffmpeg-20240101-130000.log"), 48));
    // 25 hours here and 23 hours in the next line lie on either side of the limit of a day. The
    // younger file is named for 2099 and the older one has no date at all, so the age comes from
    // the modification time.
    ASSERT_TRUE(writeAged(QStringLiteral("ffmpeg-x.log"), 25));
    ASSERT_TRUE(writeAged(QStringLiteral("ffmpeg-20990101-000000.log"), 23));
    ASSERT_TRUE(writeAged(QStringLiteral("ffmpeg.log"), 48));
    // A plain file under a name that is swept for folders.
    ASSERT_TRUE(writeAged(QStringLiteral("corvane_escape_import_5"), 48));

    // A running instance's staging folder holds its lock and stays.
    const QString live = temp.filePath(QStringLiteral("corvane_escape_import_42"));
    // The lock is taken when the folder is made and held through the first cleanup, as another
    // running instance would do. The folder's name alone would let it be removed.
    std::unique_ptr<QLockFile> held = FolderLock::lockNewFolder(live);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(temp.mkpath(live + QStringLiteral("/fonts")));
    ASSERT_TRUE(writeFile(live + QStringLiteral("/fonts/a.ttf"), "a"));

    task_wait::wait(FfmpegService::cleanupTempFiles());
    // The folders are removed apart from the cleanup task itself, so both have to be waited for.
    // Checking right after the first could look at a removal that is still going on.
    task_wait::wait(FfmpegService::leftOverFoldersRemoved());
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/fonts/a.ttf")));
    // Once its instance let go, the next start sweeps it.
    held.reset();
    // The same call as before with the lock released, so the lock is the one thing that can
    // explain the different outcome.
    task_wait::wait(FfmpegService::cleanupTempFiles());
    task_wait::wait(FfmpegService::leftOverFoldersRemoved());
    EXPECT_FALSE(QFileInfo::exists(live));
    EXPECT_FALSE(QFileInfo::exists(live + QStringLiteral(".lock")));
    for (const QString &name : goneFolders + QStringList{QStringLiteral("ffmpeg-20240101-130000.log"), QStringLiteral("ffmpeg-x.log")})
        EXPECT_FALSE(QFileInfo::exists(temp.filePath(name))) << name.toStdString();
    for (const QString &name : keptFolders)
        EXPECT_TRUE(QFileInfo(temp.filePath(name)).isDir()) << name.toStdString();
    for (const QString &name : {QStringLiteral("ffmpeg-20240101-120000.log.old"), QStringLiteral("ffmpeg-20990101-000000.log"),
                                QStringLiteral("ffmpeg.log"), QStringLiteral("corvane_escape_import_5")})
        EXPECT_TRUE(QFileInfo(temp.filePath(name)).isFile()) << name.toStdString();
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("corvane_escape_import_7"))).isSymLink());
    // The target's contents are compared too, since the link alone could survive while the folder
    // behind it was emptied.
    EXPECT_EQ(readAll(elsewhere + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

TEST(FfmpegServiceStatic, EscapesFilterPaths)
{
    // ffmpeg unescapes such a path twice, once for the filter graph and once for the option. A
    // colon, an equals sign or a space gets two backslashes. Brackets, commas, semicolons and
    // quotes are special to the graph as well and get three: the first pass turns \\\[ into \[ and
    // the second turns that into a plain bracket. A backslash becomes four.
    const std::pair<QString, QString> cases[] = {
        // C, two backslashes, colon, four backslashes, Users, ...
        {QStringLiteral("C:\\Users\\a b\\x.ass"), QStringLiteral("C\\\\:\\\\\\\\Users\\\\\\\\a\\\\ b\\\\\\\\x.ass")},
        {QStringLiteral("/m/a[1]/x=y.ass"), QStringLiteral("/m/a\\\\\\[1\\\\\\]/x\\\\=y.ass")},
        {QStringLiteral("a,b;c'd"), QStringLiteral("a\\\\\\,b\\\\\\;c\\\\\\'d")},
    };
    for (const auto &[path, escaped] : cases)
        EXPECT_EQ(FfmpegService::escapeFilterPath(path), escaped) << path.toStdString();
}

TEST(FfmpegServiceStatic, AudioArgumentsFollowTheProbedCodecs)
{
    // The arguments apply to all audio streams of the output at once, so one stream that MP4
    // cannot take makes the whole sound be encoded, as the case with AAC beside PCM shows. Without
    // any audio line, copying is the answer.
    const QStringList copy{QStringLiteral("-c:a"), QStringLiteral("copy")};
    const QStringList encode{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};
    const std::pair<const char *, QStringList> cases[] = {
        {"  Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz", copy},
        {"  Stream #0:1: Audio: mp3 (U[0][0][0] / 0x0055), 44100 Hz", copy},
        {"  Stream #0:1: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz", encode},
        {"  Stream #0:1: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz", encode},
        {"  Stream #0:1: Audio: flac, 44100 Hz", encode},
        {"  Stream #0:0: Video: h264\n  Stream #0:1: Audio: aac\n  Stream #0:2: Audio: pcm_s24le", encode},
        {"  Stream #0:0: Video: h264 (High)", copy},
    };
    for (const auto &[probe, expected] : cases)
        EXPECT_EQ(FfmpegService::audioArguments(QString::fromLatin1(probe)), expected) << probe;
}

// ---- a fake ffmpeg on PATH ----

// Records every run (working folder, the three variables, the arguments) and
// answers like ffmpeg: a probe with a Duration line, encoder tests that pass
// only for FAKE_PASS_ENCODER, exports that report three times (two of them in
// one chunk), write their output file and exit with FAKE_EXIT. The stage named
// by FAKE_BLOCK ("version", "probe", an encoder name or "encode") logs
// "BLOCKED" and hangs until it is killed.
const QByteArray kFakeFfmpeg = R"SH(log="$FAKE_FFMPEG_LOG"
{ echo "RUN"; echo "PWD=$(pwd)"; echo "FONTCONFIG_PATH=${FONTCONFIG_PATH-unset}"; echo "GDFONTPATH=${GDFONTPATH-unset}"; echo "FFREPORT=${FFREPORT-unset}"; for a in "$@"; do printf 'ARG=%s\n' "$a"; done; } >> "$log"
block() { if [ "$FAKE_BLOCK" = "$1" ]; then echo "BLOCKED" >> "$log"; exec sleep 60; fi; }
case "$1" in
  -version) block version; exit ${FAKE_VERSION_EXIT:-0} ;;
  -i) block probe; printf '%s\n' "${FAKE_DURATION_LINE-  Duration: 00:00:10.50, start: 0.000000, bitrate: 1 kb/s}" "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps" "  Stream #0:1: Audio: pcm_s16le, 44100 Hz" >&2; exit 1 ;;
  -f) block "$8"; [ "$8" = "$FAKE_PASS_ENCODER" ] && exit 0; exit 1 ;;
  -y) if [ "$2" = "-loglevel" ]; then printf 'preview failed: %s\n' "$FAKE_PREVIEW_ERROR" >&2; exit ${FAKE_EXIT:-1}; fi ;;
esac
block encode
for out; do :; done
printf 'encoded' > "$out"
printf 'frame=1 time=00:00:02.00 bitrate=1\nframe=2 time=00:00:05.00 bitrate=1\n' >&2
sleep 0.3
printf 'frame=3 time=00:00:08.00 bitrate=1\n' >&2
exit ${FAKE_EXIT:-0}
)SH";

// One start of the script as read back from its log. A variable that was not in the environment
// has the text "unset", which tells it apart from an empty one.
struct FakeRun {
    QString pwd;
    QString fontconfig;
    QString gdfont;
    QString report;
    QStringList args;
};

// Runs the service against the script above. Since the runs are logged to a file, a test can see
// afterwards which processes were started, in what order and with what environment.
class FakeFfmpegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString bin = folders.root() + QStringLiteral("/fakebin");
        QDir().mkpath(bin);
        media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), kFakeFfmpeg);
        // The script has to be first on PATH before the service looks for ffmpeg, otherwise a real
        // one would be found and nothing would be logged.
        path = std::make_unique<PathPrepend>(bin);
        logPath = folders.root() + QStringLiteral("/runs.log");
        qputenv("FAKE_FFMPEG_LOG", logPath.toLocal8Bit());
        // Clears settings that came with the test program's own environment, so that a test starts
        // from the defaults written in the script.
        for (const char *name : {"FAKE_EXIT", "FAKE_PASS_ENCODER", "FAKE_DURATION_LINE", "FAKE_VERSION_EXIT", "FAKE_PREVIEW_ERROR", "FAKE_BLOCK"})
            qunsetenv(name);
    }
    void TearDown() override
    {
        // The variables belong to the whole process and would change the behaviour of the script
        // in later tests.
        for (const char *name : {"FAKE_FFMPEG_LOG", "FAKE_EXIT", "FAKE_PASS_ENCODER", "FAKE_DURATION_LINE", "FAKE_VERSION_EXIT", "FAKE_PREVIEW_ERROR",
                                 "FAKE_BLOCK"})
            qunsetenv(name);
    }

    // The raw text, used to wait for "BLOCKED"; runs() skips that line because it belongs to no
    // field.
    QString logText() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QList<FakeRun> runs() const
    {
        QFile file(logPath);
        // No log means that the script was never started, which is an empty list and not an error.
        // Several tests rely on this to show that no process ran.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<FakeRun> result;
        // "RUN" opens a new entry and the lines after it fill the last one, so "RUN" has to come
        // first in each block. Reading is by line: an argument with a line break in it would be
        // cut off at the break.
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line == QLatin1String("RUN"))
                result.append(FakeRun{});
            else if (line.startsWith(QLatin1String("PWD=")))
                result.last().pwd = line.mid(4);
            else if (line.startsWith(QLatin1String("FONTCONFIG_PATH=")))
                result.last().fontconfig = line.mid(16);
            else if (line.startsWith(QLatin1String("GDFONTPATH=")))
                result.last().gdfont = line.mid(11);
            else if (line.startsWith(QLatin1String("FFREPORT=")))
                result.last().report = line.mid(9);
            else if (line.startsWith(QLatin1String("ARG=")))
                result.last().args << line.mid(4);
        }
        return result;
    }

    TempFolders folders;
    // Sits between the folders and the service: the service goes first, then the PATH entry, then
    // the folder that the entry points to.
    std::unique_ptr<PathPrepend> path;
    QString logPath;
    FfmpegService service;
};

TEST_F(FakeFfmpegTest, NotFoundWhenNothingAnswers)
{
    // The first pass has a program that answers the version call with exit code 3, the second a
    // PATH whose folder has no program. Both must end with the same message.
    for (bool noProgram : {false, true}) {
        std::unique_ptr<PathPrepend> only;
        QByteArray savedPath = qgetenv("PATH");
        if (noProgram)
            qputenv("PATH", (folders.root() + QStringLiteral("/empty")).toLocal8Bit());
        else
            qputenv("FAKE_VERSION_EXIT", "3");
        try {
            task_wait::wait(service.windowsFfmpegPath());
            // ADD_FAILURE does not return, so PATH is put back below even if the lookup succeeds.
            // FAIL would leave the rest of the test program with the broken PATH.
            ADD_FAILURE() << "found an ffmpeg";
        } catch (const PlainError &error) {
            EXPECT_EQ(error.textForm(), QStringLiteral("Exception: FFmpeg が見つかりません。ffmpeg.exe を環境変数 PATH に追加するか、アプリに同梱してください。"));
        }
        // Every run looks it up again, so an encoder test ends the same way.
        EXPECT_THROW(task_wait::wait(service.detectBestEncoder()), PlainError);
        // Restored inside the loop, so that no pass hands its environment to the next one or to
        // later tests.
        qputenv("PATH", savedPath);
        qunsetenv("FAKE_VERSION_EXIT");
    }
}

TEST_F(FakeFfmpegTest, BundledExecutableComesFirst)
{
    const QString bundled = FfmpegService::bundledFfmpegPath();
    EXPECT_TRUE(bundled.startsWith(folders.executable() + QStringLiteral("/data/assets/windows_assets/")));
    QDir().mkpath(QFileInfo(bundled).path());
    media_fixtures::writeScript(bundled, "exit 0\n");
    EXPECT_EQ(task_wait::wait(service.windowsFfmpegPath()), bundled);
    // An empty log shows that the script on PATH was not even asked once the bundled file had
    // answered.
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(FakeFfmpegTest, ExportRunsTheExactCommands)
{
    // The NVENC test fails and the QSV test passes, so the search has to stop there: the list of
    // commands below has no further encoder in it.
    qputenv("FAKE_PASS_ENCODER", "h264_qsv");
    QStringList statuses;
    QList<double> progress;
    const QString output = folders.root() + QStringLiteral("/out.mp4");
    task_wait::wait(service.exportVideo(QStringLiteral("/s/sub a.ass"), QStringLiteral("/f/fonts"), [&](const QString &s) { statuses << s; },
                                          [&](double p) { progress << p; }, output, QStringLiteral("/v/in.avi")));
    EXPECT_EQ(statuses, QStringList{QStringLiteral("h264_qsv (Hardware)")});
    // Of 10 s ("Duration: 00:00:10.50"; the hundredths are dropped): the newer
    // of the two times of the first chunk, the third time, then the end.
    EXPECT_EQ(progress, (QList<double>{0.5, 0.8, 1.0}));
    // ffmpeg wrote beside the output; the finished file took its place.
    EXPECT_EQ(readAll(output), QByteArrayLiteral("encoded"));
    EXPECT_FALSE(QFileInfo::exists(FfmpegService::partialOutputPath(output)));

    const QList<FakeRun> all = runs();
    QList<QStringList> commands;
    for (const FakeRun &run : all) {
        commands << run.args;
        // The probe and the encoder tests run in the temporary folder too, not just the encode, so
        // files that ffmpeg drops in its working folder end up there.
        EXPECT_EQ(run.pwd, folders.temp());
    }
    const QStringList version{QStringLiteral("-version")};
    const QStringList probe{QStringLiteral("-i"), QStringLiteral("/v/in.avi")};
    // The encoder is the eighth argument, which is the one the script compares with
    // FAKE_PASS_ENCODER. If the order of these arguments changes, the script has to change with
    // it.
    auto test = [](const char *encoder) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=black:s=256x256:d=0.1"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QString::fromLatin1(encoder),
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    };
    // The output is the last argument, since the script writes its file to whatever comes last.
    // "0:a?" with its question mark lets a video without sound through.
    const QStringList encode{QStringLiteral("-y"), QStringLiteral("-threads"), QStringLiteral("0"), QStringLiteral("-i"), QStringLiteral("/v/in.avi"),
                             QStringLiteral("-filter_complex"), QStringLiteral("[0:v]ass=f=/s/sub\\\\ a.ass:fontsdir=/f/fonts,format=yuv420p[out]"),
                             QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-map"), QStringLiteral("0:a?"), QStringLiteral("-c:v"),
                             QStringLiteral("h264_qsv"), QStringLiteral("-global_quality"), QStringLiteral("22"), QStringLiteral("-preset"),
                             QStringLiteral("medium"), QStringLiteral("-profile:v"), QStringLiteral("high"),
                             // The probe showed PCM audio, which MP4 cannot hold as it is.
                             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-movflags"),
                             QStringLiteral("+faststart"), output + QStringLiteral(".part.mp4")};
    // The version call comes before the probe, before each encoder test and before the encode,
    // because the program is looked up anew each time.
    const QList<QStringList> expected{version, probe, version, test("h264_nvenc"), version, test("h264_qsv"), version, encode};
    EXPECT_EQ(commands, expected);

    // Fatal, because the lines below take the first and last entry, which an empty list does not
    // have.
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_EQ(all.last().fontconfig, QStringLiteral("/f/fonts"));
    EXPECT_EQ(all.last().gdfont, QStringLiteral("/f/fonts"));
    EXPECT_EQ(all.last().report, QStringLiteral("level=32"));
    // The font folder and the report setting are given to the encode alone; the version call must
    // not inherit them.
    EXPECT_EQ(all.first().fontconfig, QStringLiteral("unset"));
}

TEST_F(FakeFfmpegTest, ExportWithoutDurationAndFailingEncode)
{
    // Without a duration the service falls back to 1 s. The script's default line would have given
    // 10 s.
    qputenv("FAKE_DURATION_LINE", "  no duration here");
    qputenv("FAKE_EXIT", "7");
    // An older file at the chosen path stays as it was; the partial one goes.
    const QString output = folders.root() + QStringLiteral("/o.mp4");
    ASSERT_TRUE(writeFile(output, "older"));
    // Measured against 1 s, the times 5 s and 8 s are both capped at 1.0, which gives two entries.
    // A third one would be the completion, which a failed encode must not report.
    QList<double> progress;
    try {
        task_wait::wait(service.exportVideo(QStringLiteral("/s.ass"), QStringLiteral("/f"), {}, [&](double p) { progress << p; }, output,
                                              QStringLiteral("/v.mp4")));
        FAIL() << "no failure";
    } catch (const PlainError &error) {
        // The message carries the exit code and everything ffmpeg wrote to its error output, the
        // chunk after the pause included.
        EXPECT_EQ(error.message(), QStringLiteral("Windows での FFmpeg エンコードに失敗しました（終了コード：7）。\nログ：\n"
                                                  "frame=1 time=00:00:02.00 bitrate=1\nframe=2 time=00:00:05.00 bitrate=1\n"
                                                  "frame=3 time=00:00:08.00 bitrate=1\n"));
    }
    // A duration of 1 s: the first time report already reaches the end; a
    // failed encode reports no completion after it.
    EXPECT_EQ(progress, (QList<double>{1.0, 1.0}));
    EXPECT_EQ(readAll(output), QByteArrayLiteral("older"));
    EXPECT_FALSE(QFileInfo::exists(FfmpegService::partialOutputPath(output)));
}

TEST_F(FakeFfmpegTest, StyleSampleFailures)
{
    const QStringList variables{QStringLiteral("FONTCONFIG_PATH"), QStringLiteral("GDFONTPATH")};
    // The script exits with 1 for a preview unless FAKE_EXIT says otherwise, and the text it
    // prints becomes the whole message of the exception.
    qputenv("FAKE_PREVIEW_ERROR", "no such font");
    try {
        task_wait::wait(service.renderAssPreview(QStringLiteral("[Script Info]\n"), QStringLiteral("/f/fonts")));
        ADD_FAILURE() << "no failure";
    } catch (const PlainError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("preview failed: no such font\n"));
    }
    // Now the program claims success but writes no picture. The service has to notice the missing
    // file by itself and report it with its own message.
    qputenv("FAKE_EXIT", "0");
    try {
        task_wait::wait(service.renderAssPreview(QStringLiteral("[Script Info]\n"), QStringLiteral("/f/fonts")));
        ADD_FAILURE() << "no failure";
    } catch (const PlainError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("ASS プレビュー画像が生成されませんでした。"));
    }
    // No subtitle file is left behind after either failure.
    EXPECT_TRUE(QDir(folders.temp()).entryList({QStringLiteral("ass_style_preview_*")}, QDir::Files).isEmpty());

    const QList<FakeRun> all = runs();
    // Two previews, each with a version call before it, which puts the first preview at index 1.
    ASSERT_EQ(all.size(), 4);
    const FakeRun &preview = all[1];
    EXPECT_EQ(preview.fontconfig, QStringLiteral("/f/fonts"));
    EXPECT_EQ(preview.gdfont, QStringLiteral("/f/fonts"));
    EXPECT_EQ(preview.report, QStringLiteral("unset"));
    // Ten fixed arguments, the filter, four more and the picture's path. The count is fatal
    // because the checks below use fixed positions.
    ASSERT_EQ(preview.args.size(), 16);
    const QString png = preview.args.last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/ass_style_preview_[0-9]+\\.png$")).match(png).hasMatch()) << png.toStdString();
    // The subtitle file shares its name with the picture. Its path is worked out by replacing the
    // last four characters, as the file itself is already deleted.
    QString ass = png;
    ass.chop(4);
    ass += QStringLiteral(".ass");
    EXPECT_EQ(preview.args.mid(0, 10), (QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=0x101218:s=960x540:d=4"),
                                                    QStringLiteral("-ss"), QStringLiteral("3"), QStringLiteral("-vf")}));
    // The crop keeps the full width and half the height, starting at half the height: of 540 lines
    // those from 270 on remain.
    EXPECT_EQ(preview.args[10], QStringLiteral("ass=f=") + FfmpegService::escapeFilterPath(ass) + QStringLiteral(":fontsdir=/f/fonts,crop=iw:ih/2:0:ih/2"));
    EXPECT_EQ(preview.args.mid(11, 4), (QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-update"), QStringLiteral("1")}));
}

TEST_F(FakeFfmpegTest, CancelStopsEveryStage)
{
    // Where the cancel comes, and whether the encode itself was killed.
    const std::pair<const char *, bool> stages[] = {
        {"version", false}, {"probe", false}, {"h264_nvenc", false}, {"h264_qsv", false}, {"h264_amf", false}, {"encode", true},
    };
    const QString output = folders.root() + QStringLiteral("/out.mp4");
    for (const auto &[stage, encoding] : stages) {
        // A fresh log for each stage; otherwise the "BLOCKED" of the stage before would end the
        // wait too early and its runs would be counted.
        QFile::remove(logPath);
        ASSERT_TRUE(writeFile(output, "older"));
        // No encoder is set to pass, so the hardware tests fail one after another and the export
        // gets as far as the stage that hangs.
        qputenv("FAKE_BLOCK", stage);
        // A new service for each stage, because a cancelled one keeps its cancel: the last part of
        // this test shows that an export started afterwards ends at once.
        FfmpegService export_;
        QStringList statuses;
        auto task = export_.exportVideo(QStringLiteral("/s.ass"), QStringLiteral("/f"), [&](const QString &s) { statuses << s; }, {}, output,
                                        QStringLiteral("/v.mp4"));
        // Waits until the script has really reached the stage, so that the cancel meets a running
        // process and not the gap before it.
        ASSERT_TRUE(task_wait::until([&] { return logText().contains(QLatin1String("BLOCKED")); }, 30000)) << stage;
        // Counted before the cancel. If the export went on to its next step, a further run would
        // appear in the log.
        const int runsBefore = runs().size();
        export_.cancelExport();
        try {
            task_wait::wait(std::move(task));
            ADD_FAILURE() << stage << ": the export went on";
        } catch (const VideoExportCancelled &) {
            // Before the encode a cancel ends in VideoExportCancelled. During the encode it shows
            // up as a failed encode with -9, the killed process.
            EXPECT_FALSE(encoding) << stage;
        } catch (const PlainError &error) {
            EXPECT_TRUE(encoding) << stage << ": " << error.message().toStdString();
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Windows での FFmpeg エンコードに失敗しました（終了コード：-9）"))) << stage;
        }
        // No further run, status or file after the cancel.
        EXPECT_EQ(runs().size(), runsBefore) << stage;
        // The status names the chosen encoder and is sent when the encode begins, so there is none
        // for a cancel in an earlier stage.
        EXPECT_EQ(statuses.isEmpty(), !encoding) << stage;
        EXPECT_EQ(readAll(output), QByteArrayLiteral("older")) << stage;
        EXPECT_FALSE(QFileInfo::exists(FfmpegService::partialOutputPath(output))) << stage;
    }

    // A cancel before the export starts anything: no process at all.
    QFile::remove(logPath);
    qunsetenv("FAKE_BLOCK");
    FfmpegService early;
    // The cancel is remembered: an export begun after it throws without starting even the version
    // call.
    early.cancelExport();
    EXPECT_THROW(task_wait::wait(early.exportVideo(QStringLiteral("/s.ass"), QStringLiteral("/f"), {}, {}, output, QStringLiteral("/v.mp4"))),
                 VideoExportCancelled);
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(FakeFfmpegTest, DroppedServiceNeverCompletesItsExport)
{
    qputenv("FAKE_BLOCK", "probe");
    auto owned = std::make_unique<FfmpegService>();
    // The task is held apart from the service and outlives it, so the waiting caller still has to
    // get an answer.
    auto task = owned->exportVideo(QStringLiteral("/s.ass"), QStringLiteral("/f"), {}, {}, folders.root() + QStringLiteral("/o.mp4"),
                                   QStringLiteral("/v.mp4"));
    ASSERT_TRUE(task_wait::until([&] { return logText().contains(QLatin1String("BLOCKED")); }, 30000));
    owned.reset();
    // The drop comes during the probe, before the encode, so the result is that of a cancel and
    // not of a failed encode.
    EXPECT_THROW(task_wait::wait(std::move(task)), VideoExportCancelled);
    EXPECT_FALSE(QFileInfo::exists(folders.root() + QStringLiteral("/o.mp4")));
}

TEST_F(FakeFfmpegTest, ExportThatCannotStartFails)
{
    // The lookup finds the bundled file, but it cannot be run.
    const QString bundled = FfmpegService::bundledFfmpegPath();
    QDir().mkpath(QFileInfo(bundled).path());
    // Written as a plain file without the right to execute. The lookup accepts it because it
    // exists, and the failure comes when it is started.
    ASSERT_TRUE(writeFile(bundled, "not a program"));
    // An encoder test that cannot start counts as an encoder that does not work and does not
    // throw, so the export below goes on to the encode and fails there.
    EXPECT_FALSE(task_wait::wait(service.checkHardwareAcceleration(QStringLiteral("h264_nvenc"))));
    try {
        task_wait::wait(service.exportVideo(QStringLiteral("/s.ass"), QStringLiteral("/f"), {}, {}, QStringLiteral("/o.mp4"), QStringLiteral("/v.mp4")));
        FAIL() << "no failure";
    } catch (const PlainError &error) {
        // -1 stands for a process that never ran, in contrast to -9 for a killed one and 7 for one
        // that exited by itself in the tests above.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Windows での FFmpeg エンコードに失敗しました（終了コード：-1）。"))) << error.message().toStdString();
    }
}

} // namespace
