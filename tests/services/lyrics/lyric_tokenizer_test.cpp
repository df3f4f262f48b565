/*
 * Checks how LyricTokenizer cuts lyrics into singable units and readings into morae, and how it
 * sets check points and end tags on a parsed line. The tables pair an input with its expected
 * parts or LRC text. Beyond the single results they hold two general rules: the units joined
 * together give back the input, and tagging a line a second time changes nothing.
 */
#include "services/lyrics/lyric_tokenizer.h"

#include "parser/lrc_parser.h"
#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList texts(const QList<TextToken> &tokens)
{
    QStringList out;
    for (const TextToken &token : tokens)
        out.append(token.text);
    return out;
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(q(item));
    return out;
}

struct SplitCase {
    const char *text;
    // Does not own its items; the braces of each case keep them alive as long as the array of
    // cases.
    std::initializer_list<const char *> parts;
};

TEST(LyricTokenizer, Tokens)
{
    const SplitCase cases[] = {
        {"", {}},
        {"きょうは", {"きょ", "う", "は"}},
        {"がっこう", {"がっ", "こ", "う"}},
        {"ラーメン", {"ラー", "メ", "ン"}},
        {"人々", {"人々"}},
        {"「こんにちは」", {"「こ", "ん", "に", "ち", "は」"}},
        {"Hello, world!", {"Hello, ", "world!"}},
        {"2024年", {"2024", "年"}},
        {"ＡＢＣ１２３", {"ＡＢＣ１２３"}},
        {"A・B", {"A", "・", "B"}},
        {"！？", {"！？"}},
        {"ｶﾀｶﾅ", {"ｶﾀｶﾅ"}},
        {"あｶﾀ", {"あｶﾀ"}},
        {"が゛ー、 x", {"が゛ー、 ", "x"}},
        {"\xF0\xA0\xAE\xB7野", {"\xF0\xA0\xAE\xB7野"}},
        {"野\xF0\xA0\xAE\xB7", {"野\xF0\xA0\xAE\xB7"}},
        // Characters in no class (not even white space in the tokenizer's
        // own list) join the unit before them, or open the next one.
        {"a\u00E9b", {"a\u00E9", "b"}},
        {"あ\u2605い", {"あ\u2605", "い"}},
        {"aｶb", {"aｶ", "b"}},
        {"a\xF0\xA0\xAE\xB7" "b", {"a\xF0\xA0\xAE\xB7", "b"}},
        {"\u2605\u00E9a", {"\u2605\u00E9a"}},
    };
    for (const SplitCase &c : cases) {
        const QList<TextToken> tokens = LyricTokenizer::tokenize(q(c.text));
        EXPECT_EQ(texts(tokens), list(c.parts)) << c.text;
        // No character may be lost or moved, so spaces and punctuation have to stay inside some
        // unit, as in "Hello, ".
        EXPECT_EQ(texts(tokens).join(QString()), q(c.text)) << c.text;
    }
}

// Small ょ and っ and the long mark join the kana before them, but ゎ, ヵ and ヶ stand alone, and so
// does a ゃ with nothing before it. Of the sound marks ゛ joins and ゜ does not.
TEST(LyricTokenizer, Morae)
{
    const SplitCase cases[] = {
        {"きょう", {"きょ", "う"}},
        {"がっこう", {"がっ", "こ", "う"}},
        {"ラーメン", {"ラー", "メ", "ン"}},
        {"ゃあ", {"ゃ", "あ"}},
        {"わゎ", {"わ", "ゎ"}},
        {"かヵヶ", {"か", "ヵ", "ヶ"}},
        {"は゜", {"は", "゜"}},
        {"か゛", {"か゛"}},
        // A surrogate pair is one character, and a mora of its own.
        {"\xF0\xA0\xAE\xB7", {"\xF0\xA0\xAE\xB7"}},
        {"よし\xF0\xA0\xAE\xB7ゃ", {"よ", "し", "\xF0\xA0\xAE\xB7ゃ"}},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}},
        {"", {}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(LyricTokenizer::splitIntoMorae(q(c.text)), list(c.parts)) << c.text;
}

struct LineCase {
    const char *before;
    const char *after;
};

// autoTagLine changes the line in place, so the text is parsed first and written out afterwards.
QString autoTagged(const QString &text)
{
    LyricLine line = LrcParser::parseLine(text);
    LyricTokenizer::autoTagLine(line);
    return line.toLrcString();
}

// A tag in front of a ruby moves into it when the ruby has no slots, with its time, and is dropped
// when the ruby has its own. A space between Japanese units gets an end tag before it, one next to
// Latin letters does not, and blank lines stay bare.
TEST(LyricTokenizer, CheckPoints)
{
    const LineCase cases[] = {
        {"こんにちは 世界", "[1]こ[1]ん[1]に[1]ち[1]は[10] [1]世[1]界[10]"},
        {"こんにちは\u3000世界", "[1]こ[1]ん[1]に[1]ち[1]は[10]\u3000[1]世[1]界[10]"},
        {"Hello world", "[1]Hello [1]world[10]"},
        {"[00:01:00]こんにちは", "[00:01:00]こ[1]ん[1]に[1]ち[1]は[10]"},
        {"{今日|きょう}は", "{今日|[1]きょう}[1]は[10]"},
        {"[1]{今日|[2]きょう}", "{今日|[2]きょう}[10]"},
        {"[00:01:00]{今日|きょう}", "{今日|[00:01:00]きょう}[10]"},
        {"[1]こ[10]", "[1]こ[10]"},
        {"", ""},
        {"   ", "   "},
        {"、", "、[10]"},
        {"[1]こん", "[1]こ[1]ん[10]"},
        {"あ x", "[1]あ [1]x[10]"},
        {"ＡＢＣ", "ＡＢＣ[10]"},
        {"{|x} あ", "{|[1]x} [1]あ[10]"},
    };
    for (const LineCase &c : cases) {
        const QString once = autoTagged(q(c.before));
        EXPECT_EQ(once, q(c.after)) << c.before;
        // Check points placed once stay as they are.
        const QString twice = autoTagged(LrcParser::parseLine(once).toLrcString());
        EXPECT_EQ(twice, LrcParser::parseLine(once).toLrcString()) << c.before;
    }
}

TEST(LyricTokenizer, EndTagsAtSpacesLeaveTheInputAlone)
{
    const LyricLine line = LrcParser::parseLine(q("あ い  う"));
    const LyricNodeList result = LyricTokenizer::insertEndTagsAtSpaces(line.nodes);
    // The text is cut at its spaces, and a run of two stays one node behind a single end tag. The
    // source line, described next, must still be one uncut text.
    EXPECT_EQ(describeNodes(result), "\"あ\" <10|> \" \" \"い\" <10|> \"  \" \"う\"");
    EXPECT_EQ(describeLine(line), "\"あ い  う\"");
    // Edges of the line and Latin letters get none.
    EXPECT_EQ(describeNodes(LyricTokenizer::insertEndTagsAtSpaces(LrcParser::parseLine(q(" あ a い ")).nodes)),
        "\" \" \"あ\" \" \" \"a\" \" \" \"い\" \" \"");
}

} // namespace
