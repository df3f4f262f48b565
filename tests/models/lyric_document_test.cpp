/*
 * Checks the lyric model's text format and its copying: times to and from text, tags and ruby
 * readings written as LRC strings, and documents that can be copied and changed independently.
 * Nodes are held through owning pointers to a base class, so the copy tests look at both the
 * written text and the dynamic type of what was copied.
 */
#include "models/lyric_document.h"

#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Times are counted in microseconds, so a millisecond is 1000.
constexpr qint64 ms = 1000;
constexpr qint64 sec = 1000 * ms;
constexpr qint64 minute = 60 * sec;

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(LyricTimeTag, FormatDuration)
{
    // Minutes, seconds and hundredths, cut and not rounded: 345 ms gives 34. Full hours are
    // dropped, so 61 minutes are written as 01, and 9999 microseconds are still short of the first
    // hundredth. Even the largest value keeps to 8 characters.
    EXPECT_EQ(LyricTimeTag::formatDuration(minute + 2 * sec + 345 * ms), q("01:02:34"));
    EXPECT_EQ(LyricTimeTag::formatDuration(61 * minute + 5 * sec), q("01:05:00"));
    EXPECT_EQ(LyricTimeTag::formatDuration(0), q("00:00:00"));
    EXPECT_EQ(LyricTimeTag::formatDuration(9999), q("00:00:00"));
    EXPECT_EQ(LyricTimeTag::formatDuration(std::numeric_limits<qint64>::max()).size(), 8);
}

TEST(LyricTimeTag, ParseDuration)
{
    struct Case { const char *text; std::optional<qint64> expected; };
    // The third part is read as decimal places of a second: 3 is 300 ms, 03 is 30 ms, and of 1234
    // only 123 counts. A fourth part is ignored, and a part that is not a number counts 0. Without
    // a colon there is no time at all.
    const Case cases[] = {
        {"01:02:03", minute + 2 * sec + 30 * ms},
        {"01:02.345", minute + 2 * sec + 345 * ms},
        {"1:2:3", minute + 2 * sec + 300 * ms},
        {"01:02:1234", minute + 2 * sec + 123 * ms},
        {"01:02", minute + 2 * sec},
        {"01:02:03:04", minute + 2 * sec + 30 * ms},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {":", 0},
        {"ti:Song", 0},
        {"01:02:", minute + 2 * sec},
        {"01:xx:5z", minute},
        // A minute count too large for 64 bits is not an integer and counts 0.
        {"99999999999999999999:01", sec},
        // A count that fits but whose product does not saturates.
        {"9223372036854775807:00", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808:00", std::numeric_limits<qint64>::min()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LyricTimeTag::parseDuration(q(c.text)), c.expected) << c.text;
}

TEST(LyricTimeTag, WritesTimesThatReadBackAsTheSameTag)
{
    struct Case { std::optional<int> type; const char *time; const char *written; };
    // Without a type, a time that could be taken for a type, such as 01 or +5, or that contains a
    // bar itself gets a bar in front. 99999999999 does not fit an int, so it cannot be mistaken
    // for a type and needs none.
    const Case cases[] = {
        {std::nullopt, "", "[]"},
        {std::nullopt, "00:01:00", "[00:01:00]"},
        {std::nullopt, "x|y|z", "[|x|y|z]"},
        {std::nullopt, "01", "[|01]"},
        {std::nullopt, "+5", "[|+5]"},
        {std::nullopt, "99999999999", "[99999999999]"},
        {2, "", "[2]"},
        {-3, "00:01:00", "[-3|00:01:00]"},
        {10, "", "[10]"},
        {10, "a|b", "[10|a|b]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LyricTimeTag(c.type, q(c.time)).toLrcString(), q(c.written)) << c.written;
}

TEST(LyricRuby, CompactAndFullForms)
{
    // The elements of an initializer list are const and cannot be moved from, so the nodes come as
    // raw pointers and the list takes ownership of each here.
    auto reading = [](std::initializer_list<LyricNode *> nodes) {
        LyricNodeList list;
        for (LyricNode *node : nodes)
            list.emplace_back(node);
        return list;
    };
    // In the compact form the empty untyped tag between the two texts is left out, and the timed
    // end tag is written once, behind the closing brace.
    const LyricRuby compact(q("今日"), reading({new LyricTimeTag(2, {}), new LyricText(q("き")), new LyricTimeTag(),
        new LyricText(q("ょう")), new LyricTimeTag(10, q("00:02:00")), new LyricTimeTag(10, {})}));
    EXPECT_EQ(compact.toLrcString(), q("{今日|[2]きょう}[10|00:02:00]"));
    EXPECT_EQ(compact.toString(), compact.toLrcString());

    // A time inside the reading brings out the full form, in which the end tag stays within the
    // braces.
    const LyricRuby timed(q("今日"), reading({new LyricTimeTag(2, {}), new LyricText(q("き")),
        new LyricTimeTag(std::nullopt, q("00:01:00")), new LyricText(q("ょう")), new LyricTimeTag(10, {})}));
    EXPECT_EQ(timed.toLrcString(), q("{今日|[2]き[00:01:00]ょう[10]}"));

    // As the first node, an empty untyped tag is kept and written as [].
    const LyricRuby untypedFirst(q("a"), reading({new LyricTimeTag(), new LyricText(q("b"))}));
    EXPECT_EQ(untypedFirst.toLrcString(), q("{a|[]b}"));
}

TEST(LyricDocument, CopiesAreDeep)
{
    LyricLine line;
    LyricNodeList reading;
    reading.push_back(std::make_unique<LyricTimeTag>(1, QString()));
    line.nodes.push_back(std::make_unique<LyricRuby>(q("今"), std::move(reading)));
    line.nodes.push_back(std::make_unique<LyricText>(q("日")));
    LyricDocument original;
    // Passing the line by value already copies its nodes; the document under test shares none with
    // it.
    original.lines.push_back(line);

    LyricDocument copy = original;
    auto *ruby = dynamic_cast<LyricRuby *>(copy.lines[0].nodes[0].get());
    ASSERT_NE(ruby, nullptr);
    // The reference form of dynamic_cast throws on a wrong type, so a node copied as another kind
    // fails the test.
    dynamic_cast<LyricTimeTag &>(*ruby->rubyNodes[0]).time = q("00:01:00");
    dynamic_cast<LyricText &>(*copy.lines[0].nodes[1]).text = q("x");

    EXPECT_EQ(original.toLrcString(), q("{今|[1]}日"));
    EXPECT_EQ(copy.toLrcString(), q("{今|[1|00:01:00]}x"));
    // Equal text alone would not show sharing, so the addresses are compared as well.
    EXPECT_NE(copy.lines[0].nodes[0].get(), original.lines[0].nodes[0].get());
}

// A node kind derived from LyricText is written by its text and cloned as itself.
TEST(LyricText, DerivedKindsStayThemselves)
{
    struct Marker : LyricText {
        using LyricText::LyricText;
        // Copying a line goes through clone(), as the static type of a node is only the base. The
        // override has to build a Marker, or the copy would lose its kind.
        LyricNodePtr clone() const override { return std::make_unique<Marker>(*this); }
    };
    LyricLine line;
    line.nodes.push_back(std::make_unique<Marker>(q("Aki")));
    const LyricLine copy = line;
    EXPECT_NE(dynamic_cast<const Marker *>(copy.nodes[0].get()), nullptr);
    EXPECT_EQ(copy.toLrcString(), q("Aki"));
}

} // namespace
