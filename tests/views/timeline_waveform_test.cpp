/*
 * Tests the waveform display at two levels: WaveformPainter alone, by finding the columns it
 * draws, and the TimelineWaveform widget, by sending it mouse, wheel and pinch events. Gestures
 * change the zoom and drag position in the shared page state, and from there a drag seeks the
 * player or sets the time-shift target in the lyrics state. The drag tests use a real tone made
 * with ffmpeg, since they need a player with a duration. Play and pause take effect later, so the
 * tests wait for them before they go on.
 */
#include "views/timeline_waveform.h"
#include "views/waveform_painter.h"

#include "l10n/app_localizations.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "services/media/waveform_extractor.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QProcess>

#include <gtest/gtest.h>

struct TimelineTestAccess {
    // Returns a reference, so a test can write a starting zoom straight into the state without
    // going through the limited gestures.
    static double &pixelsPerSecond(TimelineWaveformPageState &s) { return s._pixelsPerSecond; }
};

namespace {

constexpr qint64 second = 1000000;

// Takes milliseconds, while WaveformData holds microseconds.
WaveformDataPtr peaks(std::vector<float> values, qint64 durationMs)
{
    return std::make_shared<const WaveformData>(WaveformData{std::move(values), durationMs * 1000});
}

// Columns in which the painter drew anything.
std::vector<int> drawnColumns(const WaveformPainter &painter, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined contents. Cleared to transparent, any pixel with alpha must come
    // from the painter.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        painter.paint(p, size);
    }
    std::vector<int> columns;
    for (int x = 0; x < size.width(); ++x) {
        for (int y = 0; y < size.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

// Counts the painted pixels in column x, so gaps would make the number smaller than the extent. x
// has to lie inside the image.
int columnHeight(const WaveformPainter &painter, QSize size, int x)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        painter.paint(p, size);
    }
    int count = 0;
    for (int y = 0; y < size.height(); ++y)
        count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

QString generateTone(const QString &folder, double seconds)
{
    const QString path = folder + QStringLiteral("/tone.wav");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), path});
    ffmpeg.waitForFinished(60000);
    // An empty path reports that ffmpeg ended with an error, and openTone() asserts on it.
    return ffmpeg.exitCode() == 0 ? path : QString();
}

void sendMouse(QWidget *target, QEvent::Type type, double x, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(x, 20), target->mapToGlobal(QPointF(x, 20)), Qt::LeftButton, buttons, Qt::NoModifier);
    // sendEvent() returns after the widget has handled the event, so a test can check the result
    // at once.
    QApplication::sendEvent(target, &event);
}

// The moves are evenly spaced and the last one lands on toX: from 300 to 200 in four steps they go
// to 275, 250, 225 and 200. The release then adds no distance.
void drag(QWidget *target, double fromX, double toX, int steps = 4)
{
    sendMouse(target, QEvent::MouseButtonPress, fromX, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        sendMouse(target, QEvent::MouseMove, fromX + (toX - fromX) * i / steps, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, toX, Qt::NoButton);
}

void sendGesture(QWidget *target, Qt::NativeGestureType type, double value)
{
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(100, 20), QPointF(100, 20),
                              target->mapToGlobal(QPointF(100, 20)), value, QPointF());
    QApplication::sendEvent(target, &event);
}

// A pinch whose fingers end at `scale` times their first distance.
void pinch(QWidget *target, double scale)
{
    sendGesture(target, Qt::BeginNativeGesture, 0);
    // Two steps whose product is the scale.
    const double step = std::sqrt(scale);
    // A zoom event carries the change against the one before, so its factor is 1 + value. For a
    // scale of 0.25 the step is 0.5 and the value -0.5, sent twice: 0.5 * 0.5 = 0.25.
    sendGesture(target, Qt::ZoomNativeGesture, step - 1);
    sendGesture(target, Qt::ZoomNativeGesture, step - 1);
    sendGesture(target, Qt::EndNativeGesture, 0);
}

} // namespace

