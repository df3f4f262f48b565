/*
 * Checks the karaoke grid in two ways: by reading pixels from a picture of its viewport, and by
 * sending mouse and touch events to the places the grid reports for its cells and markers. The
 * fixture joins a grid to a lyrics state, a player and colour presets; a test loads text into the
 * lyrics, moves the player, and then looks at the picture, the selection, the cursor or the
 * playing position. One generated tone serves the whole suite, and a test has to open it before it
 * seeks. The press tests build a player and grid of their own for each case.
 */
#include "views/karaoke_grid.h"

#include "l10n/app_localizations.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Player positions are in microseconds, so the tag [00:01:00] is reached at 1 * second and 2500 *
// 1000 means 2.5 s.
constexpr qint64 second = 1000000;

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Looks for the bluish colour of sung text. A pixel of red 170 and blue 255 passes with a
// difference of 85; pure white has a difference of 0 and fails.
bool isPrimaryish(QRgb p)
{
    return qBlue(p) > 150 && qBlue(p) - qRed(p) > 25;
}

// Unsung text: bright and nearly grey. Differences of 12 to 25 between blue and red count as
// neither colour, which keeps blended pixels out of both counts.
bool isWhiteish(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150 && std::abs(qBlue(p) - qRed(p)) < 12;
}

// The area is clipped to the picture first, so a cell partly outside reads no invalid pixels and
// one fully outside gives 0. The test is a plain function pointer: a lambda passed here cannot
// capture anything.
int countPixels(const QImage &image, const QRect &area, bool (*test)(QRgb))
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// Records the rectangles the viewport repaints.
class PaintSpy : public QObject {
public:
    // Grows with each paint event while the filter is installed, in the coordinates of the watched
    // widget.
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted |= static_cast<QPaintEvent *>(event)->region();
        // False lets the event go on, so the viewport still paints as usual.
        return false;
    }
};

class KaraokeGridTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the first fixture object exists, because the player is a member of the
        // fixture and is built with it.
        qputenv("CORVANE_AUDIO_OUTPUT", "null");
        Theme::registerBuiltInFont();
        folders = new TempFolders;
        // Eight seconds leave room for the furthest seek in these tests, 7 s. The path stays empty
        // if ffmpeg failed, which openTone() reports.
        tone = media_fixtures::makeTone(folders->root(), QStringLiteral("tone.wav"), 8);
    }
    static void TearDownTestSuite()
    {
        // Takes the tone file with it, as that was made inside these folders.
        delete folders;
        folders = nullptr;
    }

    void SetUp() override
    {
        // Some tests switch to Chinese; this brings the next one back to Japanese.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        grid = std::make_unique<KaraokeGrid>(&lyrics, &player, &presets);
        // An opaque background, so pixels read as they look on the card.
        grid->setAutoFillBackground(true);
        QPalette palette = grid->palette();
        palette.setColor(QPalette::Window, Theme::background());
        grid->setPalette(palette);
        grid->resize(600, 400);
        grid->show();
    }

    void openTone()
    {
        ASSERT_FALSE(tone.isEmpty());
        task_wait::wait(player.openMedia(tone));
        // Waits for the length as well, since it may be reported after the opening itself has
        // finished.
        ASSERT_TRUE(task_wait::until([&] { return player.duration() > 0; }));
    }

    QImage viewportPicture() const
    {
        // Cut down to the viewport so that pixel positions match the rectangles from cellRect()
        // and rowRect(). The fixed format lets pictures be compared with each other and pixels
        // with plain colours.
        QImage image = grid->grab().toImage().copy(grid->viewport()->geometry()).convertToFormat(QImage::Format_RGB32);
        // With GRID_DEBUG set, the pictures are kept for a look by eye, numbered across the whole
        // run.
        if (qEnvironmentVariableIsSet("GRID_DEBUG"))
            image.save(QStringLiteral("/tmp/grid-%1.png").arg(debugCount++));
        return image;
    }

    // Without a rectangle the point lies outside the viewport.
    QPoint centreOf(const std::optional<QRectF> &rect) const { return rect ? rect->center().toPoint() : QPoint(-1, -1); }

    static inline TempFolders *folders = nullptr;
    static inline QString tone;
    static inline int debugCount = 0;
    MediaPlayerService player;
    LyricsStateService lyrics;
    ColorPresetLibraryService presets;
    // Declared last so that it is destroyed first, before the services whose addresses it was
    // given.
    std::unique_ptr<KaraokeGrid> grid;
};

