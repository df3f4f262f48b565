/*
 * Checks that lyric text survives being parsed into nodes and written back. A table pins single
 * lines node by node, further tests cover document lines, slot counts and recorded times, and the
 * last one feeds random lines to the parser and compares the nodes with a second, independent
 * reading of the text rules. Writing may normalise a line, so the tests mostly ask for a stable
 * result after repeated cycles instead of an unchanged input.
 */
#include "parser/lrc_parser.h"

#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One full read and write of a document, the step that must not lose anything when it is repeated.
QString cycle(const QString &text)
{
    return LrcParser::parseDocument(text).toLrcString();
}

struct LineCase {
    const char *input;
    // The notation of describeLine: a tag is <type|time>, a text stands in quotes, and a ruby is
    // {base|nodes}, with blanks between neighbouring nodes.
    const char *nodes;
    // Differs from input where writing normalises, for example "[+3]" becomes "[3]" and
    // "[ab|00:01:00]" loses the type that is no number.
    const char *written;
};

class LineReading : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReading, ReadsAndWritesBack)
{
    const LineCase &c = GetParam();
    const LyricLine line = LrcParser::parseLine(q(c.input));
    EXPECT_EQ(describeLine(line), c.nodes) << c.input;
    EXPECT_EQ(line.toLrcString(), q(c.written)) << c.input;
}

// A count spreads slots over a reading. With [5] and three characters, each character gets one and
// the two left over follow at the end; with [2], the second slot covers the last two characters.
// Untimed inner tags are folded into the first tag's count when written, but a recorded time keeps
// them apart, as in "[2|00:01:00]きょ[]う". The pair "\xB7" "a" is split because a hex escape would
// otherwise swallow the following a as another digit.
INSTANTIATE_TEST_SUITE_P(Table, LineReading, ::testing::Values(
    LineCase{"[00:12:34]き", "<|00:12:34> \"き\"", "[00:12:34]き"},
    LineCase{"[]", "<|>", "[]"},
    LineCase{"[2]", "<2|>", "[2]"},
    LineCase{"[10]", "<10|>", "[10]"},
    LineCase{"[10|00:01:00]", "<10|00:01:00>", "[10|00:01:00]"},
    LineCase{"[2|00:01:00]", "<2|00:01:00>", "[2|00:01:00]"},
    LineCase{"[ti:Song]", "<|ti:Song>", "[ti:Song]"},
    LineCase{"[ab|00:01:00]", "<|00:01:00>", "[00:01:00]"},
    LineCase{"[+3]", "<3|>", "[3]"},
    LineCase{"[-4|x]", "<-4|x>", "[-4|x]"},
    LineCase{"[|]", "<|>", "[]"},
    LineCase{"[2|]", "<2|>", "[2]"},
    LineCase{"ab[cd", "\"ab\" \"[cd\"", "ab[cd"},
    LineCase{"a{b}c", "\"a\" \"{b}c\"", "a{b}c"},
    LineCase{"abc[", "\"abc\" \"[\"", "abc["},
    LineCase{"{a|b}}", "{a|\"b\"} \"}\"", "{a|b}}"},
    LineCase{"[[]]", "<|[> \"]\"", "[[]]"},
    LineCase{"{a|b|c}", "{a|\"b|c\"}", "{a|b|c}"},
    LineCase{"{|x}", "{|\"x\"}", "{|x}"},
    LineCase{"{a|}", "{a|}", "{a|}"},
    LineCase{"{今日|[2]きょう}", "{今日|<2|> \"き\" <|> \"ょ\" \"う\"}", "{今日|[2]きょう}"},
    LineCase{"{今日|[5]きょう}", "{今日|<5|> \"き\" <|> \"ょ\" <|> \"う\" <|> <|>}", "{今日|[5]きょう}"},
    LineCase{"{今日|[]きょ[]う}", "{今日|<2|> \"きょ\" <|> \"う\"}", "{今日|[2]きょう}"},
    LineCase{"{今日|[2|00:01:00]きょ[]う}", "{今日|<2|00:01:00> \"きょ\" <|> \"う\"}", "{今日|[2|00:01:00]きょ[]う}"},
    LineCase{"{今日|[2]きょう[10]}", "{今日|<2|> \"き\" <|> \"ょ\" \"う\" <10|>}", "{今日|[2]きょう}[10]"},
    LineCase{"{明日|[]あ＋[]した}", "{明日|<1|> \"あ\" \"＋\" <1|> \"した\"}", "{明日|[1]あ＋した}"},
    LineCase{"{明日|[1]あ＋した}", "{明日|<1|> \"あ\" \"＋\" \"した\"}", "{明日|[1]あ＋した}"},
    LineCase{"{x|[0]ab}", "{x|<0|> \"ab\"}", "{x|[0]ab}"},
    LineCase{"{x|[-2]ab}", "{x|<-2|> \"ab\"}", "{x|[-2]ab}"},
    // A surrogate pair is one unit when a reading is cut into slotList.
    LineCase{"{x|[3]\xF0\xA0\xAE\xB7" "a}", "{x|<3|> \"\xF0\xA0\xAE\xB7\" <|> \"a\" <|>}", "{x|[3]\xF0\xA0\xAE\xB7" "a}"},
    // Too large for a count: plain time text, which must read back the same.
    LineCase{"[99999999999]", "<|99999999999>", "[99999999999]"},
    LineCase{"[ 2 ]", "<| 2 >", "[ 2 ]"}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return "case" + std::to_string(info.index); });

