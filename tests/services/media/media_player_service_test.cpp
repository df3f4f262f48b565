#include "services/library/libzip_loader.h"
#include "services/media/media_player_service.h"
#include "services/media/mpv_client.h"
#include "services/service_errors.h"

#include "support/task_wait.h"
#include "support/media_fixtures.h"
#include "support/temp_folders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <cstdlib>

struct MediaPlayerServiceTestAccess {
    static PausableStopwatch &stopwatch(MediaPlayerService &s) { return s._interpolationStopwatch; }
    static void playingReport(MediaPlayerService &s, bool playing) { s._onPlayingReport(playing); }
    static void positionReport(MediaPlayerService &s, qint64 us) { s._onPositionReport(us); }
    // What libmpv itself holds, read past the service.
    static std::optional<double> playerProperty(MediaPlayerService &s, const char *name)
    {
        double value = 0;
        if (!s._player || s._mpv->get_property(s._player, name, MPV_FORMAT_DOUBLE, &value) < 0)
            return std::nullopt;
        return value;
    }
};

namespace {

using Access = MediaPlayerServiceTestAccess;
// Positions and durations are in microseconds, so 6 * kSecond is 6000000.
constexpr qint64 kSecond = 1000000;

// A clock the test steps by hand.
struct ManualClock {
    // Shared with the lambda inside the stopwatch: a test's local ManualClock is destroyed before
    // the fixture's player, and the counter has to outlive it.
    std::shared_ptr<qint64> ns = std::make_shared<qint64>(0);
    void install(PausableStopwatch &watch) const
    {
        auto value = ns;
        watch.setClock([value] { return *value; });
    }
    // The stopwatch's clock counts nanoseconds, so advanceMs(700) adds 700000000.
    void advanceMs(qint64 ms) const { *ns += ms * 1000000; }
};

class MediaPlayerServiceTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, because the variable has to be in place when a service is
    // constructed.
    static void SetUpTestSuite()
    {
        // No sound device is needed: libmpv's null output keeps real timing.
        qputenv("CORVANE_AUDIO_OUTPUT", "null");
    }

    void SetUp() override
    {
        player = std::make_unique<MediaPlayerService>();
    }

    QString tone(double seconds)
    {
        // The file name is fixed, so a second call in the same test uses the same path. The check
        // below is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        const QString path = media_fixtures::makeTone(folders.temp(), QStringLiteral("tone.wav"), seconds);
        EXPECT_FALSE(path.isEmpty());
        return path;
    }

    // The duration is polled for after openMedia completes, since it may arrive later through the
    // event loop. A failed ASSERT here leaves only this helper; the calling test carries on.
    void openAndWaitForDuration(const QString &path)
    {
        task_wait::wait(player->openMedia(path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->duration() > 0; }, 5000));
    }

    void playAndWait()
    {
        task_wait::wait(player->play());
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isPlaying(); }, 5000));
    }

    void pauseAndWait()
    {
        task_wait::wait(player->pause());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isPlaying(); }, 5000));
    }

    // Position advance over a stretch of real time, in microseconds, with that time.
    std::pair<qint64, qint64> measureAdvance(int ms)
    {
        QTest::qWait(200); // past the start-up of the audio output
        QElapsedTimer clock;
        const qint64 start = player->position();
        clock.start();
        QTest::qWait(ms);
        const qint64 advance = player->position() - start;
        // The wait may overrun, so callers compare the advance with the time measured, not with
        // ms. Dividing nanoseconds by 1000 gives the unit of position().
        return {advance, clock.nsecsElapsed() / 1000};
    }

    // Declared before player and so destroyed after it: the media files still exist while the
    // service shuts down.
    TempFolders folders;
    std::unique_ptr<MediaPlayerService> player;
};