TEST_F(KaraokeGridTest, ThreeSlotRubyWipedOverItsLeftHalf)
{
    openTone();
    lyrics.loadLrcText(q("{明日|[3|00:01:00]あ[00:02:00]し[00:03:00]た}[10|00:04:00]"));
    // The ruby's three slots start at 1, 2 and 3 s and the last ends at 4 s. At 2.5 s one slot is
    // done and the second is half done: 1.5 of 3, so the wipe stands at the middle of the base
    // text.
    task_wait::wait(player.seek(2500 * 1000));
    grid->setCurrentActiveLine(0);
    const std::optional<QRectF> cell = grid->cellRect(0, 0, 0);
    ASSERT_TRUE(cell);
    const QImage picture = viewportPicture();
    // Only the strip of the base characters is measured; the ruby line above it is left out.
    const int top = int(cell->top() + KaraokeGrid::rubyLineHeight);
    const int bottom = int(cell->top() + KaraokeGrid::rubyLineHeight + KaraokeGrid::charLineHeight);
    const int middle = int(cell->center().x());
    // Two pixels on either side of the middle are skipped, where the wipe's edge may blend both
    // colours.
    const QRect leftHalf(QPoint(int(cell->left()), top), QPoint(middle - 2, bottom));
    const QRect rightHalf(QPoint(middle + 2, top), QPoint(int(cell->right()), bottom));
    EXPECT_GT(countPixels(picture, leftHalf, isPrimaryish), 30);
    EXPECT_EQ(countPixels(picture, leftHalf, isWhiteish), 0);
    EXPECT_EQ(countPixels(picture, rightHalf, isPrimaryish), 0);
    EXPECT_GT(countPixels(picture, rightHalf, isWhiteish), 30);
}

// Rows away from the playing line keep the colours of their build, and the
// player's notifications repaint only the near rows.
TEST_F(KaraokeGridTest, SeekRepaintsOnlyNearRows)
{
    openTone();
    const QString line = q("[00:01:00]あいう[10|00:02:00]\n");
    lyrics.loadLrcText(line + line + line + line + line);
    grid->setCurrentActiveLine(1);
    // Each line is sung from 1 s to 2 s. At 0.5 s nothing is sung yet, and at 3 s a row that
    // follows the player is sung to its end.
    task_wait::wait(player.seek(second / 2));
    QImage before = viewportPicture();
    PaintSpy spy;
    // Installed after the first picture and removed before the second: grabbing the grid paints it
    // too and would be recorded as a repaint.
    grid->viewport()->installEventFilter(&spy);
    task_wait::wait(player.seek(3 * second));
    ASSERT_TRUE(task_wait::until([&] { return !spy.painted.isEmpty(); }));
    grid->viewport()->removeEventFilter(&spy);
    EXPECT_TRUE(QRegion(grid->nearRowsRect()).contains(spy.painted.boundingRect())) << spy.painted.boundingRect().y();
    const QImage after = viewportPicture();
    for (int row = 0; row < 5; ++row) {
        const QRect area = grid->rowRect(row)->toAlignedRect();
        const int sungBefore = countPixels(before, area, isPrimaryish);
        const int sungAfter = countPixels(after, area, isPrimaryish);
        // Row 1 is the active line, so rows 0 to 2 are near and must gain sung pixels. Rows 3 and
        // 4 must stay the same to the pixel, although their time has passed as well.
        if (row <= 2) {
            EXPECT_GT(sungAfter, sungBefore + 50) << "row " << row;
        } else {
            EXPECT_EQ(before.copy(area), after.copy(area)) << "row " << row;
        }
    }
}

