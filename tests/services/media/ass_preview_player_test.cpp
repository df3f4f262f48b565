// The preview player on real libmpv: what it draws is what ffmpeg's ass
// filter (libass) burns.
#include "services/media/ass_preview_player.h"

#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "services/fonts/open_type_family_name.h"
#include "services/media/ffmpeg_service.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_render.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Player positions and durations count microseconds, while ffmpeg takes its times in seconds: 2 *
// kSecond and the 2.0 handed to ffmpegFrame name the same moment.
constexpr qint64 kSecond = 1000000;
const QColor sungColour(255, 0, 0);
const QColor unsungColour(255, 255, 255);

// Takes the whole picture and leaves the position of the glyphs open, so the tests ask for a
// minimum number of matching pixels rather than for an exact layout.
int countNear(const QImage &image, QColor colour, int tolerance)
{
    return countPixels(image, image.rect(), [&](QRgb p) { return isNear(p, colour, tolerance); });
}

// Mean absolute difference per channel over the whole picture.
double meanDifference(const QImage &a, const QImage &b)
{
    // Both pictures become 32-bit first because the loop below reads each scan line as QRgb
    // values. A PNG loaded from disk and a frame of the player need not share a pixel format.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // Pictures of different sizes cannot be compared pixel by pixel. 255 is the largest mean the
    // formula can give, so a null or wrongly sized frame misses the limits of 3.0 and 1.5 used
    // below.
    if (x.size() != y.size())
        return 255;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // Three channels count and alpha does not. If 1 % of a 640x360 picture turns from black to
    // white, the sum is 2304 * 765 and the result 2.55, so even small misplaced text moves the
    // value visibly.
    return sum / (3.0 * x.width() * x.height());
}

// One frame of the media with the subtitles burnt in by ffmpeg at that time.
QImage ffmpegFrame(const QString &media, const QString &assPath, const QString &fontsDir, double seconds, const QString &out)
{
    // The function returns a picture, and the fatal ASSERT macros work only in functions returning
    // void. A failed run is therefore recorded by the EXPECT below, and the caller has to check
    // the returned image for null.
    QString error;
    // "-ss" after "-i": the frames keep their timestamps, so the filter draws
    // the subtitles of that time rather than of 0.
    const bool ok = media_fixtures::runFfmpeg({QStringLiteral("-i"), media, QStringLiteral("-ss"), QString::number(seconds, 'f', 3),
                                               QStringLiteral("-vf"),
                                               QStringLiteral("ass=") + FfmpegService::escapeFilterPath(assPath) + QStringLiteral(":fontsdir=")
                                                   + FfmpegService::escapeFilterPath(fontsDir),
                                               QStringLiteral("-frames:v"), QStringLiteral("1"), out},
                                              &error);
    EXPECT_TRUE(ok) << error.toStdString();
    return QImage(out);
}

// Gives the player and the ffmpeg reference the same subtitle file and font folder, so a
// difference between their pictures comes from the drawing and not from the input.
class AssPreviewPlayerTest : public ::testing::Test {
protected:
    // Set once, before the first test of the suite makes a player, and left set for the rest of
    // the process. "null" is the name of libmpv's output that needs no sound device.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void SetUp() override
    {
        // The folder is filled before a test can call makePlayer, which hands its path to the
        // player, and ffmpegFrame, which hands it to the ass filter.
        fontsDir = writeBuiltInFontFolder(folders.temp() + QStringLiteral("/render_fonts"));
        AssExportSettings settings = defaultAssExportSettings();
        // The same height as the render size in makePlayer and as the generated clips, so the
        // reference and the player's frame have equal sizes.
        settings.resolutionHeight = 360;
        settings.fontSize = 180;
        // Without an outline a glyph pixel has the sung or the unsung colour, apart from its
        // smoothed edge. An outline would bring in a third colour and lower the counts.
        settings.outlineWidth = 0;
        // These two values have to stay equal to sungColour and unsungColour, the colours the
        // pixel counts look for.
        settings.sungTextColor = solidAssColor(0xFFFF0000);
        settings.unsungTextColor = solidAssColor(0xFFFFFFFF);
        // Line 1 wipes from 1 s to 3 s.
        const LyricDocument document = LrcParser::parseDocument(
            QStringLiteral("[00:01:00]あいうえお[00:03:00]\n[00:03:00]かきくけこ[00:05:00]\n"));
        // The file is closed by the destructor of the QFile when SetUp returns, which also writes
        // out what is still buffered. The test body can then open it by path.
        assPath = folders.temp() + QStringLiteral("/preview_temp.ass");
        QFile file(assPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AssExporter::generateAssNow(document, settings).toUtf8());
    }