TEST(WaveformPainter, EmptyWaveformsDrawNothingAndDoNotCrash)
{
    const QSize size(200, 50);
    // The cases are a length without peaks, neither of them, a peak without length, where a rate
    // per second would divide by zero, and no data at all.
    for (const WaveformDataPtr &data : {peaks({}, 1000), peaks({}, 0), peaks({0.5f}, 0), WaveformDataPtr()}) {
        WaveformPainter painter;
        painter.waveformData = data;
        painter.centerOffset = 100;
        painter.waveColor = Qt::white;
        EXPECT_TRUE(drawnColumns(painter, size).empty());
    }
}

TEST(WaveformPainter, AtPositionZeroTheLeftHalfIsEmptyAndTheFirstPeakSitsUnderThePlayhead)
{
    // 160 peaks for one second, the same density the extractor gives for the silent file below.
    // The first one is made louder so that its column can be told from the rest.
    std::vector<float> values(160, 0.5f);
    values[0] = 1.0f;
    WaveformPainter painter;
    painter.waveformData = peaks(values, 1000);
    painter.pixelsPerSecond = 100;
    painter.centerOffset = 200;
    painter.waveColor = Qt::white;
    const QSize size(400, 100);
    const std::vector<int> columns = drawnColumns(painter, size);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), 200);
    // One second at 100 px a second.
    EXPECT_EQ(columns.back(), 299);
    EXPECT_EQ(columnHeight(painter, size, 200), 100); // the full height
    // A peak of 0.5 takes half of the 100 px, and the drawn bar covers one row more.
    EXPECT_EQ(columnHeight(painter, size, 250), 51);
}

TEST(WaveformPainter, DragPositionMovesTheWaveform)
{
    WaveformPainter painter;
    painter.waveformData = peaks(std::vector<float>(320, 1.0f), 2000);
    painter.pixelsPerSecond = 100;
    painter.centerOffset = 200;
    painter.waveColor = Qt::white;
    painter.isDragging = true;
    painter.dragPositionMillis = 1500.9; // truncated to 1500
    const std::vector<int> columns = drawnColumns(painter, QSize(400, 40));
    ASSERT_FALSE(columns.empty());
    // 1500 ms at 100 px a second move the start 150 px left of the centre, to 200 - 150 = 50. The
    // two seconds are 200 px wide, so the last column is 249.
    EXPECT_EQ(columns.front(), 50);
    EXPECT_EQ(columns.back(), 249);
    WaveformPainter moved = painter;
    EXPECT_FALSE(moved.shouldRepaint(painter));
    moved.dragPositionMillis = 10;
    EXPECT_TRUE(moved.shouldRepaint(painter));
}

TEST(TimelineWaveform, TimeLabelFormat)
{
    EXPECT_EQ(TimelineWaveform::formatTime(0), QStringLiteral("00:00:00"));
    // 3605 s are one hour and five seconds. There is no field for hours, and the minutes start
    // again at 0.
    EXPECT_EQ(TimelineWaveform::formatTime(3605000), QStringLiteral("00:05:00"));
    // The 329 ms left over are cut to 32 hundredths, not rounded.
    EXPECT_EQ(TimelineWaveform::formatTime(754329), QStringLiteral("12:34:32"));
}

class TimelineFixture : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, so the variable is set before any player of
    // these tests exists.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    // May be called again in a test: the old widget is replaced, while the page state and its zoom
    // stay. At a width of 400 the playhead stands at 200.
    void make(WaveformDataPtr data)
    {
        timeline = std::make_unique<TimelineWaveform>(data, &player, &lyrics, &state);
        timeline->resize(400, 80);
        timeline->show();
    }

    // A failed assertion in here leaves just this helper, and the calling test runs on. The
    // duration can become known after openMedia() has finished, hence the second wait.
    void openTone(double seconds)
    {
        const QString tone = generateTone(folders.root(), seconds);
        ASSERT_FALSE(tone.isEmpty());
        task_wait::wait(player.openMedia(tone));
        ASSERT_TRUE(task_wait::until([&] { return player.duration() > 0; }));
    }

    // The timeline keeps working with the objects above it, so it is declared last and destroyed
    // first.
    TempFolders folders;
    MediaPlayerService player;
    LyricsStateService lyrics;
    TimelineWaveformPageState state;
    std::unique_ptr<TimelineWaveform> timeline;
};

