/*
 * Runs editing commands of LyricsStateService on short LRC lines and checks what they leave
 * behind. The table cases share one path: load a line, set a selection, call one command, then
 * compare raw text, serialised document, selection path and the number of changed signals. The
 * fixture tests after them keep one state through several steps, to follow slots, recorded times,
 * stale selections and singer names. Commands take no position themselves but read the selection
 * stored in the state, so every test has to load first and select second.
 */
#include "services/lyrics/lyrics_state_service.h"

#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

namespace {

// Characters outside the BMP are written as UTF-8 byte escapes. "\xF0\xA0\xAE\xB7" turns into one
// surrogate pair, so it counts as two in the selection offsets below and an offset can fall
// between its halves.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

using Path = std::optional<QList<int>>;
using Command = std::function<void(LyricsStateService &)>;

const Command add = [](LyricsStateService &s) { s.addCursorToSelected(); };
const Command removeOne = [](LyricsStateService &s) { s.removeCursorFromSelected(); };
const Command toggleEnd = [](LyricsStateService &s) { s.toggleEndTag(); };
const Command merge = [](LyricsStateService &s) { s.mergeSelectedWithNext(); };
const Command split = [](LyricsStateService &s) { s.splitSelectedNode(); };
// The lambda keeps only the pointer, so the text must outlive the command; string literals do. The
// bool from updateRubyText is dropped here, and a refusal shows in the tables as an unchanged line
// with notifies set to false.
Command reading(const char *text)
{
    return [text](LyricsStateService &s) { s.updateRubyText(q(text)); };
}

// Line before, selection, call, line after, selection after, whether it notifies.
struct CommandCase {
    const char *name;
    const char *before;
    // Line, node, character offset and the node index of a tag that belongs to the selected text.
    // The last two may be left out, and -1 as the fourth entry stands for no tag index.
    QList<int> selection;
    Command call;
    const char *after;
    // Compared entry by entry, so the length counts: {0, 0, 0} and {0, 0, 0, -1} are different
    // results. nullopt means that the command cleared the selection.
    Path selectionAfter;
    // True does not mean that the text changes: removing a slot from a ruby that has none leaves
    // the line as it was and still expects one signal.
    bool notifies = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

// One test body serves all the suites below. The suite prefix keeps them apart, so a name such as
// staleNode may occur in several suites, but within one suite names must be unique and hold only
// letters, digits and underscores.
class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, ChangeLineAndSelection)
{
    const CommandCase &c = GetParam();
    LyricsStateService state;
    state.loadLrcText(q(c.before));
    // A fourth entry selects the overload with an explicit tag index, where a negative number
    // becomes nullopt. Shorter lists use the default tag index, and a missing offset counts as 0,
    // so {0, 0} and {0, 0, 0} make the same call.
    if (c.selection.size() >= 4)
        state.setSelection(c.selection[0], c.selection[1], c.selection[2], c.selection[3] < 0 ? std::nullopt : std::optional<int>(c.selection[3]));
    else
        state.setSelection(c.selection[0], c.selection[1], c.selection.value(2, 0));
    // Created after loading and selecting, so that signals from the setup are not counted.
    QSignalSpy spy(&state, &LyricsStateService::changed);
    c.call(state);
    // Raw text and document are held side by side in the state, and a command must leave both at
    // the same result. A case that expects no change therefore needs a before line already in the
    // form the document writes, such as [2]きょう and not []きょ[]う.
    EXPECT_EQ(state.rawText().toStdString(), c.after) << c.name;
    EXPECT_EQ(state.document()->toLrcString().toStdString(), c.after) << c.name;
    EXPECT_EQ(state.selectionPath(), c.selectionAfter) << c.name;
    // A successful command has to report once: two signals for one edit fail just as none does.
    EXPECT_EQ(spy.count(), c.notifies ? 1 : 0) << c.name;
}

Path path(std::initializer_list<int> entries)
{
    return QList<int>(entries);
}

// Lets the tables list path entries as plain arguments; path() turns them into the optional list
// that selectionAfter holds.
#define P(...) path({__VA_ARGS__})

// Inside a text the new tag splits it: offset 1 in "[1]こん" gives the nodes [1], こ, [1], ん, and the
// selection moves to node 3 with tag 2. At offset 0 with a tag in front, a second check point has
// no room, so tag and first character become a ruby with two slots. A time stays on the first slot
// and the second is written as []. An offset past the end acts like 0, and one inside a surrogate
// pair moves back to its start.
INSTANTIATE_TEST_SUITE_P(AddCheckPoint, Commands, ::testing::Values(
    CommandCase{"splitsTextAtOffset", "[1]こん", {0, 1, 1, 0}, add, "[1]こ[1]ん", P(0, 3, 0, 2)},
    CommandCase{"firstCharacterOfTaggedText", "[1]こん", {0, 1, 0, 0}, add, "{こ|[2]}ん", P(0, 0, 0, 0)},
    CommandCase{"keepsTimeOfTag", "[1|00:01:00]こ", {0, 1, 0, 0}, add, "{こ|[2|00:01:00][]}", P(0, 0, 0, 0)},
    CommandCase{"untaggedText", "こん", {0, 0, 0, -1}, add, "[1]こん", P(0, 1, 0, 0)},
    CommandCase{"offsetAtEnd", "あ[1]こん", {0, 0, 5, -1}, add, "[1]あ[1]こん", P(0, 1, 0, 0)},
    CommandCase{"rubyGetsSlot", "{今日|[2]きょう}", {0, 0}, add, "{今日|[3]きょう}", P(0, 0, 0, -1)},
    CommandCase{"rubyKeepsFirstEndTag", "{今日|[1|00:01:00]きょう[10][10|00:02:00]}", {0, 0}, add,
        "{今日|[2|00:01:00]き[]ょう[10]}", P(0, 0, 0, -1)},
    CommandCase{"tagAndNextCharacter", "[1]こん", {0, 0}, add, "{こ|[2]}ん", P(0, 0, 0, 0)},
    CommandCase{"tagAndWholeText", "[1|00:03:00]こ[10]", {0, 0}, add, "{こ|[2|00:03:00][]}[10]", P(0, 0, 0, 0)},
    CommandCase{"tagWithoutText", "[1][1]こ", {0, 0}, add, "[1][1]こ", P(0, 0, 0, -1), false},
    CommandCase{"endTag", "こ[10]", {0, 1}, add, "こ[10]", P(0, 1, 0, -1), false},
    // Texts between the tag and the selected text stay, after the new ruby.
    CommandCase{"keepsNodesBetween", "[1]ab{cd", {0, 2, 0, 0}, add, "{{|[2]}abcd", P(0, 0, 0, 0)},
    CommandCase{"nonBmpFirstCharacter", "[1]\xF0\xA0\xAE\xB7野", {0, 1, 0, 0}, add, "{\xF0\xA0\xAE\xB7|[2]}野", P(0, 0, 0, 0)},
    CommandCase{"nonBmpAfterTag", "[1]\xF0\xA0\xAE\xB7", {0, 0}, add, "{\xF0\xA0\xAE\xB7|[2]}", P(0, 0, 0, 0)},
    CommandCase{"offsetInsidePair", "あ\xF0\xA0\xAE\xB7", {0, 0, 2, -1}, add, "あ[1]\xF0\xA0\xAE\xB7", P(0, 2, 0, 1)},
    CommandCase{"staleLine", "[1]こ", {3, 0}, add, "[1]こ", P(3, 0, 0, -1), false},
    CommandCase{"staleNode", "[1]こ", {0, 7}, add, "[1]こ", P(0, 7, 0, -1), false},
    CommandCase{"staleTagIndex", "こ", {0, 0, 0, 9}, add, "[1]こ", P(0, 1, 0, 0)}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// On a ruby the slot count drops by one, and the last slot takes its time with it. On a text the
// tag index says which node goes: {0, 3, 0, 2} deletes the second [1] of "[1]こ[1]ん". Deleting a
// tag node clears the selection, while a ruby keeps its own. A valid node with nothing to remove
// still signals; a node index outside the line does not.
INSTANTIATE_TEST_SUITE_P(RemoveCheckPoint, Commands, ::testing::Values(
    CommandCase{"rubyLosesSlot", "{今日|[3]きょう}", {0, 0}, removeOne, "{今日|[2]きょう}", P(0, 0, 0, -1)},
    CommandCase{"lastTimedSlot", "{今日|[1|00:01:00]きょう}", {0, 0}, removeOne, "{今日|きょう}", P(0, 0, 0, -1)},
    CommandCase{"rubyWithoutSlots", "{今日|きょう}", {0, 0, 0, 2}, removeOne, "{今日|きょう}", P(0, 0, 0, 2)},
    CommandCase{"lineTag", "[1]こ", {0, 0}, removeOne, "こ", std::nullopt},
    CommandCase{"textWithTag", "[1]こ[1]ん", {0, 3, 0, 2}, removeOne, "[1]こん", std::nullopt},
    CommandCase{"textWithEndTagIndex", "[1]こ[10]", {0, 1, 0, 2}, removeOne, "[1]こ", std::nullopt},
    CommandCase{"textWithoutTag", "[1]こ", {0, 1, 0, -1}, removeOne, "[1]こ", P(0, 1, 0, -1)},
    CommandCase{"staleTagIndex", "[1]こ", {0, 1, 0, 5}, removeOne, "[1]こ", P(0, 1, 0, 5)},
    CommandCase{"endTag", "こ[10]", {0, 1}, removeOne, "こ[10]", P(0, 1, 0, -1)},
    CommandCase{"staleNode", "[1]こ", {0, 2}, removeOne, "[1]こ", P(0, 2, 0, -1), false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// The end tag belongs behind the sung unit, so with the leading tag selected it goes after the
// text that follows, not straight after the tag. Toggling off also discards a timed end tag. Since
// the change lies behind the selected node, the selection path stays valid as it is.
INSTANTIATE_TEST_SUITE_P(ToggleEndTag, Commands, ::testing::Values(
    CommandCase{"afterText", "[1]こ", {0, 1}, toggleEnd, "[1]こ[10]", P(0, 1, 0, -1)},
    CommandCase{"removes", "[1]こ[10]", {0, 1}, toggleEnd, "[1]こ", P(0, 1, 0, -1)},
    CommandCase{"tagSelected", "[1]こ", {0, 0}, toggleEnd, "[1]こ[10]", P(0, 0, 0, -1)},
    CommandCase{"tagSelectedRemoves", "[1]こ[10|00:02:00]", {0, 0}, toggleEnd, "[1]こ", P(0, 0, 0, -1)},
    CommandCase{"afterRuby", "{今日|[2]きょう}", {0, 0}, toggleEnd, "{今日|[2]きょう}[10]", P(0, 0, 0, -1)},
    CommandCase{"staleNode", "[1]こ", {0, 4}, toggleEnd, "[1]こ", P(0, 4, 0, -1), false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// A ruby keeps its slots and swaps its reading. In a text the offset picks one character to become
// the ruby: offset 1 in "今日" gives 今{日|ひ}, while offset 2 lies outside and takes the whole text. A
// tag in front moves into the ruby only when the first character is picked; otherwise it stays
// where it is. An empty reading dissolves a ruby with at most one slot, but one with more slots
// stays, because a plain text could not hold them.
INSTANTIATE_TEST_SUITE_P(RubyReading, Commands, ::testing::Values(
    CommandCase{"replacesReading", "{今日|[2]きょう}", {0, 0}, reading("こんにち"), "{今日|[2]こんにち}", P(0, 0, 0, -1)},
    CommandCase{"textWithTagBefore", "[1]今日", {0, 1, 0, 0}, reading("いま"), "{今|[1]いま}日", P(0, 0, 0)},
    CommandCase{"untaggedCharacter", "今日", {0, 0, 1}, reading("ひ"), "今{日|ひ}", P(0, 1, 0)},
    CommandCase{"wholeTextWhenOffsetOutside", "今日", {0, 0, 2}, reading("きょう"), "{今日|きょう}", P(0, 0, 0)},
    CommandCase{"middleCharacter", "[1]今日は", {0, 1, 1, 0}, reading("ひ"), "[1]今{日|ひ}は", P(0, 2, 0)},
    CommandCase{"lineTagTakesText", "[1|00:01:00]今日[10]", {0, 0}, reading("きょう"), "{今日|[1|00:01:00]きょう}[10]", P(0, 0, 0, -1)},
    CommandCase{"lineTagWithoutText", "[1]", {0, 0}, reading("x"), "{|[1]x}", P(0, 0, 0, -1)},
    CommandCase{"endTagRefused", "こ[10]", {0, 1}, reading("x"), "こ[10]", P(0, 1, 0, -1), false},
    CommandCase{"removeOneSlot", "{今|[1|00:02:00]いま}", {0, 0}, reading(""), "[1|00:02:00]今", P(0, 0, 0, -1)},
    CommandCase{"removeWithoutSlots", "{今日|きょう}", {0, 0}, reading(""), "今日", P(0, 0, 0, -1)},
    CommandCase{"removeKeepsSlots", "{今日|[2|00:01:00]き[]ょう[10]}", {0, 0}, reading(""), "{今日|[2|00:01:00][][10]}", P(0, 0, 0, -1)},
    CommandCase{"emptyOnText", "今日", {0, 0}, reading(""), "今日", P(0, 0, 0, -1), false},
    CommandCase{"nonBmpCharacter", "\xF0\xA0\xAE\xB7野", {0, 0, 0}, reading("よし"), "{\xF0\xA0\xAE\xB7|よし}野", P(0, 0, 0)},
    CommandCase{"offsetInsidePair", "\xF0\xA0\xAE\xB7野", {0, 0, 1}, reading("よし"), "{\xF0\xA0\xAE\xB7|よし}野", P(0, 0, 0)},
    CommandCase{"nonBmpReadingStaysWhole", "{今日|[2|00:01:00]き[]ょう}", {0, 0}, reading("\xF0\x9F\x98\x80" "a"),
        "{今日|[2|00:01:00]\xF0\x9F\x98\x80[]a}", P(0, 0, 0, -1)},
    CommandCase{"braceRefused", "{今日|[2]きょう}", {0, 0}, reading("a}b"), "{今日|[2]きょう}", P(0, 0, 0, -1), false},
    CommandCase{"bracketRefused", "今日", {0, 0}, reading("a]"), "今日", P(0, 0, 0, -1), false},
    CommandCase{"staleLine", "今日", {2, 0}, reading("x"), "今日", P(2, 0, 0, -1), false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// The bases are joined and the readings are put together with ＋ between them, which also stands
// when a side has no reading: "[1]今[1]日" becomes {今日|[1]＋}. The second slot survives only in the
// cases where the first unit has a time; without times one slot is left. An end tag between the
// units is dropped, one behind the second stays. With nothing but end tags ahead, or an end tag
// selected, the command refuses.
INSTANTIATE_TEST_SUITE_P(Merge, Commands, ::testing::Values(
    CommandCase{"tagUnits", "[1]今[1]日", {0, 0}, merge, "{今日|[1]＋}", P(0, 0, 0, -1)},
    CommandCase{"textThenTagUnit", "[1]今[1]日", {0, 1}, merge, "[1]{今日|[1]＋}", P(0, 1, 0, -1)},
    CommandCase{"rubies", "{今|[1]いま}{日|[1]ひ}", {0, 0}, merge, "{今日|[1]いま＋ひ}", P(0, 0, 0, -1)},
    CommandCase{"timedRubies", "{今|[1|00:01:00]いま}{日|[1]ひ}", {0, 0}, merge, "{今日|[1|00:01:00]いま＋[1]ひ}", P(0, 0, 0, -1)},
    CommandCase{"dropsEndTagBetween", "[1]今[10][1]日", {0, 0}, merge, "{今日|[1]＋}", P(0, 0, 0, -1)},
    CommandCase{"keepsSecondEndTag", "[1|00:01:00]今[1]日[10]", {0, 0}, merge, "{今日|[1|00:01:00]＋[1]}[10]", P(0, 0, 0, -1)},
    CommandCase{"lastNode", "[1]今[1]日", {0, 3}, merge, "[1]今[1]日", P(0, 3, 0, -1), false},
    CommandCase{"onEndTag", "[1]今[10][1]日", {0, 2}, merge, "[1]今[10][1]日", P(0, 2, 0, -1), false},
    CommandCase{"onlyEndTagsFollow", "今[10][10]", {0, 0}, merge, "今[10][10]", P(0, 0, 0, -1), false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// If the ＋ markers number one less than the base characters, the reading is cut there. Otherwise
// markers are dropped and morae and slots are dealt out from the front: three slots over 明日 give 2
// and 1, and two slots over 今日は give 1, 1 and none. Times travel with their slots. A part without
// reading or slots turns into plain text. Characters are counted as seen by a reader, so an emoji
// with a skin tone is one and cannot be split.
INSTANTIATE_TEST_SUITE_P(Split, Commands, ::testing::Values(
    CommandCase{"atJoinMarkers", "{今日|[1|00:01:00]いま＋[1]ひ}", {0, 0}, split, "{今|[1|00:01:00]いま}{日|[1]ひ}", P(0, 0, 0)},
    CommandCase{"emptyPartBecomesText", "{今日|[1]いま＋}", {0, 0}, split, "{今|[1]いま}日", P(0, 0, 0)},
    CommandCase{"evenSlots", "{今日|[2]きょう}", {0, 0}, split, "{今|[1]きょ}{日|[1]う}", P(0, 0, 0, -1)},
    CommandCase{"noSlots", "{今日|きょう}", {0, 0}, split, "{今|きょ}{日|う}", P(0, 0, 0, -1)},
    CommandCase{"moreSlotsThanCharacters", "{明日|[3]あした}", {0, 0}, split, "{明|[2]あし}{日|[1]た}", P(0, 0, 0, -1)},
    CommandCase{"timesFollowTheirSlots", "{明日|[3|00:01:00]あ[00:02:00]し[00:03:00]た}", {0, 0}, split,
        "{明|[2|00:01:00]あし[00:02:00]}{日|[1|00:03:00]た}", P(0, 0, 0, -1)},
    CommandCase{"markerCountDiffers", "{今日は|[1]きょう＋[1]は}", {0, 0}, split, "{今|[1]きょ}{日|[1]う}{は|は}", P(0, 0, 0, -1)},
    CommandCase{"emptyReading", "{今日|}", {0, 0}, split, "今日", P(0, 0, 0, -1)},
    CommandCase{"oneCharacter", "{今|[2]いま}", {0, 0}, split, "{今|[2]いま}", P(0, 0, 0, -1), false},
    CommandCase{"text", "今日", {0, 0}, split, "今日", P(0, 0, 0, -1), false},
    CommandCase{"nonBmpBase", "{\xF0\xA0\xAE\xB7野|[2]よしの}", {0, 0}, split, "{\xF0\xA0\xAE\xB7|[1]よし}{野|[1]の}", P(0, 0, 0, -1)},
    CommandCase{"emojiIsOneCharacter", "{\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD|[1]いいね}", {0, 0}, split,
        "{\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD|[1]いいね}", P(0, 0, 0, -1), false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// GoogleTest builds a fresh fixture for each test, so state never carries over between tests.
// Within a test, load() replaces the text of the same object.
struct CommandState : ::testing::Test {
    LyricsStateService state;

    void load(const char *text) { state.loadLrcText(q(text)); }
};

// The LRC text writes only a count such as [3], so describeLine is used to see where the slots
// sit. Two slots lie on き and ょ; the third goes to う and is the one taken away again, which
// returns the line to its first layout.
TEST_F(CommandState, AddedSlotComesBackOnRemove)
{
    load("{今日|[2]きょう}");
    state.setSelection(0, 0);
    state.addCursorToSelected();
    EXPECT_EQ(describeLine(state.document()->lines[0]), "{今日|<3|> \"き\" <|> \"ょ\" <|> \"う\"}");
    state.removeCursorFromSelected();
    EXPECT_EQ(describeLine(state.document()->lines[0]), "{今日|<2|> \"き\" <|> \"ょ\" \"う\"}");
}

// The new ruby has no reading, so both slots stand next to each other with no text between them.
// allSlots counts these two and nothing for ん, which has no tag.
TEST_F(CommandState, RubyFromTaggedCharacterHasTwoEmptySlots)
{
    load("[1]こん");
    state.setSelection(0, 1, 0, 0);
    state.addCursorToSelected();
    EXPECT_EQ(describeLine(state.document()->lines[0]), "{こ|<2|> <|>} \"ん\"");
    EXPECT_EQ(state.allSlots().size(), 2);
}

// The two slots are laid out anew over the first two characters of the longer reading, and に and ち
// get none. The refused "}" is checked through the return value.
TEST_F(CommandState, ReplacedReadingLaysOutSlots)
{
    load("{今日|[2]きょう}");
    state.setSelection(0, 0);
    EXPECT_TRUE(state.updateRubyText(q("こんにち")));
    EXPECT_EQ(describeLine(state.document()->lines[0]), "{今日|<2|> \"こ\" <|> \"ん\" \"に\" \"ち\"}");
    EXPECT_FALSE(state.updateRubyText(q("}")));
}

// Merged, given two more check points and tagged: the slots stay three and
// every time stays on its slot, press after press.
TEST_F(CommandState, MergedRubyKeepsItsSlotsWhileTagging)
{
    load("[1]今[1]日");
    state.setSelection(0, 0);
    state.mergeSelectedWithNext();
    // Neither tag had a time, so the merge leaves one slot for both. The two additions that follow
    // bring it to three.
    ASSERT_EQ(state.allSlots().size(), 1);
    state.addCursorToSelected();
    state.addCursorToSelected();
    ASSERT_EQ(state.allSlots().size(), 3);
    // Zeroed before tagging starts, so that a press at 1'000'000 can be expected as exactly
    // 00:01:00 in the text.
    state.taggingOffsetMs = 0;
    state.startTagging();
    for (int press = 0; press < 3; ++press) {
        state.recordTimestamp((press + 1) * 1'000'000);
        ASSERT_EQ(state.allSlots().size(), 3) << state.rawText().toStdString();
        // Comes half a step after each press. It may neither add a slot nor shift a time, and none
        // of these half-step values appears in the expected text.
        state.recordEndTag((press + 1) * 1'000'000 + 500'000);
        ASSERT_EQ(state.allSlots().size(), 3) << state.rawText().toStdString();
    }
    EXPECT_EQ(state.rawText(), q("{今日|[3|00:01:00][00:02:00][00:03:00]＋}"));
    // More cycles change nothing.
    state.updateFromRawText(state.rawText());
    // The written text has just been read back in, so this also proves that the three times
    // survive parsing. The end tag has to land outside the braces and leave the slots untouched.
    state.setSelection(0, 0);
    state.toggleEndTag();
    EXPECT_EQ(state.rawText(), q("{今日|[3|00:01:00][00:02:00][00:03:00]＋}[10]"));
}

// Takes two characters of two UTF-16 units each through every command that cuts or joins text.
// Each step relies on the node layout left by the one before, so the steps cannot be reordered.
TEST_F(CommandState, NonBmpBaseStaysWholeThroughAddReadingAndSplit)
{
    load("\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80");
    state.setSelection(0, 0, 0);
    state.addCursorToSelected();
    EXPECT_EQ(state.rawText(), q("[1]\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80"));
    // The first call put a tag in node 0, so the text is now node 1 and names that tag as its own.
    state.setSelection(0, 1, 0, 0);
    state.addCursorToSelected();
    EXPECT_EQ(state.rawText(), q("{\xF0\xA0\xAE\xB7|[2]}\xF0\x9F\x98\x80"));
    // Node 1 is now the emoji alone, two units long, and offset 1 falls between its halves. The
    // whole character must become the base of the ruby.
    state.setSelection(0, 1, 1);
    ASSERT_TRUE(state.updateRubyText(q("えがお")));
    EXPECT_EQ(state.rawText(), q("{\xF0\xA0\xAE\xB7|[2]}{\xF0\x9F\x98\x80|えがお}"));
    state.setSelection(0, 0);
    state.mergeSelectedWithNext();
    EXPECT_EQ(state.rawText(), q("{\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80|[2]＋えがお}"));
    // The merge left one ＋ for two base characters, so the split cuts at the marker and restores
    // both rubies exactly, the empty reading included.
    state.splitSelectedNode();
    EXPECT_EQ(state.rawText(), q("{\xF0\xA0\xAE\xB7|[2]}{\xF0\x9F\x98\x80|えがお}"));
    // Scans in both directions: a high half needs a low one after it and a low half needs a high
    // one before it. Either check alone would miss one kind of stray half.
    const QString raw = state.rawText();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i].isHighSurrogate()) {
            EXPECT_TRUE(i + 1 < raw.size() && raw[i + 1].isLowSurrogate());
        }
        if (raw[i].isLowSurrogate()) {
            EXPECT_TRUE(i > 0 && raw[i - 1].isHighSurrogate());
        }
    }
}

// The loaded text spells out its slots as [], which the document writes as [2]. A refusal must not
// even rewrite the raw text into that form, so the two are expected to differ at the end.
TEST_F(CommandState, RefusedReadingChangesNothing)
{
    load("{今日|[]きょ[]う}");
    state.setSelection(0, 0);
    QSignalSpy spy(&state, &LyricsStateService::changed);
    EXPECT_FALSE(state.updateRubyText(q("a}b")));
    EXPECT_FALSE(state.updateRubyText(q("[1]")));
    EXPECT_FALSE(state.updateRubyText(q("a\nb")));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(state.rawText(), q("{今日|[]きょ[]う}"));
    EXPECT_EQ(state.document()->toLrcString(), q("{今日|[2]きょう}"));
}

TEST(RubyReadings, ValidOnlyWhenTheyReadBackAsThemselves)
{
    // Brackets, a closing brace and line breaks would end the reading or be taken for a tag, while
    // |, ＋ and { are plain text inside it. 0xD842 and 0xDFB7 are the halves of the pair
    // "\xF0\xA0\xAE\xB7"; alone or in reverse order they have no UTF-8 form and would be lost on
    // writing.
    const struct {
        QString reading;
        bool valid;
    } cases[] = {
        {q("きょう"), true},
        {q(""), true},
        {q("a|b＋c{"), true},
        {q("\xF0\xA0\xAE\xB7"), true},
        {q("[き"), false},
        {q("き]"), false},
        {q("a}"), false},
        {q("a\nb"), false},
        {q("a\rb"), false},
        {q("a") + QChar(0xD842), false},
        {QString(QChar(0xDFB7)) + q("b"), false},
        {QString(QChar(0xDFB7)) + QChar(0xD842), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LyricsStateService::isValidRubyReading(c.reading), c.valid) << c.reading.toStdString();
}

// Readings and names that would not read back as themselves change nothing.
TEST_F(CommandState, UnwritableReadingsAndNamesAreRefused)
{
    const QString loneHigh = q("a") + QChar(0xD842);
    const QString loneLow = QString(QChar(0xDFB7)) + q("b");
    const struct {
        const char *text;
        QList<int> selection;
        // Returns bool, unlike Command, so that the refusal itself can be checked as well as its
        // lack of effect.
        std::function<bool(LyricsStateService &)> call;
    } cases[] = {
        {"{今日|[2]きょう}", {0, 0, 0}, [&](auto &s) { return s.updateRubyText(loneHigh); }},
        {"今日", {0, 0, 1}, [&](auto &s) { return s.updateRubyText(loneLow); }},
        {"{今日|[2]きょう}", {0, 0, 0}, [](auto &s) { return s.updateRubyText(q("[き")); }},
        {"[1]今日", {0, 0, 0}, [](auto &s) { return s.updateRubyText(q("[1]")); }},
        {"[1]こ", {0, 1, 0}, [](auto &s) { return s.togglePrefixBeforeSelection(q("Aki") + QChar(0xD800), {q("Aki")}); }},
        {"[1]こ", {0, 1, 0}, [&](auto &s) { return s.togglePrefixBeforeSelection(loneLow, {}); }},
    };
    for (const auto &c : cases) {
        load(c.text);
        state.setSelection(c.selection[0], c.selection[1], c.selection[2]);
        // A new spy for each case, set up after load and selection, since all the cases share one
        // state.
        QSignalSpy spy(&state, &LyricsStateService::changed);
        EXPECT_FALSE(c.call(state)) << c.text;
        EXPECT_EQ(spy.count(), 0) << c.text;
        EXPECT_EQ(state.rawText(), q(c.text));
    }
}

// After a raw-text edit the selection may point anywhere: no command crashes
// or touches the document.
TEST_F(CommandState, StaleSelectionAfterRawEdit)
{
    const std::vector<Command> commands = {add, removeOne, toggleEnd, merge, split, reading("x")};
    // A line past the end, a node past the end and a negative node. The text is loaded anew for
    // every command, so one command cannot hide the effect of another.
    for (const QList<int> &selection : {QList<int>{5, 0, 0, 0}, QList<int>{0, 9, 0, 3}, QList<int>{0, -1, 0, -1}}) {
        for (const Command &command : commands) {
            load("{今日|[2]きょう}[10]\n[1]あ[1]い");
            state.setSelection(selection[0], selection[1], selection[2], selection[3]);
            state.updateFromRawText(q("[1]x"));
            // The raw edit comes before the spy because it is a change of its own. From here on
            // even removeOne must stay silent, although it signals on a valid node with nothing to
            // remove.
            QSignalSpy spy(&state, &LyricsStateService::changed);
            command(state);
            EXPECT_EQ(state.document()->toLrcString(), q("[1]x"));
            EXPECT_EQ(state.rawText(), q("[1]x"));
            EXPECT_EQ(spy.count(), 0);
        }
    }
}

// Singer prefixes.
struct Prefixes : CommandState {
    // The names that are looked for in the text. A name is recognised only if the caller's list
    // holds it; the same "Aki" matched against blank names gives nullopt.
    const QStringList names{q("Aki"), q("Ben")};
};

// The name goes before the tag of the selected text, at the end of the text node こ. No node is
// added, so the path {0, 3, 0, 2} still points at ん and its tag.
TEST_F(Prefixes, InsertBeforeTheUnitKeepsTheSelection)
{
    load("[1]こ[1]ん");
    state.setSelection(0, 3, 0, 2);
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aki"), names));
    EXPECT_EQ(state.rawText(), q("[1]こAki[1]ん"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 3, 0, 2}));
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Aki"));
}

// The name is trimmed before it is compared, so " Aki " removes "Aki". That empties node 0, which
// disappears, and the selection moves down from {0, 2, 0, 1} to {0, 1, 0, 0}. A different name
// takes the place of the old one instead of joining it, so the node and the indexes stay.
TEST_F(Prefixes, ToggleRemovesOrReplaces)
{
    load("Aki[1]こ");
    state.setSelection(0, 2, 0, 1);
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q(" Aki "), names));
    EXPECT_EQ(state.rawText(), q("[1]こ"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 1, 0, 0}));

    load("Aki[1]こ");
    state.setSelection(0, 2, 0, 1);
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Ben"), names));
    EXPECT_EQ(state.rawText(), q("Ben[1]こ"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 2, 0, 1}));
}

// Here the name itself is selected and vanishes with its node. The selection passes to the text
// behind it, together with the tag in front of that text.
TEST_F(Prefixes, NameAtTheSelectionIsRemoved)
{
    load("Aki[1]こ");
    state.setSelection(0, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Aki"));
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aki"), names));
    EXPECT_EQ(state.rawText(), q("[1]こ"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 1, 0, 0}));
}

// The search runs backwards from the selection, across line ends, and the nearest name wins. At う
// in the last line "Ben" still lies ahead, so "Aki" from the first line holds; at え "Ben" has
// taken over.
TEST_F(Prefixes, EarlierNamesStayInEffect)
{
    load("Aki[1]あ\n[1]い\n[1]う Ben[1]え");
    state.setSelection(1, 1, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Aki"));
    state.setSelection(2, 1, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Aki"));
    state.setSelection(2, 3, 0, 2);
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Ben"));
    state.setSelection(0, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection({q(" "), q("")}), std::nullopt);
    load("[1]あ");
    state.setSelection(0, 1, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection(names), std::nullopt);
}

// Both names fit the start of "Aiko". Taking the shorter one would report the wrong singer, and
// removing it would leave "ko" in the text.
TEST_F(Prefixes, LongerNameWins)
{
    load("Aiko[1]こ");
    state.setSelection(0, 0, 0);
    EXPECT_EQ(state.matchingPrefixAtSelection({q("Ai"), q("Aiko")}), q("Aiko"));
    state.setSelection(0, 2, 0, 1);
    EXPECT_EQ(state.matchingPrefixAtSelection({q("Ai"), q("Aiko")}), q("Aiko"));
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aiko"), {q("Ai"), q("Aiko")}));
    EXPECT_EQ(state.rawText(), q("[1]こ"));
}

TEST_F(Prefixes, RefusalsChangeNothing)
{
    load("{今日|[]きょ[]う}[1]こ");
    QSignalSpy spy(&state, &LyricsStateService::changed);
    // No selection has been made since loading, so there is no place to put a name.
    EXPECT_FALSE(state.togglePrefixBeforeSelection(q("Aki"), names));
    state.setSelection(4, 0);
    spy.clear();
    EXPECT_FALSE(state.togglePrefixBeforeSelection(q("Aki"), names));
    // This selection is valid, so the refusals that follow come from the names: blank after
    // trimming, or holding brackets, braces or a line break that would not stay plain text when
    // read back.
    state.setSelection(0, 2, 0, 1);
    spy.clear();
    EXPECT_FALSE(state.togglePrefixBeforeSelection(q("  "), names));
    for (const char *name : {"A[1]", "x]", "{a|b}", "b}", "A\nB"})
        EXPECT_FALSE(state.togglePrefixBeforeSelection(q(name), names)) << name;
    state.setSelection(0, 7);
    spy.clear();
    EXPECT_FALSE(state.togglePrefixBeforeSelection(q("Aki"), names));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(state.rawText(), q("{今日|[]きょ[]う}[1]こ"));
}

// The name becomes a new node at the start of the line and pushes the others up by one. The cursor
// sat on the tag at node 2 and has to follow it to node 3, or the next press would time the wrong
// place.
TEST_F(Prefixes, CursorKeepsItsPlaceInTheSlotList)
{
    load("[1]あ[1]い\n[1]う");
    state.setSelection(0, 1, 0, 0);
    state.startTagging();
    state.setActiveCursorByTap(0, 2, 0);
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aki"), names));
    EXPECT_EQ(state.rawText(), q("Aki[1]あ[1]い\n[1]う"));
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 3, 0, false}));
}

// A selection inside a surrogate pair puts the name before the whole character.
TEST_F(Prefixes, NameGoesBeforeTheWholeCharacter)
{
    // The -1 means that no tag belongs to the selection, so in the third case the name goes
    // between tag and character and not before the tag. In the second, offset 2 lies inside the
    // pair that starts at 1, and the name is put at 1.
    const struct {
        const char *text;
        QList<int> selection;
        const char *after;
    } cases[] = {
        {"\xF0\xA0\xAE\xB7野", {0, 0, 1, -1}, "Aki\xF0\xA0\xAE\xB7野"},
        {"あ\xF0\xA0\xAE\xB7", {0, 0, 2, -1}, "あAki\xF0\xA0\xAE\xB7"},
        {"[1]\xF0\xA0\xAE\xB7", {0, 1, 1, -1}, "[1]Aki\xF0\xA0\xAE\xB7"},
    };
    for (const auto &c : cases) {
        load(c.text);
        state.setSelection(c.selection[0], c.selection[1], c.selection[2], c.selection[3]);
        EXPECT_EQ(state.matchingPrefixAtSelection(names), std::nullopt) << c.text;
        EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aki"), names)) << c.text;
        EXPECT_EQ(state.rawText(), q(c.after));
        EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Aki")) << c.text;
        // Toggled again, the name goes and the text is as before.
        EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Aki"), names)) << c.text;
        EXPECT_EQ(state.rawText(), q(c.text));
    }
}

// The name goes before the tag that stands ahead of the ruby, so the ruby moves from node 1 to
// node 2. The path comes back with -1, without the tag index that was given.
TEST_F(Prefixes, RubySelection)
{
    load("[1]{今日|きょう}");
    state.setSelection(0, 1, 0, 0);
    EXPECT_TRUE(state.togglePrefixBeforeSelection(q("Ben"), names));
    EXPECT_EQ(state.rawText(), q("Ben[1]{今日|きょう}"));
    EXPECT_EQ(state.selectionPath(), (QList<int>{0, 2, 0, -1}));
    EXPECT_EQ(state.matchingPrefixAtSelection(names), q("Ben"));
}

} // namespace