    // The render size is set before the player is returned, hence before any open, and equals the
    // size of the clips. std::nullopt makes a player without a font folder, which the face test
    // uses for its counterexample.
    std::unique_ptr<AssPreviewPlayer> makePlayer(std::optional<QString> fonts)
    {
        auto player = std::make_unique<AssPreviewPlayer>(AssPreviewPlayer::Options{.fontsDir = std::move(fonts)});
        player->setRenderSize(QSize(640, 360));
        return player;
    }

    // Waits for a frame that satisfies the test: frames drawn before a seek
    // has been decoded come first.
    static QImage waitForFrame(AssPreviewPlayer &player, const std::function<bool(const QImage &)> &wanted, int timeoutMs = 30000)
    {
        // Stays null until a frame passes the test, which makes it both the end condition of the
        // wait and the result. On a timeout null is returned, so callers assert on it instead of
        // on the wait.
        QImage found;
        task_wait::until(
            [&] {
                // Fetched once per poll, so the picture that was examined is the one that is kept,
                // even if the player draws another one in the meantime.
                const QImage frame = player.frame();
                if (!frame.isNull() && wanted(frame))
                    found = frame;
                return !found.isNull();
            },
            timeoutMs);
        return found;
    }

    // Belongs to the fixture while the players are locals of the test bodies, so each player is
    // gone before the folders with its media and subtitles are.
    TempFolders folders;
    QString fontsDir;
    QString assPath;
};

TEST_F(AssPreviewPlayerTest, VideoFrameInsideTheWipeMatchesFfmpegsBurn)
{
    QString error;
    const QString clip = folders.temp() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("color=c=0x203050:s=640x360:r=25:d=6"), QStringLiteral("-c:v"),
                                           QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip},
                                          &error))
        << error.toStdString();

    auto player = makePlayer(fontsDir);
    task_wait::wait(player->open(clip, assPath));
    EXPECT_FALSE(player->hasSyntheticPicture());
    // Paused before the seek so that the picture stays at 2 s. A playing clip would move the wipe
    // on, and a frame equal to the reference might be missed between two polls.
    task_wait::wait(player->pause());
    task_wait::wait(player->seek(2 * kSecond));

    const QImage reference = ffmpegFrame(clip, assPath, fontsDir, 2.0, folders.temp() + QStringLiteral("/reference.png"));
    ASSERT_FALSE(reference.isNull());
    // Makes sure the reference has sung text in it, since two pictures without text would also
    // match. The clip is yuv420p, so red does not come back as exactly 255, hence the shifted
    // colour and the wider tolerance.
    ASSERT_GT(countNear(reference, QColor(253, 0, 0), 12), 50);
    // The limit is a mean over all channels, with 255 as the maximum. Frames from before the seek
    // show another state of the wipe and are passed over until a close one comes.
    const QImage frame = waitForFrame(*player, [&](const QImage &f) { return meanDifference(f, reference) < 3.0; });
    ASSERT_FALSE(frame.isNull()) << "last difference " << meanDifference(player->frame(), reference);
    frame.save(folders.temp() + QStringLiteral("/preview.png"));
    // Sung glyphs in the pure sung colour (no VSFilter colour shift), coming ones unsung.
    EXPECT_GT(countNear(frame, sungColour, 6), 50);
    EXPECT_GT(countNear(frame, unsungColour, 6), 50);
}

