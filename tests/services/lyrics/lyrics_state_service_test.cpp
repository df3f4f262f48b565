/*
 * Drives a LyricsStateService through loading, raw-text edits, tapping, tagging and global time
 * shifts, and compares raw text, cursor, selection and the count of changed signals with fixed
 * expectations. Most tests share a fixture whose load() sets the lyrics and clears the signal spy,
 * so counts begin after it. While tagging, recordTimestamp is the press that writes a slot and
 * recordEndTag the release that moves the cursor on. Cursor and selection are plain indices, so a
 * text edit in between can leave them stale.
 */
#include "services/lyrics/lyrics_state_service.h"

#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// Playback positions are in microseconds, while taggingOffsetMs and shiftAllTimestamps take
// milliseconds.
constexpr qint64 ms = 1000;
constexpr qint64 sec = 1000 * ms;

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

struct State : ::testing::Test {
    LyricsStateService state;
    QSignalSpy spy{&state, &LyricsStateService::changed};

    void load(const char *text)
    {
        state.loadLrcText(q(text));
        spy.clear();
    }
    QString raw() const { return state.rawText(); }
};

TEST_F(State, StartsEmpty)
{
    EXPECT_EQ(state.document(), nullptr);
    EXPECT_EQ(state.rawText(), QString());
    EXPECT_FALSE(state.selectionPath());
    EXPECT_FALSE(state.activeCursor());
    EXPECT_EQ(state.taggingOffsetMs, -230);
    EXPECT_FALSE(state.hapticFeedbackEnabled());
    EXPECT_FALSE(state.isGlobalTimeShiftMode());
    EXPECT_FALSE(state.activeCursorHasEndTag());
    state.recordTimestamp(sec);
    state.recordEndTag(sec);
    state.shiftAllTimestamps(100);
    state.startTagging();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(State, LoadNormalisesLineEndsAndKeepsTextUntilFirstEdit)
{
    state.setSelection(0, 0);
    state.loadLrcText(q("a\r\nb\rc"));
    EXPECT_EQ(raw(), q("a\nb\nc"));
    EXPECT_FALSE(state.selectionPath());
    EXPECT_EQ(spy.count(), 2);

    load("{今日|[]きょ[]う}[1]x");
    EXPECT_EQ(raw(), q("{今日|[]きょ[]う}[1]x"));
    state.startTagging();
    state.setActiveCursorByTap(0, 1, 0);
    state.recordTimestamp(2 * sec);
    // 2 s less the default 230 ms is 1.77 s. The first edit writes the whole document anew, so the
    // untouched ruby turns into its compact form as well.
    EXPECT_EQ(raw(), q("{今日|[2]きょう}[1|00:01:77]x"));
}

TEST_F(State, UpdateFromRawTextKeepsTheTypedTextAndSelection)
{
    load("[1]こ");
    state.setSelection(0, 1, 0, 0);
    state.startTagging();
    spy.clear();
    state.updateFromRawText(q("{今日|[]きょ[]う}\r\n[1]こ "));
    // The typed text keeps its trailing space and spread-out tags; only the line end changes. The
    // document written out gives the compact form.
    EXPECT_EQ(raw(), q("{今日|[]きょ[]う}\n[1]こ "));
    EXPECT_EQ(state.document()->toLrcString(), q("{今日|[2]きょう}\n[1]こ"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 1, 0, 0}));
    // The cursor keeps its indices, which now name the first slot of the new ruby; the false here
    // is not compared.
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, 0, false}));
    EXPECT_EQ(state.allSlots().size(), 3);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(State, StartTaggingWithoutSlotsDoesNothing)
{
    load("plain text");
    state.startTagging();
    EXPECT_FALSE(state.activeCursor());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(State, RecordedTimesCarryTheOffset)
{
    struct Case { qint64 position; int offset; const char *written; };
    // A negative result is held at zero (100 - 230 ms), and fractions of a centisecond are cut,
    // not rounded: 12.3456 s - 0.23 s = 12.1156 s gives 12:11.
    for (const Case &c : {Case{100 * ms, -230, "[00:00:00]a"}, Case{12 * sec + 345'600, -230, "[00:12:11]a"},
             Case{1 * sec + 999, 0, "[00:01:00]a"}, Case{61 * sec, 1000, "[01:02:00]a"}}) {
        load("[]a");
        state.taggingOffsetMs = c.offset;
        state.startTagging();
        state.recordTimestamp(c.position);
        EXPECT_EQ(raw(), q(c.written)) << c.position;
    }
}

TEST_F(State, PressOverwritesAndOnlyReleaseAdvances)
{
    load("[1]あ[1]い[10]");
    state.taggingOffsetMs = 0;
    state.startTagging();
    state.recordTimestamp(1 * sec);
    state.recordTimestamp(2 * sec);
    EXPECT_EQ(raw(), q("[1|00:02:00]あ[1]い[10]"));
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, 0, false}));
    EXPECT_FALSE(state.activeCursorHasEndTag());
    // No end tag stands between this text and the next slot, so the release writes nothing and
    // only advances.
    state.recordEndTag(3 * sec);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 2, 0, false}));
    EXPECT_TRUE(state.activeCursorHasEndTag());
    state.recordTimestamp(4 * sec);
    state.recordEndTag(5 * sec);
    EXPECT_EQ(raw(), q("[1|00:02:00]あ[1|00:04:00]い[10|00:05:00]"));
    EXPECT_FALSE(state.activeCursor());
    EXPECT_EQ(spy.count(), 6);
}