// The count limits only how many tags are created. The first tag still carries 101, so the written
// text is unchanged although just 100 tags exist.
TEST(LrcParser, SlotCountsAreClamped)
{
    const LyricLine line = LrcParser::parseLine(q("{x|[101]a}"));
    const auto *ruby = dynamic_cast<const LyricRuby *>(line.nodes[0].get());
    ASSERT_NE(ruby, nullptr);
    const auto tags = std::count_if(ruby->rubyNodes.begin(), ruby->rubyNodes.end(),
        [](const LyricNodePtr &node) { return dynamic_cast<const LyricTimeTag *>(node.get()) != nullptr; });
    EXPECT_EQ(tags, 100);
    EXPECT_EQ(line.toLrcString(), q("{x|[101]a}"));
}

TEST(LrcParser, DocumentLines)
{
    // Empty text still makes one line without nodes, and a final line break makes an empty second
    // line. A document with no lines at all also writes as empty text.
    const LyricDocument empty = LrcParser::parseDocument(QString());
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_TRUE(empty.lines[0].nodes.empty());
    EXPECT_EQ(empty.toLrcString(), QString());

    const LyricDocument twoLines = LrcParser::parseDocument(q("a\n"));
    ASSERT_EQ(twoLines.lines.size(), 2u);
    EXPECT_TRUE(twoLines.lines[1].nodes.empty());
    EXPECT_EQ(twoLines.toLrcString(), q("a\n"));

    EXPECT_EQ(LyricDocument().toLrcString(), QString());
}

TEST(LrcParser, TrailingWhiteSpaceGoesLeadingStays)
{
    // The blanks removed at the end include the no-break space, the ideographic space, the byte
    // order mark and the carriage return of a CRLF break, so the written text uses plain line
    // feeds. The second line has no break after it and is trimmed too.
    const LyricDocument document = LrcParser::parseDocument(q("  a \t\u00a0\u3000\ufeff\r\n b\u2003"));
    EXPECT_EQ(document.toLrcString(), q("  a\n b"));
}

TEST(LrcParser, UntimedRubyNormalisesToCodeUnitSlots)
{
    // The cut after きょ is lost because only the count 2 is written. Reading it again gives one
    // character to the first slot and the rest to the second.
    EXPECT_EQ(cycle(q("{今日|[]きょ[]う}")), q("{今日|[2]きょう}"));
    const LyricDocument again = LrcParser::parseDocument(q("{今日|[2]きょう}"));
    EXPECT_EQ(describeLine(again.lines[0]), "{今日|<2|> \"き\" <|> \"ょ\" \"う\"}");
}

// Untyped tags whose time would read back as something else keep their content.
TEST(LrcParser, UntypedTagContentSurvivesCycles)
{
    struct Case { const char *input; const char *time; };
    // The leading pipe is what keeps these apart from typed tags: "[01]" would be read as the
    // count 1, and "[x|y|z]" would drop x as a type. Four cycles make sure the pipe is written
    // each time.
    for (const Case &c : {Case{"[|x|y|z]", "x|y|z"}, Case{"[|01]", "01"}, Case{"[|-7]", "-7"}, Case{"[||]", "|"}}) {
        QString text = q(c.input);
        for (int i = 0; i < 4; ++i) {
            const LyricDocument document = LrcParser::parseDocument(text);
            ASSERT_EQ(document.lines[0].nodes.size(), 1u) << c.input;
            const auto *tag = dynamic_cast<const LyricTimeTag *>(document.lines[0].nodes[0].get());
            ASSERT_NE(tag, nullptr);
            EXPECT_FALSE(tag->type.has_value()) << c.input << " cycle " << i;
            EXPECT_EQ(tag->time, q(c.time)) << c.input << " cycle " << i;
            text = document.toLrcString();
        }
    }
}