// Frames of one size are drawn into a few buffers in turn, not a new one a
// frame, and the frame in hand is never drawn over.
TEST_F(AssPreviewPlayerTest, FramesOfOneSizeReuseAFewBuffers)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 10.0);
    auto player = makePlayer(fontsDir);
    task_wait::wait(player->open(tone, assPath));
    ASSERT_TRUE(task_wait::until([&] { return player->frameCount() > 0; }, 30000));
    // A QImage shares its pixels, so held keeps pointing at the player's buffer, while copy() has
    // pixels of its own. If the player drew into the buffer again, the comparison at the end would
    // differ.
    const QImage held = player->frame();
    const QImage heldCopy = held.copy();
    const quint64 start = player->frameCount();
    // The end of the media also stops the wait, so a player that draws too few frames does not use
    // up the whole timeout. The count is asserted again afterwards because of that second way out.
    ASSERT_TRUE(task_wait::until([&] { return player->frameCount() >= start + 30 || player->isEnded(); }, 60000));
    ASSERT_GE(player->frameCount(), start + 30);
    // At least 30 more frames were drawn by now, so a new buffer per frame would give well over 4
    // allocations, even with one buffer held by the test.
    EXPECT_LE(player->frameBufferAllocations(), 4u) << player->frameCount() << " frames";
    EXPECT_EQ(held, heldCopy);
    // Nor does the player run any of libmpv's Lua scripts, each a thread.
    EXPECT_EQ(media_fixtures::threadNames().filter(QStringLiteral("lua")), QStringList());
}

TEST_F(AssPreviewPlayerTest, SoundOnlyMediaShowsTheSubtitlesOverBlackAndEndsWithTheSound)
{
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 3.0);
    auto player = makePlayer(fontsDir);
    task_wait::wait(player->open(tone, assPath));
    EXPECT_TRUE(player->hasSyntheticPicture());

    // The player is not paused here, so the frame has to be caught while the first line is being
    // wiped, between 1 s and 3 s. Before and after that the two colours need not be on the picture
    // together.
    const QImage frame = waitForFrame(*player, [](const QImage &f) {
        return countNear(f, sungColour, 6) > 50 && countNear(f, unsungColour, 6) > 50;
    });
    ASSERT_FALSE(frame.isNull());
    // A pixel in the corner, away from the text, shows the generated background.
    EXPECT_TRUE(isNear(frame.pixel(5, 5), QColor(0, 0, 0), 2));

    ASSERT_TRUE(task_wait::until([&] { return player->isEnded(); }, 30000));
    // The position may stop up to 200 ms away from the duration on either side, as the last frame
    // need not fall exactly on the end of the sound.
    EXPECT_LE(std::llabs(player->position() - player->duration()), kSecond / 5)
        << player->position() << " of " << player->duration();
    EXPECT_NEAR(static_cast<double>(player->duration()), 3.0 * kSecond, 0.05 * kSecond);
}