// Whether that shared library is in the process.
bool isLoaded(const QString &fileName)
{
    void *library = dlopen(fileName.toLocal8Bit().constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

// Neither libmpv nor libzip comes with the program's libraries: they are
// loaded by the first player and the first escape pod read. Checked in a
// fresh process (the death test's own run of this test), where nothing has
// made a player yet.
TEST(LibraryLoading, LibmpvAndLibzipAreLoadedOnlyWhenFirstUsed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = isLoaded(corvane_detail::libMpvFileName()) || isLoaded(LibZipLoader::fileName());
            bool withIdleService = false;
            {
                MediaPlayerService service;
                withIdleService = isLoaded(corvane_detail::libMpvFileName());
            }
            corvane_detail::libMpv();
            const bool afterLoad = isLoaded(corvane_detail::libMpvFileName()) && corvane_detail::loadedLibMpv();
            const bool zipStillOut = !isLoaded(LibZipLoader::fileName()) && !LibZipLoader::loaded();
            LibZipLoader::api();
            const bool zipAfterLoad = isLoaded(LibZipLoader::fileName());
            std::_Exit(!atStart && !withIdleService && afterLoad && zipStillOut && zipAfterLoad ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// No libmpv player until an operation needs one, and then one that runs
// none of libmpv's Lua scripts (each would be a thread of its own).
TEST_F(MediaPlayerServiceTest, MakesItsPlayerOnTheFirstOperationWithoutScripts)
{
    EXPECT_FALSE(Access::playerProperty(*player, "volume"));
    EXPECT_EQ(player->duration(), 0);
    EXPECT_FALSE(player->isPlaying());
    openAndWaitForDuration(tone(1));
    EXPECT_TRUE(Access::playerProperty(*player, "volume"));
    EXPECT_EQ(media_fixtures::threadNames().filter(QStringLiteral("lua")), QStringList());
}

TEST_F(MediaPlayerServiceTest, OpensPausedWithDurationAndPlaysInRealTime)
{
    openAndWaitForDuration(tone(6));
    EXPECT_NEAR(player->duration(), 6 * kSecond, 50000);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), 0);

    playAndWait();
    const auto [advance, elapsed] = measureAdvance(600);
    EXPECT_NEAR(advance, elapsed, 120000);

    pauseAndWait();
    QTest::qWait(300); // the output's last report after the pause
    const qint64 paused = player->position();
    QTest::qWait(300);
    // Exact equality, because a paused position must have no interpolated part that could still
    // grow.
    EXPECT_EQ(player->position(), paused);
}

TEST_F(MediaPlayerServiceTest, HalfRateAdvancesAtHalfSpeed)
{
    openAndWaitForDuration(tone(6));
    task_wait::wait(player->setRate(0.5));
    EXPECT_EQ(player->rate(), 0.5);
    playAndWait();
    const auto [advance, elapsed] = measureAdvance(800);
    // For about 800000 us of real time the advance should be near 400000. Full speed would give
    // about 800000, far outside the tolerance.
    EXPECT_NEAR(advance, elapsed / 2, 120000);
}

TEST_F(MediaPlayerServiceTest, NotifiesEvery16MsWhilePlayingAndStopsOnPause)
{
    openAndWaitForDuration(tone(6));
    playAndWait();
    QTest::qWait(100);
    // Attached once playback is steady, so signals from opening and starting are not counted.
    QSignalSpy spy(player.get(), &MediaPlayerService::changed);
    QTest::qWait(500);
    // 500 ms / 16 ms is about 31 ticks, plus the player's own position reports.
    EXPECT_GE(spy.count(), 25);

    pauseAndWait();
    QTest::qWait(100);
    spy.clear();
    QTest::qWait(400);
    // One late report is tolerated. A 16 ms ticker left running would give about 25 signals in 400
    // ms.
    EXPECT_LE(spy.count(), 1);
}

TEST_F(MediaPlayerServiceTest, SeekMovesPositionAtOnce)
{
    openAndWaitForDuration(tone(6));
    playAndWait();
    QTest::qWait(200);
    // QCoro tasks start running at once, so the seek has executed up to its first suspension when
    // this line returns. The task is kept so that it can be awaited after the immediate check.
    auto seeking = player->seek(3 * kSecond);
    // Before the player has answered.
    EXPECT_NEAR(player->position(), 3 * kSecond, 20000);
    task_wait::wait(std::move(seeking));
    QTest::qWait(300);
    EXPECT_NEAR(player->position(), 3 * kSecond + 300000, 150000);

    pauseAndWait();
    QSignalSpy spy(player.get(), &MediaPlayerService::changed);
    auto pausedSeek = player->seek(1500000);
    EXPECT_EQ(player->position(), 1500000);
    task_wait::wait(std::move(pausedSeek));
    // No ticker runs while paused, so the seek itself has to announce the new position.
    EXPECT_GE(spy.count(), 1);
}

TEST_F(MediaPlayerServiceTest, PlayAfterTheEndStartsOver)
{
    openAndWaitForDuration(tone(2));
    // Starting at 1.8 s of a 2 s tone brings the end after about 0.2 s of playback.
    task_wait::wait(player->seek(1800000));
    playAndWait();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isPlaying(); }, 5000));
    playAndWait();
    QTest::qWait(200);
    // After a restart the position is near 0.2 s; carrying on from the end would leave it near 2
    // s.
    EXPECT_LT(player->position(), 1000000);
}