TEST_F(KaraokeGridTest, HintInBothLanguagesWithoutScrollBars)
{
    // Nothing has been loaded yet, which is the state that shows the hint.
    EXPECT_TRUE(grid->isShowingHint());
    EXPECT_EQ(KaraokeGrid::hintText(), q("歌詞ファイルを開くか、テキスト編集モードで歌詞を入力してください。"));
    const QImage japanese = viewportPicture();
    // The grid is kept, so the second picture shows whether it takes up the new language when it
    // paints again.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    EXPECT_EQ(KaraokeGrid::hintText(), q("请打开歌词文件，或在文本编辑模式中输入歌词。"));
    const QImage chinese = viewportPicture();
    for (const QImage &picture : {japanese, chinese}) {
        // For a picture 400 high the band covers rows 190 to 209 and must hold text; rows 0 to 179
        // must hold none. That proves the hint is centred vertically.
        const QRect centreBand(0, picture.height() / 2 - 10, picture.width(), 20);
        EXPECT_GT(countPixels(picture, centreBand, [](QRgb p) { return qRed(p) > 60; }), 50);
        EXPECT_EQ(countPixels(picture, QRect(0, 0, picture.width(), picture.height() / 2 - 20), [](QRgb p) { return qRed(p) > 60; }), 0);
    }
    EXPECT_NE(japanese, chinese);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(grid->rowRect(0));
}

TEST_F(KaraokeGridTest, BlankLineBarAndTagOnlyGap)
{
    // Gives four rows: a character, a line of blanks only, a line with a tag but no character, and
    // another character. Each should start where the one before it ends.
    lyrics.loadLrcText(q("あ\n \t\n[00:01:00]\nい"));
    ASSERT_FALSE(grid->isShowingHint());
    const QRectF first = *grid->rowRect(0);
    const QRectF blank = *grid->rowRect(1);
    const QRectF tagsOnly = *grid->rowRect(2);
    EXPECT_EQ(first.height(), KaraokeGrid::cellHeight);
    EXPECT_EQ(blank, QRectF(0, first.bottom(), 32, 4));
    EXPECT_EQ(tagsOnly.top(), blank.bottom());
    EXPECT_EQ(tagsOnly.height(), 8);
    EXPECT_EQ(grid->rowRect(3)->top(), tagsOnly.bottom());
    const QImage picture = viewportPicture();
    const QRgb background = Theme::background().rgb();
    // Rounded up, as a row may start between two pixels.
    const int top = int(std::ceil(blank.top()));
    // The bar: white at 20 % over the background, corners rounded.
    const QRgb barMiddle = picture.pixel(16, top + 2);
    // A background red of 30 would give 30 + 225 * 0.2 = 75, with 3 allowed for rounding.
    EXPECT_NEAR(qRed(barMiddle), qRed(background) + (255 - qRed(background)) * 0.2, 3);
    // The bar is 32 wide, so x = 34 is already past its end; the corner at x = 0 differs because
    // it is rounded off.
    EXPECT_EQ(picture.pixel(34, top + 2), background);
    EXPECT_NE(picture.pixel(0, top), barMiddle);
    // The gap takes up height but draws nothing. Its first pixel row is skipped.
    for (int y = int(std::ceil(tagsOnly.top())) + 1; y < int(tagsOnly.bottom()); ++y) {
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(picture.pixel(x, y), background) << x << "," << y;
    }
}

// Characters the built-in font lacks fall back to another face and still fit.
TEST_F(KaraokeGridTest, FallbackCharactersFitTheirCells)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // Replaces the fixture's grid with one built under the Chinese localization, so the opaque
    // background from SetUp() has to be set again before pixels are read.
    grid = std::make_unique<KaraokeGrid>(&lyrics, &player, &presets);
    grid->resize(600, 200);
    grid->setAutoFillBackground(true);
    QPalette palette = grid->palette();
    palette.setColor(QPalette::Window, Theme::background());
    grid->setPalette(palette);
    grid->show();
    lyrics.loadLrcText(q("这们"));
    const QImage picture = viewportPicture();
    const QRectF first = *grid->cellRect(0, 0, 0);
    // Hides the time constant of the same name for the rest of this test.
    const QRectF second = *grid->cellRect(0, 0, 1);
    EXPECT_EQ(second.left(), first.right());
    // The ink of the row lies within its cells, and each cell has its own.
    QRect ink;
    // Collects the smallest rectangle around all bright pixels, to compare it with the two cells.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qRed(picture.pixel(x, y)) > 100)
                ink |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), int(first.left()));
    EXPECT_LE(ink.right(), int(std::ceil(second.right())));
    EXPECT_GT(countPixels(picture, first.toAlignedRect(), [](QRgb p) { return qRed(p) > 100; }), 40);
    EXPECT_GT(countPixels(picture, second.toAlignedRect(), [](QRgb p) { return qRed(p) > 100; }), 40);
    // Wider than one cell: the characters are not drawn on top of each other.
    EXPECT_GT(ink.width(), int(first.width()));
}