TEST_F(AssPreviewPlayerTest, FaceOnlyInTheRenderFontFolderIsUsed)
{
    QFile serif(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
    ASSERT_TRUE(serif.open(QIODevice::ReadOnly));
    const QString faceFolder = folders.temp() + QStringLiteral("/renamed_fonts");
    QDir().mkpath(faceFolder);
    QFile renamed(faceFolder + QStringLiteral("/face.ttf"));
    ASSERT_TRUE(renamed.open(QIODevice::WriteOnly));
    // The renamed family is one that no installed font should have, so the style below finds its
    // face through the folder or falls back to another one.
    renamed.write(renameSfntFamily(serif.readAll(), QStringLiteral("Corvane Preview Face")));
    renamed.close();

    // Primary and secondary colour are both white and there is no outline or shadow, so hasText
    // can count white. PlayRes equals the clip size, which leaves the text unscaled.
    const QString ass = QStringLiteral(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nScaledBorderAndShadow: yes\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: S,Corvane Preview Face,90,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,5,0,0,0,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:09.00,S,,0,0,0,,Rgafy\n");
    const QString facePath = folders.temp() + QStringLiteral("/face.ass");
    QFile file(facePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ass.toUtf8());
    file.close();
    const QString clip = folders.temp() + QStringLiteral("/black.mp4");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("color=c=black:s=640x360:r=25:d=8"), QStringLiteral("-c:v"),
                                           QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip}));

    const AssRenderResult burnt = renderAssFrames(ass, faceFolder, QSize(640, 360), {1.0});
    ASSERT_TRUE(burnt.error.isEmpty()) << burnt.error.toStdString();
    const QImage reference = burnt.frames.at(0);
    // Needed beside the mean difference: the text covers a small part of the picture, so an early
    // black frame could already be fairly near the reference.
    auto hasText = [](const QImage &f) { return countNear(f, QColor(255, 255, 255), 10) > 500; };

    // Kept outside the block because the last check measures the fallback face against this value.
    double withFolder = 0;
    {
        auto player = makePlayer(faceFolder);
        // Checked before the open: the face already has to be in the configuration folder when
        // libmpv starts to look for fonts.
        EXPECT_TRUE(QFileInfo::exists(player->fontsConfigDir() + QStringLiteral("/fonts/face.ttf")));
        task_wait::wait(player->open(clip, facePath));
        // No seek is needed. The line stands unchanged from 0 s to 9 s and the clip lasts 8 s, so
        // a frame from any moment can be compared with the one rendered for 1 s.
        task_wait::wait(player->pause());
        const QImage frame = waitForFrame(*player, [&](const QImage &f) { return hasText(f) && meanDifference(f, reference) < 1.5; });
        withFolder = meanDifference(player->frame(), reference);
        EXPECT_FALSE(frame.isNull()) << withFolder;
        // The path is read before dispose(), which has to remove the folder, so that its absence
        // can be checked afterwards.
        const QString config = player->fontsConfigDir();
        player->dispose();
        EXPECT_FALSE(QFileInfo::exists(config));
    }
    // Starts after the first player was disposed of, so its configuration folder with the renamed
    // face is gone and cannot supply the font.
    auto player = makePlayer(std::nullopt);
    task_wait::wait(player->open(clip, facePath));
    task_wait::wait(player->pause());
    const QImage fallback = waitForFrame(*player, hasText);
    ASSERT_FALSE(fallback.isNull());
    // Another face: clearly further from the burn than the folder's face.
    EXPECT_GT(meanDifference(fallback, reference), 2 * withFolder + 0.5);
}

TEST_F(AssPreviewPlayerTest, MissingFilesFailTheOpen)
{
    auto player = makePlayer(fontsDir);
    // The macro encloses both the call and the wait, so it makes no difference whether the failure
    // is thrown at once or through the task.
    EXPECT_ANY_THROW(task_wait::wait(player->open(folders.temp() + QStringLiteral("/none.mp4"), assPath)));
    const QString tone = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), 1.0);
    // A player of its own, so that the failed open above cannot be the reason for this failure.
    auto second = makePlayer(fontsDir);
    EXPECT_ANY_THROW(task_wait::wait(second->open(tone, folders.temp() + QStringLiteral("/none.ass"))));
}

TEST_F(AssPreviewPlayerTest, BlackPictureLastsAsLongAsTheMedia)
{
    // 3250000 microseconds have to come out as 3.2500, a decimal point and four digits in seconds.
    // The sound passes through unchanged, and the picture ends together with it.
    EXPECT_EQ(AssPreviewPlayer::blackPictureFilter(3 * kSecond + 250000),
              QStringLiteral("[aid1]anull[ao];color=c=black:s=1920x1080:r=30:d=3.2500[vo]"));
}

} // namespace