TEST_F(MediaPlayerServiceTest, UnplayableFilesFailToOpen)
{
    const QString garbage = folders.temp() + QStringLiteral("/garbage.mp3");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing flushes the bytes to disk before libmpv opens the file.
    file.close();
    EXPECT_THROW(task_wait::wait(player->openMedia(garbage)), PlainError);
    EXPECT_THROW(task_wait::wait(player->openMedia(folders.temp() + QStringLiteral("/missing.wav"))), PlainError);

    // The player still works afterwards.
    openAndWaitForDuration(tone(1));
}

TEST_F(MediaPlayerServiceTest, FailedOpenTakesBackThePreviousMediaWhereItStood)
{
    openAndWaitForDuration(tone(6));
    task_wait::wait(player->seek(2500000));
    const QString corrupt = folders.temp() + QStringLiteral("/corrupt.wav");
    {
        // A WAV header followed by noise: libmpv gives up on it.
        QFile file(corrupt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) + QByteArray(4096, '\x7f'));
    }
    EXPECT_THROW(task_wait::wait(player->openMedia(corrupt)), PlainError);

    // Paused at the old place, and libmpv holds the old file again.
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), 2500000);
    EXPECT_NEAR(player->duration(), 6 * kSecond, 50000);
    EXPECT_NEAR(Access::playerProperty(*player, "duration").value_or(0), 6.0, 0.05);
    EXPECT_NEAR(Access::playerProperty(*player, "time-pos").value_or(-1), 2.5, 0.25);

    playAndWait();
    // A report from the player itself, not the stopwatch, moves on from the sought place.
    ASSERT_TRUE(task_wait::until([&] { return Access::playerProperty(*player, "time-pos").value_or(0) > 2.8; }));
    // Its report reaches the service a moment after libmpv moved on.
    EXPECT_TRUE(task_wait::until([&] { return player->position() > 2800000; }));
    EXPECT_LT(player->position(), 4500000);
    pauseAndWait();
}

TEST_F(MediaPlayerServiceTest, FailedFirstOpenLeavesNothingToPlay)
{
    const QString garbage = folders.temp() + QStringLiteral("/garbage.mp3");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(task_wait::wait(player->openMedia(garbage)), PlainError);
    EXPECT_EQ(player->duration(), 0);
    EXPECT_EQ(player->position(), 0);
    EXPECT_FALSE(Access::playerProperty(*player, "duration").has_value());

    // Play has nothing to run: no clock advances for presses to record.
    task_wait::wait(player->play());
    // Checked directly after play() completes, as there is no state change to wait for.
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), 0);
}