// Presses at the positions the grid reports.
TEST_F(KaraokeGridTest, Presses)
{
    const QString text = q("[00:01:00]あい{明日|[3|00:02:00]あ[]し[]た}[1]う\n[00:03:00]か");
    enum class Action { click, doubleClick, longPress, pressAndMove };
    struct Target {
        // A marker of -1 means the press goes to the cell itself; from 0 up it picks one of the
        // cell's markers.
        int line, node, offset, marker;
    };
    struct Case {
        const char *name;
        Action action;
        Target target;
        bool playing;
        bool tagging;
        // Line, node, character offset, and the index of the tag node in front of the cell, or -1
        // without one. う is therefore {0, 4, 0, 3}, while い, which has no tag of its own, is {0,
        // 1, 1, -1}.
        QList<int> selection;
        std::optional<TaggingSlot> cursor;
        // Where the player ends up; none: where it was.
        std::optional<qint64> seekedTo;
    };
    // A cell without its own tag gets its start from its neighbours: あ and い share the time from 1
    // s to 2 s, so い starts at 1.5 s, the target of the split-cell case. う follows an untimed tag
    // and has no start, so pressing it must not move the player.
    const Case cases[] = {
        {"cell", Action::click, {0, 1, 1, -1}, false, false, {0, 1, 1, -1}, std::nullopt, std::nullopt},
        {"taggedCell", Action::click, {0, 1, 0, -1}, false, false, {0, 1, 0, 0}, std::nullopt, std::nullopt},
        {"rubySecondMarker", Action::click, {0, 2, 0, 1}, false, false, {0, 2, 0, -1}, TaggingSlot{0, 2, 1}, std::nullopt},
        {"rubyThirdMarkerWhileTagging", Action::click, {0, 2, 0, 2}, false, true, {0, 2, 0, -1}, TaggingSlot{0, 2, 2}, std::nullopt},
        {"plainMarker", Action::click, {0, 4, 0, 0}, false, false, {0, 4, 0, 3}, TaggingSlot{0, 3, 0}, std::nullopt},
        {"doubleClickPaused", Action::doubleClick, {0, 1, 0, -1}, false, false, {0, 1, 0, 0}, std::nullopt, 1 * second},
        {"doubleClickPlaying", Action::doubleClick, {0, 2, 0, -1}, true, false, {0, 2, 0, -1}, std::nullopt, 2 * second},
        {"doubleClickSplitCell", Action::doubleClick, {0, 1, 1, -1}, false, false, {0, 1, 1, -1}, std::nullopt, 1500 * 1000},
        {"longPressPaused", Action::longPress, {1, 1, 0, -1}, false, false, {1, 1, 0, 0}, std::nullopt, 3 * second},
        {"longPressPlaying", Action::longPress, {0, 1, 0, -1}, true, false, {0, 1, 0, 0}, std::nullopt, 1 * second},
        {"doubleClickUntimed", Action::doubleClick, {0, 4, 0, -1}, false, false, {0, 4, 0, 3}, std::nullopt, std::nullopt},
        {"longPressUntimed", Action::longPress, {0, 4, 0, -1}, false, false, {0, 4, 0, 3}, std::nullopt, std::nullopt},
        {"longPressMovedAway", Action::pressAndMove, {0, 1, 0, -1}, false, false, {0, 1, 0, 0}, std::nullopt, std::nullopt},
    };
    // Later than the last tag, 3 s, so that a seek to a cell cannot be mistaken for staying in
    // place.
    const qint64 startPosition = 5 * second;
    const int holdMs = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lyrics.loadLrcText(text);
        if (c.tagging)
            lyrics.startTagging();
        // A player of its own for each case: after a pause that follows
        // playing, the null output reports positions a little behind.
        MediaPlayerService player;
        task_wait::wait(player.openMedia(tone));
        KaraokeGrid caseGrid(&lyrics, &player, &presets);
        caseGrid.resize(600, 400);
        caseGrid.show();
        // Hides the fixture's grid, so the rest of the loop body works on this case's own.
        KaraokeGrid *grid = &caseGrid;
        task_wait::wait(player.seek(startPosition));
        ASSERT_TRUE(task_wait::until([&] { return std::abs(player.position() - startPosition) < 1000; }));
        if (c.playing)
            task_wait::wait(player.play());
        ASSERT_TRUE(task_wait::until([&] { return player.isPlaying() == c.playing; }));
        // Taken just before the press; the cases without a seek compare with it at the end.
        const qint64 before = player.position();
        const std::optional<QRectF> rect = c.target.marker >= 0
                                               ? grid->markerRect(c.target.line, c.target.node, c.target.offset, c.target.marker)
                                               : grid->cellRect(c.target.line, c.target.node, c.target.offset);
        ASSERT_TRUE(rect);
        const QPoint at = centreOf(rect);
        QWidget *viewport = grid->viewport();
        switch (c.action) {
        case Action::click:
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            break;
        case Action::doubleClick:
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            break;
        case Action::longPress:
            QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            // Held 300 ms longer than the platform's interval, so the long press is due before the
            // button comes up.
            task_wait::pump(holdMs + 300);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            break;
        case Action::pressAndMove:
            QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            // Four pixels beyond the drag distance turns the press into a drag. The button is then
            // held just as long as in a long press, to show that no seek follows.
            QTest::mouseMove(viewport, at + QPoint(QApplication::startDragDistance() + 4, 0));
            task_wait::pump(holdMs + 300);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            break;
        }
        ASSERT_TRUE(lyrics.selectionPath());
        EXPECT_EQ(*lyrics.selectionPath(), c.selection);
        // While tagging, a cursor may stand without the case naming one, so its absence is checked
        // only outside tagging.
        if (c.cursor) {
            ASSERT_TRUE(lyrics.activeCursor());
            EXPECT_EQ(*lyrics.activeCursor(), *c.cursor);
        } else if (!c.tagging) {
            EXPECT_FALSE(lyrics.activeCursor());
        }
        // Compared in whole milliseconds: 1500000 becomes 1500. A paused player must match
        // exactly, a playing one may have moved on by up to 250 ms.
        if (c.seekedTo && c.action == Action::doubleClick) {
            // Sought at once, without waiting for the player.
            // While playing, the clock runs on from the target at once.
            EXPECT_NEAR(double(player.position() / 1000), double(*c.seekedTo / 1000), c.playing ? 250.0 : 0.0)
                << player.position() << " from " << before;
            task_wait::pump(100);
            EXPECT_EQ(player.isPlaying(), c.playing);
        } else if (c.seekedTo) {
            const qint64 target = *c.seekedTo;
            // The player reports whole samples: a few microseconds off the target.
            const qint64 reach = c.playing ? second / 2 : 1000;
            EXPECT_TRUE(task_wait::until([&] { return player.position() > target - 1000 && player.position() < target + reach; }))
                << player.position() << " from " << before;
            task_wait::pump(100);
            EXPECT_EQ(player.isPlaying(), c.playing);
        } else {
            // Gives an unwanted seek time to show. The paused cases stay within 0.5 s of 5 s,
            // while the nearest tag is 2 s away.
            task_wait::pump(100);
            EXPECT_NEAR(double(player.position()), double(before), c.playing ? 2.0 * second : 0.5 * second);
        }
    }
}

