// Commands whose written text would read back as other lyrics are refused;
// the normalisations of the text form go through.
#include "services/lyrics/lyrics_state_service.h"

#include "parser/lrc_parser.h"
#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

using Step = std::function<bool(LyricsStateService &)>;

struct RefusedCase {
    const char *name;
    const char *text;
    // Puts the state where the command acts.
    std::function<void(LyricsStateService &)> prepare;
    Step command;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, LeavesStateTextAndSelectionAsTheyWere)
{
    const RefusedCase &c = GetParam();
    LyricsStateService state;
    state.taggingOffsetMs = 0;
    state.loadLrcText(q(c.text));
    c.prepare(state);
    const std::string lineBefore = describeLine(state.document()->lines[0]);
    const auto selectionBefore = state.selectionPath();
    const auto cursorBefore = state.activeCursor();
    const auto slotsBefore = state.allSlots();
    QSignalSpy changed(&state, &LyricsStateService::changed);
    QSignalSpy refused(&state, &LyricsStateService::refused);

    EXPECT_FALSE(c.command(state));
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(state.rawText(), q(c.text));
    EXPECT_EQ(describeLine(state.document()->lines[0]), lineBefore);
    EXPECT_EQ(state.selectionPath(), selectionBefore);
    EXPECT_EQ(state.activeCursor(), cursorBefore);
    EXPECT_EQ(state.allSlots(), slotsBefore);
}

void select(LyricsStateService &state, int node, int offset = 0)
{
    state.setSelection(0, node, offset);
}