TEST_F(MediaPlayerServiceTest, PausedSeeksHoldTheTargetOnceTheOutputHasRun)
{
    // Long enough that the last target, 25.63 s, still leaves over four seconds to play.
    openAndWaitForDuration(tone(30));
    // Once the audio output has played, libmpv's paused reports after a seek
    // lag the target by what the output buffers.
    playAndWait();
    ASSERT_TRUE(task_wait::until([&] { return Access::playerProperty(*player, "time-pos").value_or(0) > 0.3; }));
    pauseAndWait();

    for (const qint64 target : {qint64(17590000), qint64(21610000), qint64(25630000)}) {
        task_wait::wait(player->seek(target));
        const double seconds = double(target) / kSecond;
        // Where libmpv shows it, the early report comes within a moment.
        task_wait::until([&] { return Access::playerProperty(*player, "time-pos").value_or(seconds) < seconds - 0.05; }, 2000);
        // Here until() returning true is the failure: it means the position strayed more than 1 ms
        // from the target at some moment within 300 ms.
        EXPECT_FALSE(task_wait::until([&] { return std::abs(player->position() - target) > 1000; }, 300))
            << target << " became " << player->position();
    }

    // Playback goes on from the last target.
    playAndWait();
    ASSERT_TRUE(task_wait::until([&] { return Access::playerProperty(*player, "time-pos").value_or(0) > 25.8; }));
    EXPECT_GT(player->position(), 25630000);
    EXPECT_LT(player->position(), 27 * kSecond);
    pauseAndWait();
}

TEST_F(MediaPlayerServiceTest, WithoutAChosenOutputAToneStillPlaysInRealTimeToItsEnd)
{
    // The machine's own choice of output: on one without a sound device
    // libmpv falls back to "null" and says so once.
    const QByteArray forced = qgetenv("CORVANE_AUDIO_OUTPUT");
    qunsetenv("CORVANE_AUDIO_OUTPUT");
    auto own = std::make_unique<MediaPlayerService>();
    // Put back right after construction, so that services made by other tests get the null output
    // again.
    qputenv("CORVANE_AUDIO_OUTPUT", forced);
    QSignalSpy missing(own.get(), &MediaPlayerService::audioOutputMissing);

    task_wait::wait(own->openMedia(tone(3)));
    ASSERT_TRUE(task_wait::until([&] { return own->duration() > 0 && !own->audioOutput().isEmpty(); }));
    QElapsedTimer clock;
    task_wait::wait(own->play());
    clock.start();
    ASSERT_TRUE(task_wait::until([&] { return own->isPlaying(); }));
    ASSERT_TRUE(task_wait::until([&] { return own->position() > 1000000; }));
    // On time: neither running ahead of real time nor standing still.
    EXPECT_NEAR(double(own->position()), double(clock.nsecsElapsed() / 1000), 300000);
    ASSERT_TRUE(task_wait::until([&] { return !own->isPlaying(); }, 15000));
    // A 3 s tone that ends in under 2.5 s was not played in real time.
    EXPECT_GT(clock.elapsed(), 2500);
    EXPECT_NEAR(double(own->position()), 3.0 * kSecond, 100000);
    const qint64 stopped = own->position();
    EXPECT_FALSE(task_wait::until([&] { return own->position() != stopped || own->isPlaying(); }, 300));

    // Falling back to null must be announced exactly once, and a real output not at all.
    EXPECT_EQ(missing.count(), own->audioOutput() == QLatin1String("null") ? 1 : 0) << own->audioOutput().toStdString();
    // A second file says nothing more.
    task_wait::wait(own->openMedia(tone(1)));
    // Waiting for a duration above zero would succeed at once with the first file's 3 s, so the
    // wait is for a value only the new file can bring.
    ASSERT_TRUE(task_wait::until([&] { return own->duration() < 2 * kSecond; }));
    EXPECT_LE(missing.count(), 1);
}

TEST_F(MediaPlayerServiceTest, AskedForNullOutputSaysNothing)
{
    QSignalSpy missing(player.get(), &MediaPlayerService::audioOutputMissing);
    openAndWaitForDuration(tone(1));
    ASSERT_TRUE(task_wait::until([&] { return !player->audioOutput().isEmpty(); }));
    EXPECT_EQ(player->audioOutput(), QStringLiteral("null"));
    // Null was requested through the environment here, so it is not a missing device.
    EXPECT_EQ(missing.count(), 0);
}

TEST_F(MediaPlayerServiceTest, RefusesRatesOfZeroAndBelowWithoutStoringThem)
{
    for (double rate : {0.0, -1.0}) {
        EXPECT_THROW(task_wait::wait(player->setRate(rate)), ArgumentError);
        // Still the initial rate, so the refused value was not stored before the exception.
        EXPECT_EQ(player->rate(), 1.0);
    }
}