// A rebuild of the rows during the hold (the playing line moving on, an
// edit) keeps the long press while its cell is still there; the seek goes to
// that cell's start as it stands then.
TEST_F(KaraokeGridTest, LongPressOutlivesARebuildOfItsRow)
{
    const QString text = q("[00:01:00]あ\n[00:03:00]か");
    struct Case {
        const char *name;
        std::function<void(KaraokeGrid &)> rebuild;
        std::optional<qint64> seekedTo;
    };
    // The press is on か, timed at 3 s. It must end at 3 s when only the active line changes and at
    // 4 s when the cell is retimed; when the cell or its time is gone, the player stays at 6 s.
    const Case cases[] = {
        {"playingLineMoves", [](KaraokeGrid &grid) { grid.setCurrentActiveLine(0); }, 3 * second},
        {"cellRetimed", [&](KaraokeGrid &) { lyrics.updateFromRawText(q("[00:01:00]あ\n[00:04:00]か")); }, 4 * second},
        {"cellGone", [&](KaraokeGrid &) { lyrics.updateFromRawText(q("[00:01:00]あ")); }, std::nullopt},
        {"cellUntimed", [&](KaraokeGrid &) { lyrics.updateFromRawText(q("[00:01:00]あ\nか")); }, std::nullopt},
    };
    const int holdMs = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lyrics.loadLrcText(text);
        MediaPlayerService player;
        task_wait::wait(player.openMedia(tone));
        KaraokeGrid caseGrid(&lyrics, &player, &presets);
        caseGrid.resize(600, 400);
        caseGrid.show();
        const qint64 start = 6 * second;
        task_wait::wait(player.seek(start));
        ASSERT_TRUE(task_wait::until([&] { return std::abs(player.position() - start) < 1000; }));
        QSignalSpy rebuilt(&caseGrid, &KaraokeGrid::rowsRebuilt);
        const QPoint at = centreOf(caseGrid.cellRect(1, 1, 0));
        QTest::mousePress(caseGrid.viewport(), Qt::LeftButton, {}, at);
        // Counted after the press, since selecting a cell may itself rebuild rows. The check below
        // then proves that the case's own change rebuilt them, at once and with the button still
        // down.
        const int afterPress = int(rebuilt.count());
        c.rebuild(caseGrid);
        ASSERT_GT(rebuilt.count(), afterPress);
        task_wait::pump(holdMs + 300);
        QTest::mouseRelease(caseGrid.viewport(), Qt::LeftButton, {}, at);
        if (c.seekedTo) {
            const qint64 target = *c.seekedTo;
            EXPECT_TRUE(task_wait::until([&] { return player.position() > target - 1000 && player.position() < target + 1000; }))
                << player.position();
        } else {
            task_wait::pump(100);
            EXPECT_NEAR(double(player.position()), double(start), 1000.0);
        }
        // A long press on a paused player seeks but does not start it.
        EXPECT_FALSE(player.isPlaying());
    }
}

} // namespace