TEST_F(State, RubyReleasesWriteTheEndTagOnlyAfterTheLastSlot)
{
    load("{今日|[3]きょう}[10]");
    state.taggingOffsetMs = 0;
    state.startTagging();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, k, true}));
        // The releases at 1.5 s and 2.5 s are dropped, since a further slot of the ruby follows;
        // the one at 3.5 s becomes 00:03:50.
        EXPECT_EQ(state.activeCursorHasEndTag(), k == 2);
        state.recordTimestamp((k + 1) * sec);
        state.recordEndTag((k + 1) * sec + 500 * ms);
    }
    EXPECT_EQ(raw(), q("{今日|[3|00:01:00]き[00:02:00]ょ[00:03:00]う}[10|00:03:50]"));
    EXPECT_FALSE(state.activeCursor());
}

TEST_F(State, EndTagFollowsTheWholeRunOfTexts)
{
    // A "{" that forms no ruby begins a second text of the unit.
    load("[1]ab{cd[10]");
    state.taggingOffsetMs = 0;
    ASSERT_EQ(state.document()->lines[0].nodes.size(), 4u);
    state.startTagging();
    EXPECT_TRUE(state.activeCursorHasEndTag());
    state.recordEndTag(7 * sec);
    EXPECT_EQ(raw(), q("[1]ab{cd[10|00:07:00]"));

    load("[1]ab[cd");
    state.startTagging();
    EXPECT_FALSE(state.activeCursorHasEndTag());
    state.recordEndTag(7 * sec);
    // With no end tag the release writes nothing, yet it still leaves the last slot and so clears
    // the cursor.
    EXPECT_EQ(raw(), q("[1]ab[cd"));
    EXPECT_FALSE(state.activeCursor());
}

TEST_F(State, SelectionMovesTheCursorWhileTagging)
{
    load("[1]あ[10][1]う");
    state.setSelection(0, 4, 0, 3);
    EXPECT_FALSE(state.activeCursor());
    state.startTagging();
    // The fourth argument is the node index of the tag in front of the selected text. Left out, it
    // is stored as -1, and the selection then leads to no slot.
    state.setSelection(0, 4, 0, 3);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 3, 0, false}));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 4, 0, 3}));
    // No slot at the selection: the cursor stays.
    state.setSelection(0, 1);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 3, 0, false}));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 1, 0, -1}));
    const auto *selected = dynamic_cast<const LyricText *>(state.getSelectedNode());
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->text, q("あ"));

    load("{今日|[2]きょう}");
    state.startTagging();
    state.setActiveCursorByTap(0, 0, 1);
    state.setSelection(0, 0);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, 0, true}));
}

TEST_F(State, TapOnlyOnExistingSlots)
{
    load("{今日|[2]きょう}");
    // A count of 2 gives slot indices 0 and 1, so 2 is ignored without a signal.
    state.setActiveCursorByTap(0, 0, 2);
    EXPECT_FALSE(state.activeCursor());
    EXPECT_EQ(spy.count(), 0);
    state.setActiveCursorByTap(0, 0, 1);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 0, 1, true}));
    EXPECT_TRUE(state.activeCursor()->isRuby);
    EXPECT_EQ(spy.count(), 1);
    state.stopTagging();
    EXPECT_FALSE(state.activeCursor());
    state.toggleHapticFeedback();
    EXPECT_TRUE(state.hapticFeedbackEnabled());
    EXPECT_EQ(spy.count(), 3);
}

TEST(TaggingSlot, EqualityAndHashIgnoreKind)
{
    // isRuby takes no part in the comparison, so it must stay out of the hash too: equal keys with
    // different hashes would be missed in a hashed container.
    const TaggingSlot ruby{1, 2, 0, true};
    const TaggingSlot plain{1, 2, 0, false};
    EXPECT_EQ(ruby, plain);
    EXPECT_EQ(qHash(ruby), qHash(plain));
    EXPECT_EQ(std::hash<TaggingSlot>()(ruby), std::hash<TaggingSlot>()(plain));
    EXPECT_FALSE(ruby == (TaggingSlot{1, 2, 1, true}));
}