INSTANTIATE_TEST_SUITE_P(Commands, Refused, ::testing::Values(
    RefusedCase{"readingOverBaseWithPipe", "[1]a|b", [](auto &s) { select(s, 0); },
        [](auto &s) { return s.updateRubyText(q("x")); }},
    RefusedCase{"readingOverBaseWithBrace", "a}b", [](auto &s) { select(s, 0, 9); },
        [](auto &s) { return s.updateRubyText(q("x")); }},
    RefusedCase{"mergeOverPipe", "[1]A|B[1]C", [](auto &s) { select(s, 0); },
        [](auto &s) { return s.mergeSelectedWithNext(); }},
    RefusedCase{"checkPointOnBrace", "[1]}x", [](auto &s) { select(s, 0); },
        [](auto &s) { return s.addCursorToSelected(); }},
    RefusedCase{"pressInsideBraces", "[1]あ{[1]い}",
        [](auto &s) {
            s.startTagging();
            s.setActiveCursorByTap(0, 3, 0);
        },
        [](auto &s) { return s.recordTimestamp(1'000'000); }},
    // The end tag's time brings in the "|" that the braces were missing.
    RefusedCase{"releaseInsideBraces", "[1]{x[10]}", [](auto &s) { s.startTagging(); },
        [](auto &s) { return s.recordEndTag(1'000'000); }},
    // A name holding "|" would join the braces around it into a ruby.
    RefusedCase{"prefixWithPipe", "{x[1]y}", [](auto &s) { s.setSelection(0, 2, 0, 1); },
        [](auto &s) { return s.togglePrefixBeforeSelection(q("A|"), {q("A|")}); }}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// The press is refused as a whole: its release neither writes nor moves the
// cursor, and the next press tries the same slot again.
TEST(RefusedPress, ReleaseDoesNotMoveTheCursor)
{
    LyricsStateService state;
    state.taggingOffsetMs = 0;
    state.loadLrcText(q("[1]あ{[1]い}[1]う"));
    state.startTagging();
    state.setActiveCursorByTap(0, 3, 0);
    ASSERT_FALSE(state.recordTimestamp(1'000'000));
    QSignalSpy changed(&state, &LyricsStateService::changed);
    EXPECT_FALSE(state.recordEndTag(1'500'000));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(state.activeCursor(), (TaggingSlot{0, 3, 0, false}));
    EXPECT_EQ(state.rawText(), q("[1]あ{[1]い}[1]う"));
    // A press that goes through is released as always.
    state.setActiveCursorByTap(0, 5, 0);
    EXPECT_TRUE(state.recordTimestamp(2'000'000));
    EXPECT_TRUE(state.recordEndTag(2'500'000));
    EXPECT_EQ(state.rawText(), q("[1]あ{[1]い}[1|00:02:00]う"));
    EXPECT_EQ(state.activeCursor(), std::nullopt);
}

// Normalisations of the text form are no reason to refuse.
TEST(ReadBack, NormalisingCommandsGoThrough)
{
    LyricsStateService state;
    QSignalSpy refused(&state, &LyricsStateService::refused);
    // Merged untimed rubies are written in compact form: one slot fewer.
    state.loadLrcText(q("{今|[1]いま}{日|[1]ひ}"));
    state.setSelection(0, 0);
    EXPECT_TRUE(state.mergeSelectedWithNext());
    EXPECT_EQ(state.rawText(), q("{今日|[1]いま＋ひ}"));
    // Slots laid out anew over a reading, untyped tags that gain a count.
    state.loadLrcText(q("{今日|[]きょ[]う}[]あ"));
    state.setSelection(0, 2, 0, 1);
    EXPECT_TRUE(state.toggleEndTag());
    EXPECT_EQ(state.rawText(), q("{今日|[2]きょう}[]あ[10]"));
    EXPECT_EQ(refused.count(), 0);
}

LyricDocument documentOf(LyricLine line)
{
    std::vector<LyricLine> lines;
    lines.push_back(std::move(line));
    return LyricDocument(std::move(lines));
}

bool readsBack(const LyricDocument &built)
{
    return LyricsStateService::readsBackTheSame(built, LrcParser::parseDocument(built.toLrcString()));
}

// The automatic check points of a plain line, built as the ruby run does.
TEST(ReadBack, CheckPointsOfAPlainLine)
{
    for (const char *text : {"こんにちは 世界", "Hello world", "[00:01:00]こんにちは", "{今日|きょう}は", "、"}) {
        LyricLine line = LrcParser::parseLine(q(text));
        LyricTokenizer::autoTagLine(line);
        EXPECT_TRUE(readsBack(documentOf(std::move(line)))) << text;
    }
}

LyricNodePtr text(const char *utf8)
{
    return std::make_unique<LyricText>(q(utf8));
}

LyricNodePtr tag(std::optional<int> type, const char *time = "")
{
    return std::make_unique<LyricTimeTag>(type, q(time));
}

template <typename... Nodes>
LyricNodeList nodes(Nodes... list)
{
    LyricNodeList out;
    (out.push_back(std::move(list)), ...);
    return out;
}

LyricNodePtr ruby(const char *base, LyricNodeList reading)
{
    return std::make_unique<LyricRuby>(q(base), std::move(reading));
}

// A compact ruby is written as its count and texts and read back with its
// slots laid out anew and only its first end tag, behind it.
TEST(ReadBack, CompactRubyGoesThrough)
{
    LyricLine line(nodes(ruby("今日", nodes(tag(2), text("きょ"), tag(std::nullopt), text("う"), tag(std::nullopt),
        tag(10, "00:02:00"), tag(10))), text("は")));
    const LyricDocument built = documentOf(std::move(line));
    EXPECT_EQ(built.toLrcString(), q("{今日|[2]きょう}[10|00:02:00]は"));
    EXPECT_TRUE(readsBack(built));
}

// A kind derived from text, standing for a singer marker.
class Marker : public LyricText {
public:
    using LyricText::LyricText;
    LyricNodePtr clone() const override { return std::make_unique<Marker>(*this); }
};

// Each of the compared lists, changed alone, makes the documents differ;
// what the text form settles does not.
TEST(ReadBack, ComparesLyricsNotLayout)
{
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    const Case cases[] = {
        {"[1]ab", "[1]ac", false},
        {"[1]ab\n", "[1]ab", false},
        {"{今日|きょう}", "{今日|きよう}", false},
        {"{今|いま}日", "今{日|いま}", false},
        {"[1|00:01:00]a", "[1|00:02:00]a", false},
        {"[1]a[1]b", "[1]ab", false},
        {"{今日|[2|00:01:00]きょう}", "{今日|[1|00:01:00]きょう}", false},
        {"[1]a[10]b", "[1]ab[10]", false},
        {"[1]a[10|00:01:00]", "[1]a[10|00:02:00]", false},
        {"[1]a[1]b", "[]a[3]b", true},
        {"{今日|[2|00:01:00]き[]ょう}", "{今日|[2|00:01:00]きょ[]う}", true},
        {"{今日|[2]きょう[10]}", "{今日|[2]きょう}[10]", true},
        {"ab[cd", "ab[cd", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LyricsStateService::readsBackTheSame(LrcParser::parseDocument(q(c.a)), LrcParser::parseDocument(q(c.b))), c.same)
            << c.a << " / " << c.b;
    }
    // Texts cut differently are the same lyrics; a marker that moves is not.
    const LyricDocument oneText = documentOf(LyricLine(nodes(text("ab[cd"))));
    EXPECT_TRUE(LyricsStateService::readsBackTheSame(oneText, LrcParser::parseDocument(q("ab[cd"))));
    const LyricDocument marked = documentOf(LyricLine(nodes(std::make_unique<Marker>(q("Aki")), text("あ"))));
    const LyricDocument markedLater = documentOf(LyricLine(nodes(text("A"), std::make_unique<Marker>(q("kiあ")))));
    EXPECT_TRUE(LyricsStateService::readsBackTheSame(marked, marked));
    EXPECT_FALSE(LyricsStateService::readsBackTheSame(marked, markedLater));
    EXPECT_FALSE(LyricsStateService::readsBackTheSame(marked, LrcParser::parseDocument(q("Akiあ"))));
}

} // namespace