TEST_F(TimelineFixture, WithoutWaveformOnlyTheHintShows)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    make(nullptr);
    EXPECT_EQ(timeline->hintText(), QStringLiteral("请打开媒体文件。"));
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    make(nullptr);
    EXPECT_EQ(timeline->hintText(), QStringLiteral("メディアファイルを開いてください。"));
    // No gestures.
    drag(timeline.get(), 300, 100);
    // The drag covers 200 px, which would move the position if there were a waveform.
    EXPECT_EQ(state.dragPositionMillis(), 0);
}

TEST_F(TimelineFixture, TwoSecondsOfSilenceDrawOnlyThePlayhead)
{
    const QString silence = folders.root() + QStringLiteral("/silence.wav");
    QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"),
                                                 QStringLiteral("2"), silence});
    auto data = task_wait::wait(WaveformExtractorRouter::extractWaveform(silence, QStringLiteral("ffmpeg")));
    ASSERT_TRUE(data);
    // Two seconds give 320 peaks, 160 a second.
    ASSERT_EQ(data->samples.size(), 320u);
    make(std::make_shared<const WaveformData>(*data));
    EXPECT_TRUE(drawnColumns(timeline->painter(), QSize(400, 80)).empty());
    const QImage picture = timeline->grab().toImage();
    // Only the playhead's two columns differ from the background along the middle row.
    const QRgb background = picture.pixel(5, 40);
    std::vector<int> marked;
    for (int x = 0; x < picture.width(); ++x) {
        if (picture.pixel(x, 40) != background)
            marked.push_back(x);
    }
    // The line is 2 px wide and centred on x = 200, so it covers one column on each side of that
    // edge.
    EXPECT_EQ(marked, (std::vector<int>{199, 200}));
}

TEST_F(TimelineFixture, PinchZoomIsLimitedTo10To1000)
{
    make(peaks(std::vector<float>(160, 0.5f), 1000));
    // 600 * 2 would be 1200 and is held at 1000. Below, 30 * 0.25 = 7.5 is raised to 10, and 100 *
    // 1.5 = 150 passes unchanged.
    TimelineTestAccess::pixelsPerSecond(state) = 600;
    pinch(timeline.get(), 2.0);
    EXPECT_DOUBLE_EQ(state.pixelsPerSecond(), 1000);
    TimelineTestAccess::pixelsPerSecond(state) = 30;
    pinch(timeline.get(), 0.25);
    EXPECT_DOUBLE_EQ(state.pixelsPerSecond(), 10);
    TimelineTestAccess::pixelsPerSecond(state) = 100;
    pinch(timeline.get(), 1.5);
    EXPECT_NEAR(state.pixelsPerSecond(), 150, 1e-9);
    // A pinch must not leave a drag behind, or later mouse moves would shift the waveform.
    EXPECT_FALSE(timeline->isDragging());
}

TEST_F(TimelineFixture, CtrlWheelZoomsWithinTheLimits)
{
    make(peaks(std::vector<float>(160, 0.5f), 1000));
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(100, 20), timeline->mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(timeline.get(), &event);
    };
    wheel(480);
    // An angle of 480, four notches of an ordinary wheel, doubles the starting zoom of 100. Twenty
    // more such turns go far past either limit.
    EXPECT_DOUBLE_EQ(state.pixelsPerSecond(), 200);
    for (int i = 0; i < 20; ++i)
        wheel(480);
    EXPECT_DOUBLE_EQ(state.pixelsPerSecond(), 1000);
    for (int i = 0; i < 20; ++i)
        wheel(-480);
    EXPECT_DOUBLE_EQ(state.pixelsPerSecond(), 10);
}