namespace {

// Touch reaches the grid itself: one finger selects, double-taps and drags.
TEST_F(KaraokeGridTest, OneFingerTouchSelectsPlaysAndScrolls)
{
    openTone();
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("[00:0%1:00]あいう\n").arg(1 + i % 5);
    lyrics.loadLrcText(text);
    // Away from all of the tags, so the double tap has to move the player.
    task_wait::wait(player.seek(7 * second));
    static QPointingDevice *touch = QTest::createTouchDevice();
    QWidget *viewport = grid->viewport();
    const QPoint cell = centreOf(grid->cellRect(2, 1, 1));
    // Each statement sends one event, when its temporary sequence object is destroyed at the
    // semicolon.
    QTest::touchEvent(viewport, touch).press(0, cell, viewport);
    QTest::touchEvent(viewport, touch).release(0, cell, viewport);
    // The middle character has no tag in front of it, hence the -1.
    EXPECT_EQ(lyrics.selectionPath(), (QList<int>{2, 1, 1, -1}));

    // A double tap on a timed cell plays from its start (paused stays paused).
    const QPoint timed = centreOf(grid->cellRect(3, 1, 0));
    // No pause between the taps, so they fall within the double-click interval.
    for (int tap = 0; tap < 2; ++tap) {
        QTest::touchEvent(viewport, touch).press(0, timed, viewport);
        QTest::touchEvent(viewport, touch).release(0, timed, viewport);
    }
    EXPECT_EQ(lyrics.selectionPath(), (QList<int>{3, 1, 0, 0}));
    EXPECT_TRUE(task_wait::until([&] { return std::abs(player.position() - 4 * second) < 1000; })) << player.position();
    EXPECT_FALSE(player.isPlaying());

    // A drag scrolls the rows with the finger and selects nothing more.
    task_wait::pump(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    // The wait above keeps this touch from joining the taps as another double tap. The finger
    // moves up from y = 300 to 200 in two steps, and the rows must follow it one for one, from 0
    // to 100, with nothing lost to a drag threshold.
    const QPoint from(100, 300), to(100, 200);
    QTest::touchEvent(viewport, touch).press(0, from, viewport);
    QTest::touchEvent(viewport, touch).move(0, QPoint(100, 250), viewport);
    QTest::touchEvent(viewport, touch).move(0, to, viewport);
    QTest::touchEvent(viewport, touch).release(0, to, viewport);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 100);
}

} // namespace