// Collects the slot tags in reading order. The pointers belong to the ruby's nodes and are dead as
// soon as the document holding them is replaced.
std::vector<LyricTimeTag *> slotTags(LyricRuby &ruby)
{
    std::vector<LyricTimeTag *> slotList;
    for (auto &node : ruby.rubyNodes) {
        auto *tag = dynamic_cast<LyricTimeTag *>(node.get());
        if (tag && tag->isSlotTag())
            slotList.push_back(tag);
    }
    return slotList;
}

// Each press writes one time and runs a write-and-read cycle: the ruby keeps
// its number of slotList and every recorded time stays on its slot.
TEST(LrcParser, TimedRubyKeepsSlotsThroughCycles)
{
    for (const char *input : {"{今日|[3]＋}", "{今日|[1]＋}", "{今日|[2]き＋ょう}", "{明日|[4]あ＋した}", "{明日|[]あ＋[]した}",
             "{今日|[3]\xF0\xA0\xAE\xB7＋a}"}) {
        LyricDocument document = LrcParser::parseDocument(q(input));
        auto *ruby = dynamic_cast<LyricRuby *>(document.lines[0].nodes[0].get());
        ASSERT_NE(ruby, nullptr);
        const std::size_t slotCount = slotTags(*ruby).size();
        ASSERT_GT(slotCount, 0u);
        QStringList times;
        for (std::size_t press = 0; press < slotCount; ++press) {
            // Each press gets a different time, so a time that moved to another slot cannot go
            // unnoticed.
            times.append(LyricTimeTag::formatDuration(qint64(press + 1) * 1'000'000));
            slotTags(*ruby)[press]->time = times.last();
            for (int cycle = 0; cycle < 3; ++cycle) {
                document = LrcParser::parseDocument(document.toLrcString());
                // Assigning the document destroyed the old nodes, so the ruby has to be looked up
                // again before it is used.
                ruby = dynamic_cast<LyricRuby *>(document.lines[0].nodes[0].get());
                ASSERT_NE(ruby, nullptr);
                const auto slotList = slotTags(*ruby);
                ASSERT_EQ(slotList.size(), slotCount) << input << " press " << press;
                // Slots up to the current press hold their own times and the later ones are still
                // empty. With three slots after the second press that means two times and one
                // blank.
                for (std::size_t k = 0; k < slotCount; ++k)
                    EXPECT_EQ(slotList[k]->time, k <= press ? times[k] : QString()) << input << " slot " << k;
            }
        }
    }
}

// Each "[" or "{" that forms nothing must not search the rest of the line
// again: read quadratically, these lines would take far longer than any test
// timeout (their speed is measured in bench/).
TEST(LrcParser, UnmatchedBracketsReadInOnePass)
{
    const QString brackets = QString(300000, u'[');
    // Here a closing brace exists but no pipe, so every opening brace fails for the lack of a
    // pipe. The next line is the reverse, with a pipe but nothing that closes.
    const QString braces = QString(300000, u'{') + q("}");
    const QString pipes = QString(150000, u'{') + QString(150000, u'[') + q("|");
    for (const QString &line : {brackets, braces, pipes}) {
        const LyricLine parsed = LrcParser::parseLine(line);
        // One text a bracket; the closing character joins the last one.
        EXPECT_EQ(parsed.nodes.size(), 300000u);
        EXPECT_EQ(parsed.toLrcString(), line);
    }
}

// Joins 1 to 23 random pieces. Without closers the pieces contain no "]" or "}", so no tag or ruby
// can form; with them, ready-made tags and ruby beginnings raise the chance of nested and broken
// elements.
QString randomLine(QRandomGenerator &random, bool withClosers)
{
    static const QStringList openers = {q("["), q("{"), q("|"), q("＋"), q("0"), q("1"), q("2"), q("き"), q("今"),
        q("\xF0\xA0\xAE\xB7"), q(" "), q("a")};
    static const QStringList pieces = {
        q("["), q("]"), q("{"), q("}"), q("|"), q("＋"), q("0"), q("1"), q("2"), q("10"), q(":"),
        q("き"), q("ょ"), q("う"), q("今"), q("\xF0\xA0\xAE\xB7"), q("\xF0\x9F\x98\x80"), q(" "), q("a"), q("-"),
        q("[1]"), q("[2|00:01:00]"), q("{今日|"), q("[10]"), q("[]")};
    const QStringList &from = withClosers ? pieces : openers;
    QString line;
    const int length = random.bounded(1, 24);
    for (int i = 0; i < length; ++i)
        line += from[random.bounded(from.size())];
    return line;
}

// The characters a read keeps, in order: rebuilt from the nodes alone.
QString rebuiltFromNodes(const LyricNodeList &nodes)
{
    // A node other than a text becomes "#", which no piece contains, so an element that formed by
    // mistake makes the comparison fail.
    QString out;
    for (const auto &node : nodes) {
        if (const auto *text = dynamic_cast<const LyricText *>(node.get()))
            out += text->text;
        else
            out += u'#';
    }
    return out;
}

