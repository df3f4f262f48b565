/*
 * Checks how pressing, releasing and dragging off the tagging button write times into the lyrics.
 * A test sets the player's position first and then sends a mouse event; the button takes the time
 * from the player and records it in the lyrics state, where the raw text and the active cursor
 * show the outcome. The order matters, because an event records the position reported before it.
 * The last test compares pictures of the button while idle and while tagging.
 */
#include "views/tagging_button.h"

#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

// Sets the player's reported position without a file (the player is paused).
struct MediaPlayerServiceTestAccess {
    static void positionReport(MediaPlayerService &s, qint64 us) { s._onPositionReport(us); }
};

namespace {

constexpr qint64 kSecond = 1000000;

class TaggingButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no offset the recorded times equal the positions the tests report.
        state.taggingOffsetMs = 0;
        state.loadLrcText(QStringLiteral("[1]あ[1]い[10]"));
        button.resize(600, button.sizeHint().height());
        button.show();
    }

    void at(qint64 position) { MediaPlayerServiceTestAccess::positionReport(player, position); }
    QPoint middle() const { return button.rect().center(); }

    // The button is built from the two services, so they are declared first: members are built in
    // this order and destroyed in reverse.
    LyricsStateService state;
    MediaPlayerService player;
    TaggingButton button{state, player};
};

TEST_F(TaggingButtonTest, PressAndReleaseRecordStartAndEndAndMoveOn)
{
    state.startTagging();
    at(1500000);
    QTest::mousePress(&button, Qt::LeftButton, {}, middle());
    // The last part counts hundredths of a second, so 1500000 µs becomes 00:01:50.
    EXPECT_EQ(state.rawText(), QStringLiteral("[1|00:01:50]あ[1]い[10]"));
    at(2 * kSecond);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, middle());
    // The first character has no end mark of its own, so the release at 2 s writes no time and
    // just moves the cursor on.
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 2, 0, false}));

    at(3 * kSecond);
    QTest::mousePress(&button, Qt::LeftButton, {}, middle());
    at(4 * kSecond);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, middle());
    EXPECT_EQ(state.rawText(), QStringLiteral("[1|00:01:50]あ[1|00:03:00]い[10|00:04:00]"));
    // The last mark is filled, so no cursor is left.
    EXPECT_FALSE(state.activeCursor());
}

TEST_F(TaggingButtonTest, PressWhileNotTaggingRecordsNothing)
{
    const QString before = state.rawText();
    at(kSecond);
    QTest::mousePress(&button, Qt::LeftButton, {}, middle());
    // Tagging starts while the button is held: the release still records nothing.
    state.startTagging();
    QTest::mouseRelease(&button, Qt::LeftButton, {}, middle());
    EXPECT_EQ(state.rawText(), before);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, 0, false}));
}

TEST_F(TaggingButtonTest, DraggingOffEndsThePressOnce)
{
    state.startTagging();
    at(kSecond);
    QTest::mousePress(&button, Qt::LeftButton, {}, middle());
    at(2 * kSecond);
    QTest::mouseMove(&button, QPoint(middle().x(), button.height() + 40));
    // Cancelled like a release: the cursor moved on.
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 2, 0, false}));
    // Back on the button and released: no second press, nothing more recorded.
    QTest::mouseMove(&button, middle());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, middle());
    // The 2 s of the cancelled press appear nowhere in the text.
    EXPECT_EQ(state.rawText(), QStringLiteral("[1|00:01:00]あ[1]い[10]"));
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 2, 0, false}));
}

TEST_F(TaggingButtonTest, LooksDifferentWhileTagging)
{
    // When the environment variable is set, it names the folder in which the pictures are kept.
    // The folder must exist, since QImage::save() does not create it.
    auto grab = [&](const char *name) {
        const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (qEnvironmentVariableIsSet("CORVANE_KEEP_PICTURES"))
            image.save(qEnvironmentVariable("CORVANE_KEEP_PICTURES") + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
        return image;
    };
    EXPECT_EQ(button.height(), TaggingButton::barHeight + 2 * TaggingButton::shadowMargin);
    const QImage idle = grab("tagging_button_idle");
    state.startTagging();
    const QImage tagging = grab("tagging_button_tagging");
    // A point inside the bar, past the shadow margin and away from the label in the middle.
    const QPoint corner(TaggingButton::shadowMargin + 20, TaggingButton::shadowMargin + 10);
    const QRgb idlePixel = idle.pixel(corner);
    const QRgb taggingPixel = tagging.pixel(corner);
    // Dark grey while idle, the primary colour (a light violet) while tagging.
    EXPECT_LT(qGray(idlePixel), 80);
    // Red and blue lying close together mean grey rather than a tint.
    EXPECT_NEAR(qRed(idlePixel), qBlue(idlePixel), 16);
    EXPECT_GT(qBlue(taggingPixel), 150);
    EXPECT_GT(qBlue(taggingPixel), qGreen(taggingPixel));
    // The white label in the middle.
    int white = 0;
    for (int x = 0; x < tagging.width(); ++x)
        white += qGray(idle.pixel(x, tagging.height() / 2)) > 230;
    EXPECT_GT(white, 5);
}

} // namespace
