/*
 * Tests the lyrics editor inside a complete main screen with a generated tone loaded. The editor
 * shows the same lyrics either as a grid or as a text field, and both work on one
 * LyricsStateService, so the tests change one side and check the other. They switch modes, type,
 * tag, zoom and leave the page with real input events, then compare text, selection, scroll
 * offsets and zoom. Counting the service's changed signal shows whether an action notified once,
 * twice or not at all. Scrolling, focus and repainting can lag behind the action, so those checks
 * poll or let the event loop run first.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/karaoke_grid.h"
#include "views/lrc_text_field.h"
#include "views/lyrics_editor.h"
#include "views/tagging_button.h"
#include "widgets/file_dialogs.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

// The player counts in microseconds; a time in milliseconds is multiplied by this, so 3010 becomes
// 3010000.
constexpr qint64 ms = 1000;

// Line i starts at 1 s + i × 100 ms.
QString timedLines(int count, const QString &tail = QStringLiteral("あいう"))
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QLatin1Char('[') + LyricTimeTag::formatDuration((1000 + i * 100) * ms) + QLatin1Char(']') + tail);
    // There is no line break after the last line, so the lyrics have exactly count lines.
    return lines.join(QLatin1Char('\n'));
}

// The tone is made once for the suite, while each test gets a fresh main screen with that tone
// already open.
class LyricsEditorScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before any main screen, and so any player, is created.
        qputenv("CORVANE_AUDIO_OUTPUT", "null");
        folders = new TempFolders;
        tone = media_fixtures::makeTone(folders->root(), QStringLiteral("tone.wav"), 8);
    }
    static void TearDownTestSuite()
    {
        delete folders;
        folders = nullptr;
    }

    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        screen = std::make_unique<MainScreen>(dialogs);
        screen->resize(1000, 700);
        screen->show();
        // A widget has keyboard focus only in the active window, and some tests check hasFocus()
        // or type into the field.
        QApplication::setActiveWindow(screen.get());
        // The tone is made in SetUpTestSuite; a failure there is reported here, in each test that
        // needs it.
        ASSERT_FALSE(tone.isEmpty());
        // Queued first, since opening media asks the scripted dialog for a path.
        dialogs->queueAnswer(tone);
        task_wait::wait(MainScreenTestAccess::openMedia(*screen));
        ASSERT_TRUE(task_wait::until([&] { return !screen->isLoadingMedia(); }));
    }

    // These accessors ask the screen each time because leaving the page destroys the editor. While
    // another page is shown editor() is null, and field() must not be called.
    LyricsEditor *editor() const { return screen->lyricsEditor(); }
    KaraokeGrid *grid() const { return screen->karaokeGrid(); }
    LrcTextField *field() const { return editor()->textField(); }
    LyricsStateService *lyrics() const { return screen->lyricsState(); }
    MediaPlayerService *player() const { return screen->mediaPlayer(); }
    void toggleMode() const { QTest::mouseClick(screen->textModeButton(), Qt::LeftButton); }

    // The row's top stands at that share of the view, once the scroll has run.
    bool rowAt(int line, double alignment) const
    {
        // Polls, because the grid scrolls with an animation. A line without a rectangle counts as
        // not there yet. In a view 600 px high an alignment of 0.3 means a top of 180 px, give or
        // take 1.
        return task_wait::until([&] {
            const std::optional<QRectF> row = grid()->rowRect(line);
            return row && std::abs(row->top() - alignment * grid()->viewport()->height()) <= 1.0;
        });
    }

    // Takes milliseconds and returns when the seek has completed.
    void seek(qint64 positionMs) const { task_wait::wait(player()->seek(positionMs * ms)); }

    // Static because SetUpTestSuite fills them before any fixture object exists; all tests share
    // the one tone file.
    static inline TempFolders *folders = nullptr;
    static inline QString tone;
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    std::unique_ptr<MainScreen> screen;
};

TEST_F(LyricsEditorScreen, ToTextModeCaretAtTheSelectedRuby)
{
    lyrics()->loadLrcText(QStringLiteral("a\nb\nc\nx{漢|か}"));
    lyrics()->setSelection(3, 1);
    toggleMode();
    ASSERT_TRUE(editor()->isTextMode());
    ASSERT_TRUE(field()->isVisible());
    // Three lines of one character and a break take positions 0 to 5 and "x" takes 6, so the
    // ruby's opening brace is at 7. Caret and focus arrive after the switch, so both are waited
    // for.
    EXPECT_TRUE(task_wait::until([&] { return field()->textCursor().position() == 7 && field()->hasFocus(); }));
    EXPECT_FALSE(field()->textCursor().hasSelection());
    EXPECT_FALSE(grid()->isVisible());
}

TEST_F(LyricsEditorScreen, ToGridModeSelectsTheLineOfTheCaretAndScrollsTo30Percent)
{
    lyrics()->loadLrcText(timedLines(40));
    toggleMode();
    ASSERT_TRUE(editor()->isTextMode());
    // The caret on the "\n" that ends line 20.
    QTextCursor cursor(field()->document()->findBlockByNumber(20));
    cursor.movePosition(QTextCursor::EndOfBlock);
    field()->setTextCursor(cursor);
    toggleMode();
    ASSERT_FALSE(editor()->isTextMode());
    // In a timed line node 0 is the time tag and node 1 the text. The caret is at the very end of
    // the text, yet the selection goes to the node's first unit, 0.
    EXPECT_TRUE(task_wait::until([&] { return lyrics()->selectionPath() == QList<int>{20, 1, 0, -1}; }));
    EXPECT_TRUE(rowAt(20, 0.3));
}

// The selection kept from before counts as a caret: it selects on the way back.
TEST_F(LyricsEditorScreen, ToGridModeFromTheKeptSelection)
{
    lyrics()->loadLrcText(QStringLiteral("[00:01:00]あ\nい"));
    // Going to another page and back replaces the editor, so the new one starts without a caret
    // placed by this test.
    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 1));
    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 0));
    ASSERT_NE(editor(), nullptr);
    // With no selection now, the one found at the end can only come from the two switches.
    EXPECT_FALSE(lyrics()->selectionPath());
    toggleMode();
    toggleMode();
    EXPECT_TRUE(task_wait::until([&] { return lyrics()->selectionPath() == QList<int>{0, 0, 0, -1}; }));
}

TEST_F(LyricsEditorScreen, ToGridModeAfterATaggingPressChangesNoSelection)
{
    lyrics()->loadLrcText(timedLines(10));
    lyrics()->setSelection(2, 1);
    toggleMode();
    lyrics()->setActiveCursorByTap(5, 0, 0);
    // Attached after loading, selecting and placing the cursor, so that none of those count.
    QSignalSpy changes(lyrics(), &LyricsStateService::changed);
    seek(3010);
    // Colouring the text (which the highlighter does late) is no edit.
    task_wait::pump(100);
    EXPECT_EQ(changes.count(), 0);
    TaggingButton *button = screen->taggingButton();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // One change, the press's own: the replaced text goes nowhere.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(field()->toPlainText().contains(QStringLiteral("[00:02:78]あいう"))) << field()->toPlainText().toStdString();
    EXPECT_EQ(field()->toPlainText(), lyrics()->rawText());
    // Replacing the text drops the caret. Without one, the switch back has no line to select,
    // which is why the selection below has to stay.
    EXPECT_FALSE(field()->hasCaret());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // Taken after the release, so that only the switch lies between this value and the comparison.
    const std::optional<QList<int>> selection = lyrics()->selectionPath();
    toggleMode();
    task_wait::pump(100);
    EXPECT_EQ(lyrics()->selectionPath(), selection);
}

TEST_F(LyricsEditorScreen, KeystrokesUpdateOnceAndTaggingKeepsTheScroll)
{
    lyrics()->loadLrcText(timedLines(80));
    toggleMode();
    field()->setFocus();
    QTextCursor cursor(field()->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    field()->setTextCursor(cursor);
    QSignalSpy changes(lyrics(), &LyricsStateService::changed);
    // The hidden grid does not follow each keystroke.
    QSignalSpy gridBuilds(grid(), &KaraokeGrid::rowsRebuilt);
    // Each key has to give exactly one notification and be in the lyrics at once, not only after
    // some delay or on leaving the field.
    for (const QString &key : {QStringLiteral("k"), QStringLiteral("a")}) {
        const int before = int(changes.count());
        QTest::keyClicks(field(), key);
        EXPECT_EQ(changes.count(), before + 1);
        EXPECT_EQ(lyrics()->rawText(), field()->toPlainText());
    }
    EXPECT_TRUE(lyrics()->rawText().contains(QStringLiteral("あいうka\n")));
    EXPECT_EQ(gridBuilds.count(), 0);
    EXPECT_TRUE(field()->hasCaret());

    // Tagging replaces the field's text, which could reset the scroll bar; a value other than 0
    // makes that visible.
    field()->verticalScrollBar()->setValue(30);
    lyrics()->setActiveCursorByTap(40, 0, 0);
    seek(2000);
    const int before = int(changes.count());
    TaggingButton *button = screen->taggingButton();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // One change for the press and one for the release.
    EXPECT_EQ(changes.count(), before + 2);
    EXPECT_EQ(field()->toPlainText(), lyrics()->rawText());
    EXPECT_EQ(field()->verticalScrollBar()->value(), 30);
    // A fresh history: undo cannot take back the press.
    EXPECT_FALSE(field()->document()->isUndoAvailable());
}

TEST_F(LyricsEditorScreen, FollowsThePlayingLineOrTheCursor)
{
    lyrics()->loadLrcText(timedLines(60));
    seek(500);
    task_wait::pump(50);
    // At 0.5 s the first line, which starts at 1 s, has not begun, so no line is active.
    EXPECT_EQ(editor()->currentActiveLine(), -1);
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 0);

    // Cursor off: a new line goes to 10 % from the top.
    seek(1000 + 20 * 100 + 50);
    EXPECT_EQ(editor()->currentActiveLine(), 20);
    EXPECT_EQ(grid()->currentActiveLine(), 20);
    EXPECT_TRUE(rowAt(20, 0.1));
    // Before every start again: the playing line stays.
    seek(500);
    task_wait::pump(50);
    EXPECT_EQ(editor()->currentActiveLine(), 20);

    // Cursor on: its line goes to 30 %, and the view stays with it.
    lyrics()->setActiveCursorByTap(35, 0, 0);
    EXPECT_TRUE(rowAt(35, 0.3));
    seek(1000 + 45 * 100 + 50);
    EXPECT_EQ(editor()->currentActiveLine(), 45);
    task_wait::pump(300);
    EXPECT_TRUE(rowAt(35, 0.3));
}

// Characters the toolkit's plain text would change (U+00A0 to a space,
// U+2028 and U+2029 to line breaks) and a lone "\r": into text mode and back,
// and back to the timing page in text mode, the lyrics stay as they were and
// nothing is notified.
TEST_F(LyricsEditorScreen, ModeSwitchesKeepTheLyricsAsTheyAre)
{
    for (const char16_t c : {u'\u00A0', u'\u2028', u'\u2029', u'\r'}) {
        SCOPED_TRACE(int(c));
        // The character goes into plain text as well as into a ruby's base, two places where a
        // conversion could alter the lyrics.
        const QString text = QStringLiteral("[00:01:00]あ") + QChar(c) + QStringLiteral("い\n[00:02:00]{あ") + QChar(c)
                             + QStringLiteral("い|かな}う");
        // Each round ends in text mode, so the next returns to the grid before it loads its text.
        if (editor()->isTextMode())
            toggleMode();
        task_wait::pump(50);
        lyrics()->loadLrcText(text);
        // What the service holds after loading is the reference, not the string passed in, so
        // anything loading itself does is left out of the comparison.
        const QString raw = lyrics()->rawText();
        const size_t lines = lyrics()->document()->lines.size();
        QSignalSpy changes(lyrics(), &LyricsStateService::changed);
        // Three switches, to text, to the grid and to text again, cover both directions and end in
        // text mode.
        for (int i = 0; i < 3; ++i) {
            toggleMode();
            task_wait::pump(50);
        }
        ASSERT_TRUE(editor()->isTextMode());
        // Read with text() and not toPlainText(), as the latter makes the very substitutions this
        // test is about.
        EXPECT_EQ(field()->text(), raw);
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 1));
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 0));
        ASSERT_TRUE(editor()->isTextMode());
        task_wait::pump(50);
        EXPECT_EQ(field()->text(), raw);
        // The field and the parsed lyrics have to agree on what ends a line, or the numbers beside
        // the text would drift from the grid's lines.
        EXPECT_EQ(field()->lineCount(), int(lines));
        EXPECT_EQ(changes.count(), 0);
        EXPECT_EQ(lyrics()->rawText(), raw);
        EXPECT_EQ(lyrics()->document()->lines.size(), lines);
    }
}

// The hidden field is not refilled while the grid shows; text mode shows
// the text as it is then.
TEST_F(LyricsEditorScreen, HiddenFieldWaitsForTextMode)
{
    lyrics()->loadLrcText(timedLines(30));
    // The first switch fills the field and the second hides it, so from here on it holds text that
    // could go stale.
    toggleMode();
    toggleMode();
    ASSERT_FALSE(editor()->isTextMode());
    // Watches the document itself, so even a refill that ends in identical text would be noticed.
    QSignalSpy fieldChanges(field()->document(), &QTextDocument::contentsChange);
    lyrics()->setActiveCursorByTap(3, 0, 0);
    seek(2000);
    TaggingButton *button = screen->taggingButton();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // Together with the tagging this gives two kinds of change, a new time and an added line, that
    // the hidden field has to ignore.
    lyrics()->updateFromRawText(lyrics()->rawText() + QStringLiteral("\nえ"));
    EXPECT_EQ(fieldChanges.count(), 0);
    toggleMode();
    EXPECT_EQ(field()->text(), lyrics()->rawText());
    // The 30 timed lines and the one added while the field was hidden.
    EXPECT_EQ(field()->lineCount(), 31);
}

// Rows of the gutter that hold a number, 21 px each from 12 px down, as the
// window shows them.
int numberedGutterRows(LrcTextField *field)
{
    QWidget *gutter = field->gutter();
    // The whole window is grabbed and not just the gutter, so anything painted over the gutter
    // counts as it would for a user.
    const QImage window = field->window()->grab().toImage();
    const QPoint origin = gutter->mapTo(field->window(), QPoint(0, 0));
    int rows = 0;
    // Only rows that fit completely are looked at; a row cut off at the bottom is not counted.
    for (int top = 12; top + LrcTextField::lineHeight <= gutter->height(); top += LrcTextField::lineHeight) {
        int ink = 0;
        for (int y = top; y < top + LrcTextField::lineHeight; ++y) {
            // The two rightmost columns are left out, so whatever is drawn along that edge is not
            // taken for a digit.
            for (int x = 0; x < gutter->width() - 2; ++x)
                ink += qRed(window.pixel(origin + QPoint(x, y))) > 60 ? 1 : 0;
        }
        // A few stray pixels do not make a number: more than 5 in a row's area are needed.
        rows += ink > 5 ? 1 : 0;
    }
    return rows;
}

// Shift+Enter breaks the line as Enter does, and the gutter numbers it.
TEST_F(LyricsEditorScreen, ShiftEnterAddsALineAndItsNumber)
{
    lyrics()->loadLrcText(QStringLiteral("[00:01:00]あい\n[00:02:00]う\nえ"));
    toggleMode();
    task_wait::pump(50);
    EXPECT_EQ(numberedGutterRows(field()), 3);
    QTextCursor cursor(field()->document()->findBlockByNumber(0));
    // From the end of the line one step left, so the caret stands between あ and い and the break
    // splits the text.
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::Left);
    field()->setTextCursor(cursor);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(lyrics()->rawText(), QStringLiteral("[00:01:00]あ\nい\n[00:02:00]う\nえ"));
    // The new break has to be a real line in the parsed lyrics too, not just a visual one in the
    // field.
    EXPECT_EQ(lyrics()->document()->lines.size(), 4u);
    EXPECT_EQ(field()->lineCount(), 4);
    // Lets the gutter repaint before it is grabbed again.
    task_wait::pump(50);
    EXPECT_EQ(numberedGutterRows(field()), 4);
}

// The lines mix Japanese, Latin and Chinese characters, whose fallback fonts can differ in height;
// the spacing must not follow them, or the gutter's fixed rows would no longer match.
TEST_F(LyricsEditorScreen, CjkLinesStay21PxApartWithTheirNumbers)
{
    lyrics()->loadLrcText(QStringLiteral("漢字かな\nabc\n[00:01:00]{漢|かん}字\n们这\nx"));
    toggleMode();
    task_wait::pump(50);
    QList<int> tops;
    for (QTextBlock block = field()->document()->begin(); block.isValid(); block = block.next())
        tops.append(field()->cursorRect(QTextCursor(block)).top());
    ASSERT_EQ(tops.size(), 5);
    for (int i = 1; i < tops.size(); ++i)
        EXPECT_EQ(tops[i] - tops[i - 1], LrcTextField::lineHeight) << i;
    // The first line's number stands in the first row, 12 px below the top.
    const QImage gutter = field()->gutter()->grab().toImage();
    // cursorRect() is relative to the viewport, while the picture is relative to the gutter. This
    // is the distance between their origins, both measured in the field.
    const QPoint viewportInGutter = field()->viewport()->mapTo(field(), QPoint(0, 0)) - field()->gutter()->pos();
    for (int i = 0; i < tops.size(); ++i) {
        // The number is looked for beside the line's actual place in the text, so a gutter that
        // numbers correctly but at the wrong height fails.
        const int top = tops[i] + viewportInGutter.y();
        int ink = 0;
        for (int y = top; y < top + LrcTextField::lineHeight; ++y) {
            for (int x = 0; x < gutter.width() - 2; ++x)
                ink += qRed(gutter.pixel(x, y)) > 60 ? 1 : 0;
        }
        EXPECT_GT(ink, 5) << "number " << i + 1;
    }
    EXPECT_EQ(tops[0] + viewportInGutter.y(), 12);
}

TEST_F(LyricsEditorScreen, PageSwitchBringsBackOffsetsZoomAndSelection)
{
    // Long lines make the grid wider than its view; otherwise the horizontal offset below would be
    // clamped to 0.
    lyrics()->loadLrcText(timedLines(60, QStringLiteral("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも")));
    task_wait::pump(50);
    // A wheel delta of 281 zooms by 2^(281/480), about 1.5005, which is within the tolerance of
    // 1.5.
    QWheelEvent zoom(QPointF(10, 10), grid()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 281), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid()->viewport(), &zoom);
    EXPECT_NEAR(editor()->lyricsScale(), 1.5, 0.001);
    // The text's selection is made in text mode; the grid's offsets after
    // coming back to it.
    toggleMode();
    QTextCursor cursor = field()->textCursor();
    // Anchor 20 and position 25 differ, so that both the extent and the direction of the selection
    // have to be restored.
    cursor.setPosition(20);
    cursor.setPosition(25, QTextCursor::KeepAnchor);
    field()->setTextCursor(cursor);
    toggleMode();
    // Once the grid has scrolled to the caret's line.
    ASSERT_TRUE(task_wait::until(
        [&] { return lyrics()->selectionPath() && editor()->findChildren<QPropertyAnimation *>().isEmpty(); }));
    grid()->verticalScrollBar()->setValue(300);
    grid()->horizontalScrollBar()->setValue(70);
    const double scale = editor()->lyricsScale();

    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 1));
    // The page is really gone, so everything checked below was stored outside the editor.
    EXPECT_EQ(editor(), nullptr);
    task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 0));
    ASSERT_NE(editor(), nullptr);
    // The offsets are put back after the new grid has been laid out, so the first is waited for;
    // the rest is checked after it.
    EXPECT_TRUE(task_wait::until([&] { return grid()->verticalScrollBar()->value() == 300; }));
    EXPECT_EQ(grid()->horizontalScrollBar()->value(), 70);
    EXPECT_DOUBLE_EQ(editor()->lyricsScale(), scale);
    EXPECT_DOUBLE_EQ(grid()->lyricsScale(), scale);
    EXPECT_EQ(field()->textCursor().anchor(), 20);
    EXPECT_EQ(field()->textCursor().position(), 25);
}

// The content point under a viewport point.
QPointF contentAt(const KaraokeGrid &grid, const QPointF &point)
{
    // Undoes scrolling and zoom. With offsets (100, 400) and zoom 1, the viewport point (250, 150)
    // shows content (350, 550). At zoom 1.5 the same content stays there only if the offsets
    // become (275, 675).
    return (point + QPointF(grid.horizontalScrollBar()->value(), grid.verticalScrollBar()->value())) / grid.lyricsScale();
}

TEST_F(LyricsEditorScreen, ZoomKeepsThePointUnderTheFingers)
{
    const QString kana = QStringLiteral("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも");
    // The line is doubled in length so that the offsets needed after zooming stay within the
    // scroll range and are not clamped.
    lyrics()->loadLrcText(timedLines(60, kana + kana));
    task_wait::pump(50);
    // Starting away from the top left corner leaves room to scroll in both directions while the
    // anchor is held.
    grid()->verticalScrollBar()->setValue(400);
    grid()->horizontalScrollBar()->setValue(100);
    QWidget *viewport = grid()->viewport();
    // Created once and kept for the rest of the process, as a touch device stays registered with
    // the application.
    static QPointingDevice *touch = QTest::createTouchDevice();

    // Two fingers 100 px apart spread to 150: zoom 1.5 around their midpoint.
    const QPoint a(200, 150), b(300, 150);
    const QPointF middle = (QPointF(a) + QPointF(b)) / 2;
    const QPointF anchor = contentAt(*grid(), middle);
    // Fingers that stay are sent where they stand (a stationary point from
    // QTest carries no position).
    QTest::touchEvent(viewport, touch).press(0, a, viewport);
    // The second finger joins while the first is down, and the pinch starts from their distance of
    // 100 px.
    QTest::touchEvent(viewport, touch).move(0, a, viewport).press(1, b, viewport);
    QTest::touchEvent(viewport, touch).move(0, QPoint(175, 150), viewport).move(1, QPoint(325, 150), viewport);
    EXPECT_NEAR(editor()->lyricsScale(), 1.5, 1e-9);
    // Scroll bars hold whole pixels, so the anchor can be off by a rounding error; the zoom itself
    // is compared almost exactly.
    EXPECT_NEAR(contentAt(*grid(), middle).x(), anchor.x(), 1.0);
    EXPECT_NEAR(contentAt(*grid(), middle).y(), anchor.y(), 1.0);

    // A third finger neither restarts nor moves the pinch.
    ASSERT_GT(viewport->height(), 220);
    const QPoint first(175, 150), second(325, 150);
    const QPoint third(250, 200), thirdMoved(260, 210), thirdApart(230, 215);
    QTest::touchEvent(viewport, touch).move(0, first, viewport).move(1, second, viewport).press(2, third, viewport);
    QTest::touchEvent(viewport, touch).move(0, first, viewport).move(1, second, viewport).move(2, thirdMoved, viewport);
    EXPECT_NEAR(editor()->lyricsScale(), 1.5, 1e-9);
    // The first finger lifts: the other two pinch on from where they are,
    // without a jump.
    QTest::touchEvent(viewport, touch).release(0, first, viewport).move(1, second, viewport).move(2, thirdMoved, viewport);
    EXPECT_NEAR(editor()->lyricsScale(), 1.5, 1e-9);
    QTest::touchEvent(viewport, touch).move(1, second, viewport).move(2, thirdApart, viewport);
    const auto span = [](QPoint p, QPoint q) { return std::hypot(double(p.x() - q.x()), double(p.y() - q.y())); };
    // The new pair starts afresh from zoom 1.5 at its distance when the first finger lifted. That
    // distance grows from about 88.5 to 115.1 px, giving about 1.95, just under the limit of 2, so
    // clamping cannot hide a wrong factor.
    EXPECT_NEAR(editor()->lyricsScale(), 1.5 * span(second, thirdApart) / span(second, thirdMoved), 1e-9);
    const double zoomed = editor()->lyricsScale();
    // Down to one finger: the pinch ends.
    QTest::touchEvent(viewport, touch).release(2, thirdApart, viewport).move(1, second, viewport);
    // The remaining finger moves, but a single finger has no distance to compare, so the zoom must
    // not change.
    QTest::touchEvent(viewport, touch).move(1, QPoint(340, 160), viewport);
    EXPECT_DOUBLE_EQ(editor()->lyricsScale(), zoomed);
    QTest::touchEvent(viewport, touch).release(1, QPoint(340, 160), viewport);

    // A trackpad pinch: the values are increments, the point stays.
    const QPointF at(150, 120);
    const QPointF before = contentAt(*grid(), at);
    const double start = editor()->lyricsScale();
    // Each zoom value is added to 1 and multiplied in: -0.2 gives 0.8 and -0.25 gives 0.75, so
    // about 1.95 becomes 1.17. The begin and end events carry no change.
    for (const auto &[type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, -0.2},
                                      std::pair{Qt::ZoomNativeGesture, -0.25}, std::pair{Qt::EndNativeGesture, 0.0}}) {
        QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, at, at, viewport->mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(viewport, &gesture);
    }
    EXPECT_NEAR(editor()->lyricsScale(), start * 0.8 * 0.75, 1e-9);
    EXPECT_NEAR(contentAt(*grid(), at).x(), before.x(), 1.0);
    EXPECT_NEAR(contentAt(*grid(), at).y(), before.y(), 1.0);

    // Ctrl+wheel: one step of 2^(delta/480) at the pointer, here up to the limit of 2.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 480), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(viewport, &wheel);
    }
    EXPECT_DOUBLE_EQ(editor()->lyricsScale(), 2.0);
    EXPECT_NEAR(contentAt(*grid(), at).x(), before.x(), 1.0);
    EXPECT_NEAR(contentAt(*grid(), at).y(), before.y(), 1.0);

    // At zoom 2 a press selects the cell drawn under it.
    const QPointF content = contentAt(*grid(), at);
    // Line and unit are found in unzoomed content units, while cellRect() answers in viewport
    // pixels at the current zoom. That the cell contains the pointer, checked below, ties the two
    // together.
    const int line = int(content.y() / KaraokeGrid::cellHeight);
    const int unit = int(content.x() / KaraokeGrid::charFontSize);
    const std::optional<QRectF> cell = grid()->cellRect(line, 1, unit);
    ASSERT_TRUE(cell);
    EXPECT_NEAR(cell->width(), 48, 3);
    // Bright pixels are counted in a band from 28 to 80 px below the cell's top, to show that the
    // character is really drawn where the rectangle says.
    const QImage picture = grid()->viewport()->grab().toImage();
    int ink = 0;
    for (int y = int(cell->top() + 28); y < int(cell->top() + 80); ++y) {
        for (int x = int(cell->left()); x < int(cell->right()); ++x)
            ink += qRed(picture.pixel(x, y)) > 150 ? 1 : 0;
    }
    EXPECT_GT(ink, 100);
    // Hit testing has to apply the same zoom and offsets as drawing, so a click in the middle of
    // the drawn cell selects exactly that line and unit.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell->center().toPoint());
    EXPECT_TRUE(cell->contains(at));
    EXPECT_EQ(lyrics()->selectionPath(), (QList<int>{line, 1, unit, -1}));
}

} // namespace