// What a line keeps, read straight from the rules of the text form: the
// characters of texts, ruby bases and readings in order, and apart from them
// the time texts of the tags in order (filled-in slots may move a time
// against the reading's characters, never against other times).
struct Kept {
    QString characters;
    QStringList times;
    friend bool operator==(const Kept &, const Kept &) = default;
};

// Both conditions are needed. The pattern refuses blanks, which toInt would skip, and toInt
// refuses numbers beyond int such as 99999999999.
bool isCount(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    bool fits = false;
    text.toInt(&fits);
    return digits.match(text).hasMatch() && fits;
}

// Walks the line once and appends to kept, calling itself for the reading of a ruby. A reading
// ends at the first "}" and so cannot contain another ruby. For "{今日|[2|00:01:00]きょ[]う}" it keeps
// the characters 今日きょう and the single time 00:01:00.
void keptByTheRules(const QString &line, Kept &kept)
{
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == u'[') {
            const qsizetype close = line.indexOf(u']', i);
            if (close >= 0) {
                const QString content = line.mid(i + 1, close - i - 1);
                const qsizetype pipe = content.indexOf(u'|');
                // After a pipe everything is time, even further pipes. Without one, a count has no
                // time and any other content is the time itself.
                const QString time = pipe >= 0 ? content.mid(pipe + 1) : isCount(content) ? QString() : content;
                if (!time.isEmpty())
                    kept.times.append(time);
                i = close + 1;
                continue;
            }
        } else if (line[i] == u'{') {
            const qsizetype close = line.indexOf(u'}', i);
            const qsizetype pipe = line.indexOf(u'|', i + 1);
            // The pipe must come before the first closing brace; otherwise the brace is an
            // ordinary character.
            if (close >= 0 && pipe >= 0 && pipe < close) {
                kept.characters += line.mid(i + 1, pipe - i - 1);
                keptByTheRules(line.mid(pipe + 1, close - pipe - 1), kept);
                i = close + 1;
                continue;
            }
        }
        // Also reached by a bracket or brace that opened nothing. Only that one character is kept,
        // and the search goes on right behind it.
        kept.characters += line[i++];
    }
}

void keptByTheNodes(const LyricNodeList &nodes, Kept &kept)
{
    for (const auto &node : nodes) {
        if (const auto *text = dynamic_cast<const LyricText *>(node.get())) {
            kept.characters += text->text;
        } else if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node.get())) {
            // Slots filled in by the parser have no time and are skipped, as they have no
            // counterpart in the line.
            if (!tag->time.isEmpty())
                kept.times.append(tag->time);
        } else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get())) {
            kept.characters += ruby->baseText;
            keptByTheNodes(ruby->rubyNodes, kept);
        }
    }
}

TEST(LrcParser, RandomLinesKeepEveryCharacterAndSettle)
{
    // The fixed seed gives the same lines in every run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int n = 0; n < 4000; ++n) {
        // Without "]" or "}" nothing forms an element: the texts give the line back.
        const bool withClosers = n % 2 == 0;
        const QString input = randomLine(random, withClosers);
        const LyricLine line = LrcParser::parseLine(input);
        // Every character of the line lands in a node, in its order.
        for (const auto &node : line.nodes) {
            if (const auto *text = dynamic_cast<const LyricText *>(node.get())) {
                EXPECT_FALSE(text->text.isEmpty());
            }
        }
        Kept expected, read;
        keptByTheRules(input, expected);
        keptByTheNodes(line.nodes, read);
        EXPECT_EQ(read.characters, expected.characters) << input.toStdString();
        EXPECT_EQ(read.times, expected.times) << input.toStdString();
        if (!withClosers) {
            EXPECT_EQ(rebuiltFromNodes(line.nodes), input);
        }

        const QString once = line.toLrcString();
        const QString twice = LrcParser::parseLine(once).toLrcString();
        const QString thrice = LrcParser::parseLine(twice).toLrcString();
        // The first write may still normalise, so stability is asked from the second write
        // onwards.
        EXPECT_EQ(thrice, twice) << input.toStdString();
        // Slots are cut between characters, so a half surrogate in either text would mean that a
        // pair was split by a tag.
        for (const QString &written : {once, twice}) {
            for (qsizetype i = 0; i < written.size(); ++i) {
                const bool high = written[i].isHighSurrogate();
                const bool low = written[i].isLowSurrogate();
                if (high) {
                    EXPECT_TRUE(i + 1 < written.size() && written[i + 1].isLowSurrogate()) << input.toStdString();
                }
                if (low) {
                    EXPECT_TRUE(i > 0 && written[i - 1].isHighSurrogate()) << input.toStdString();
                }
            }
        }
    }
}

} // namespace