TEST_F(TimelineFixture, DraggingLeftGoesForwardAndSeeksAndStopsAtTheStart)
{
    openTone(4);
    make(peaks(std::vector<float>(640, 0.5f), 4000));
    drag(timeline.get(), 300, 200);
    // 100 px to the left at 100 px a second are 1000 ms forward.
    EXPECT_DOUBLE_EQ(state.dragPositionMillis(), 1000);
    EXPECT_EQ(player.position(), 1 * second);
    EXPECT_FALSE(timeline->isDragging());
    EXPECT_EQ(timeline->timeLabelText(), QStringLiteral("00:01:00"));
    // Past the start stops at 0.
    drag(timeline.get(), 100, 350);
    // From 1000 ms, 250 px to the right would lead to -1500 ms.
    EXPECT_DOUBLE_EQ(state.dragPositionMillis(), 0);
    EXPECT_EQ(player.position(), 0);
    // Past the end stops at the duration.
    drag(timeline.get(), 390, 0, 8);
    // One drag of 390 px covers 3.9 s, just short of the 4 s tone, so a second one is needed to
    // run into the end.
    drag(timeline.get(), 390, 0, 8);
    EXPECT_DOUBLE_EQ(state.dragPositionMillis(), double(player.duration() / 1000));
}

TEST_F(TimelineFixture, DragWhilePlayingPausesAndResumes)
{
    openTone(4);
    make(peaks(std::vector<float>(640, 0.5f), 4000));
    task_wait::wait(player.play());
    ASSERT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    sendMouse(timeline.get(), QEvent::MouseButtonPress, 300, Qt::LeftButton);
    // The press alone pauses the player. The pause takes effect later, so the test waits for it
    // before it moves.
    ASSERT_TRUE(task_wait::until([&] { return !player.isPlaying(); }));
    sendMouse(timeline.get(), QEvent::MouseMove, 250, Qt::LeftButton);
    sendMouse(timeline.get(), QEvent::MouseButtonRelease, 250, Qt::NoButton);
    EXPECT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    // Stops playback before the fixture is taken down.
    task_wait::wait(player.pause());
}

TEST_F(TimelineFixture, TimeShiftDragSetsTheTargetAndPlaysAfterwards)
{
    openTone(6);
    lyrics.loadLrcText(QStringLiteral("[00:01.00]あ\n"));
    task_wait::wait(player.seek(2 * second));
    make(peaks(std::vector<float>(960, 0.5f), 6000));
    // Entering the mode freezes the display at the position and starts playback.
    lyrics.toggleGlobalTimeShiftMode(player.position());
    ASSERT_TRUE(lyrics.isGlobalTimeShiftMode());
    // The time is frozen at the 2 s set by the seek above, so the label stays there while the
    // player runs on.
    EXPECT_DOUBLE_EQ(state.dragPositionMillis(), 2000);
    EXPECT_TRUE(state.wasShiftMode());
    ASSERT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    EXPECT_EQ(timeline->timeLabelText(), QStringLiteral("00:02:00"));

    // A drag from the frozen time, not from the playing position.
    drag(timeline.get(), 300, 250);
    // 50 px are 500 ms, added to the frozen 2000. The playing position has moved on by now and
    // would give a larger value.
    EXPECT_DOUBLE_EQ(state.dragPositionMillis(), 2500);
    EXPECT_EQ(lyrics.globalTimeShiftTargetTime(), std::optional<qint64>(2500 * 1000));
    EXPECT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    task_wait::wait(player.pause());

    // Paused before the drag: playback still runs after it.
    ASSERT_TRUE(task_wait::until([&] { return !player.isPlaying(); }));
    drag(timeline.get(), 300, 200);
    // The second drag goes on from the first one's target, 2500 + 1000 = 3500 ms, and not from
    // where the player was paused.
    EXPECT_EQ(lyrics.globalTimeShiftTargetTime(), std::optional<qint64>(3500 * 1000));
    EXPECT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    // rgb() leaves out the colour's own alpha, so the check covers the orange of this mode and not
    // its opacity.
    EXPECT_EQ(timeline->painter().waveColor.rgb(), QColor(0xFF, 0x98, 0x00).rgb());
    task_wait::wait(player.pause());
}