TEST_F(State, GlobalTimeShift)
{
    load("[00:03:00]a[10|00:04:00]{b|[1|00:05:00]x}[ti:Song]");
    state.toggleGlobalTimeShiftMode(10 * sec);
    EXPECT_TRUE(state.isGlobalTimeShiftMode());
    // No target was set, so leaving at 99 s shifts nothing: the position passed on leaving is not
    // used as one.
    state.toggleGlobalTimeShiftMode(99 * sec);
    EXPECT_FALSE(state.isGlobalTimeShiftMode());
    EXPECT_EQ(raw(), q("[00:03:00]a[10|00:04:00]{b|[1|00:05:00]x}[ti:Song]"));
    EXPECT_EQ(spy.count(), 2);

    spy.clear();
    state.toggleGlobalTimeShiftMode(10 * sec);
    state.setGlobalTimeShiftTargetTime(11 * sec + 500 * ms);
    EXPECT_EQ(spy.count(), 1);
    state.toggleGlobalTimeShiftMode(0);
    EXPECT_EQ(spy.count(), 3);
    // The shift is target minus start, 11.5 s - 10 s = 1.5 s. The title tag holds no time, counts
    // as zero and is overwritten with 00:01:50.
    EXPECT_EQ(raw(), q("[00:04:50]a[10|00:05:50]{b|[1|00:06:50]x}[00:01:50]"));

    state.shiftAllTimestamps(-5000);
    // Each time is held at zero on its own: 4.5 s - 5 s gives 0, while 5.5 s gives 0.5 s, so the
    // distances between times can shrink for good.
    EXPECT_EQ(raw(), q("[00:00:00]a[10|00:00:50]{b|[1|00:01:50]x}[00:00:00]"));
}

TEST_F(State, ShiftTurnsTextTagsIntoTimes)
{
    load("[ti:Song]");
    EXPECT_EQ(state.allSlots().size(), 1);
    state.shiftAllTimestamps(2000);
    EXPECT_EQ(raw(), q("[00:02:00]"));
    // Absurd times do not wrap around.
    load("[9223372036854775807:00]");
    state.shiftAllTimestamps(std::numeric_limits<qint64>::max());
    EXPECT_EQ(raw().size(), 10);
}

// Merged readings with filled-in slots, pressed slot by slot.
TEST_F(State, TimedRubyKeepsItsSlotsWhileTagging)
{
    load("{今日|[3]＋}{明日|[2|00:00:50]あ＋[2]した}");
    const qsizetype slotCount = state.allSlots().size();
    // Three slots in the first ruby, and two for each of the two counts in the second.
    ASSERT_EQ(slotCount, 7);
    state.taggingOffsetMs = 0;
    state.startTagging();
    for (qsizetype press = 0; press < slotCount; ++press) {
        state.recordTimestamp((press + 1) * sec);
        state.recordEndTag((press + 1) * sec + 100 * ms);
        // Each press rewrites the raw text; a slot gained or lost there would send later presses
        // to the wrong place.
        ASSERT_EQ(state.allSlots().size(), slotCount) << raw().toStdString();
    }
    EXPECT_FALSE(state.activeCursor());
    // Every time sits on its own slot, in order.
    QStringList times;
    for (const auto &node : state.document()->lines[0].nodes) {
        const auto *ruby = dynamic_cast<const LyricRuby *>(node.get());
        ASSERT_NE(ruby, nullptr);
        for (const auto &reading : ruby->rubyNodes) {
            const auto *tag = dynamic_cast<const LyricTimeTag *>(reading.get());
            if (tag && tag->isSlotTag())
                times.append(tag->time);
        }
    }
    EXPECT_EQ(times, (QStringList{q("00:01:00"), q("00:02:00"), q("00:03:00"), q("00:04:00"), q("00:05:00"), q("00:06:00"), q("00:07:00")}));
}

// After a raw-text edit the selection and cursor may point anywhere.
TEST_F(State, StaleIndicesChangeNothing)
{
    load("{今日|[2]きょう}[10]\n[1]あ[1]い[10]");
    state.startTagging();
    state.setActiveCursorByTap(1, 2, 0);
    state.setSelection(1, 3, 5, 2);
    state.updateFromRawText(q("[1]x"));
    const QString before = state.document()->toLrcString();
    EXPECT_EQ(state.getSelectedNode(), nullptr);
    EXPECT_FALSE(state.activeCursorHasEndTag());
    state.recordTimestamp(5 * sec);
    EXPECT_EQ(state.document()->toLrcString(), before);
    EXPECT_EQ(raw(), q("[1]x"));
    state.recordEndTag(6 * sec);
    EXPECT_EQ(state.document()->toLrcString(), before);
    EXPECT_FALSE(state.activeCursor());

    // A cursor that lands on another kind of node writes nothing there.
    load("{今日|[2]きょう}[10]");
    state.startTagging();
    state.setActiveCursorByTap(0, 0, 1);
    state.updateFromRawText(q("[10]x[1]"));
    state.recordTimestamp(5 * sec);
    state.recordEndTag(5 * sec);
    EXPECT_EQ(state.document()->toLrcString(), q("[10]x[1]"));
}

} // namespace