TEST_F(MediaPlayerServiceTest, InterpolatesWithTheRate)
{
    ManualClock clock;
    clock.install(Access::stopwatch(*player));
    task_wait::wait(player->setRate(0.5));

    Access::playingReport(*player, true);
    Access::positionReport(*player, 10 * kSecond);
    clock.advanceMs(2000);
    // Base 10 s plus 2 s of clock time at rate 0.5 gives 11 s.
    EXPECT_EQ(player->position(), 11 * kSecond);

    // Paused: the base, however much time passes.
    Access::playingReport(*player, false);
    clock.advanceMs(5000);
    EXPECT_EQ(player->position(), 10 * kSecond);
}

TEST_F(MediaPlayerServiceTest, PositionReportWhilePausedResetsTheStopwatch)
{
    ManualClock clock;
    clock.install(Access::stopwatch(*player));

    Access::playingReport(*player, true);
    Access::positionReport(*player, 5 * kSecond);
    clock.advanceMs(700);
    Access::playingReport(*player, false);
    // This report already includes the 700 ms that were played. If the stopwatch kept them,
    // resuming would show 6.4 s instead of 5.7 s.
    Access::positionReport(*player, 5700000);
    // Resumed: the position starts from the last report, not 700 ms ahead of it.
    Access::playingReport(*player, true);
    EXPECT_EQ(player->position(), 5700000);
    clock.advanceMs(100);
    EXPECT_EQ(player->position(), 5800000);
    Access::playingReport(*player, false);
}

TEST_F(MediaPlayerServiceTest, OpeningAFileResetsTheStopwatch)
{
    ManualClock clock;
    clock.install(Access::stopwatch(*player));
    Access::playingReport(*player, true);
    clock.advanceMs(900);
    Access::playingReport(*player, false);
    // Makes sure there is elapsed time to clear; otherwise the final check would prove nothing.
    ASSERT_EQ(Access::stopwatch(*player).elapsedMicroseconds(), 900000);
    openAndWaitForDuration(tone(1));
    EXPECT_EQ(Access::stopwatch(*player).elapsedMicroseconds(), 0);
}

TEST_F(MediaPlayerServiceTest, DisposeFailsNothingAndLaterCallsFail)
{
    openAndWaitForDuration(tone(1));
    player->dispose();
    EXPECT_TRUE(player->isDisposed());
    EXPECT_THROW(task_wait::wait(player->play()), PlainError);
}

TEST(MediaPlayerServiceStatic, MediaUri)
{
    // Text that already has a URL scheme passes unchanged, even with a space in it. Local paths
    // become file URIs with spaces encoded, and a drive letter must not be taken for a scheme: its
    // backslashes turn into slashes and a third slash precedes it.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://example.com/a b.mp3"), QStringLiteral("https://example.com/a b.mp3")},
        {QStringLiteral("file:///tmp/x.wav"), QStringLiteral("file:///tmp/x.wav")},
        {QStringLiteral("/tmp/a b/x.wav"), QStringLiteral("file:///tmp/a%20b/x.wav")},
        {QStringLiteral("C:\\Users\\a b\\x.mp3"), QStringLiteral("file:///C:/Users/a%20b/x.mp3")},
    };
    for (const auto &[path, uri] : cases)
        EXPECT_EQ(MediaPlayerService::mediaUri(path), uri) << path.toStdString();
}

TEST(MediaPlayerServiceStatic, SecondsWithFourDecimals)
{
    // Six decimals are rounded to four, with halves going away from zero: 50 us gives 0.0001, 49
    // us gives 0.0000, and -1.500050 gives -1.5001.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0.0000"}, {1234567, "1.2346"}, {50, "0.0001"}, {49, "0.0000"}, {3000000, "3.0000"}, {-1500050, "-1.5001"},
    };
    for (const auto &[us, text] : cases)
        EXPECT_EQ(MediaPlayerService::secondsText(us), QString::fromLatin1(text)) << us;
}

} // namespace
