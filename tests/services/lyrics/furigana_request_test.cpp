/*
 * Checks the parts of the furigana exchange that need no network. In a run they follow one
 * another: batches decides which lines share a request, requestBody joins those lines with line
 * breaks, and readAnswer cuts the returned words at the same breaks, so that list k belongs to
 * text k. Node lists are compared as the text describeNodes gives, where <2|> opens a reading with
 * two slots, <|> starts a further slot and quoted strings are the characters themselves.
 */
#include "services/lyrics/furigana_request.h"

#include "support/lyrics_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(FuriganaRequestTest, BodyIsTheFixedJsonText)
{
    EXPECT_EQ(FuriganaRequest::requestBody({q("今日は"), q("Hello")}),
              QByteArray(R"({"id":"corvane","jsonrpc":"2.0","method":"jlp.furiganaservice.furigana","params":{"q":")")
                  + q("今日は").toUtf8() + QByteArray(R"(\nHello","grade":1}})"));
    // Quotes, backslashes and control characters are escaped; other text travels as UTF-8.
    EXPECT_EQ(FuriganaRequest::requestBody({q("a\"b\\c\td\x01")}),
              QByteArray(R"({"id":"corvane","jsonrpc":"2.0","method":"jlp.furiganaservice.furigana","params":{"q":"a\"b\\c\td\u0001","grade":1}})"));
}

TEST(FuriganaRequestTest, BatchesStayWithinTheLimit)
{
    // Lengths go in, and indexes into that list come out, grouped by request.
    struct Case {
        std::vector<qsizetype> lengths;
        std::vector<std::vector<int>> batches;
    };
    // One code unit decides: 1000 + 999 still fits, 1000 + 1000 does not. In the first row 1500 +
    // 400 share a batch, and the further 200 would make 2100, so they start the next one. A line
    // of 2500 is neither split nor dropped but sent by itself.
    const std::vector<Case> cases = {
        {{1500, 400, 200}, {{0, 1}, {2}}},
        {{1000, 999}, {{0, 1}}},
        {{1000, 1000}, {{0}, {1}}},
        {{2500}, {{0}}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FuriganaRequest::batches(c.lengths), c.batches) << c.lengths.size();
}

TEST(FuriganaRequestTest, HostForms)
{
    struct Case {
        const char *host;
        const char *url; // nullptr: unusable
    };
    const std::vector<Case> cases = {
        {"jlp.yahooapis.jp", "https://jlp.yahooapis.jp/FuriganaService/V2/furigana"},
        {"example.com:8443", "https://example.com:8443/FuriganaService/V2/furigana"},
        {"https://10.0.0.1:9", "https://10.0.0.1:9/FuriganaService/V2/furigana"},
        {"https://example.com/", "https://example.com/FuriganaService/V2/furigana"},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000/FuriganaService/V2/furigana"},
        {"http://localhost:1", "http://localhost:1/FuriganaService/V2/furigana"},
        {"http://[::1]:8080", "http://[::1]:8080/FuriganaService/V2/furigana"},
        {"http://example.com", nullptr},
        {"http://127.0.0.2", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"", nullptr},
        {"jlp.yahooapis.jp/other", nullptr},
        {"a b", nullptr},
        {"-bad.example", nullptr},
        {"https://user@example.com", nullptr},
        {"https://example.com/elsewhere", nullptr},
        {"https://example.com?q=1", nullptr},
        {"https://example.com#x", nullptr},
        {"example.com:0", nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = FuriganaRequest::serviceUrl(q(c.host));
        if (c.url) {
            ASSERT_TRUE(url.has_value()) << c.host;
            EXPECT_EQ(url->toString(), q(c.url)) << c.host;
        } else {
            // The text after the expectation is evaluated only when it fails, and then url does
            // hold a value, so reading it is valid.
            EXPECT_FALSE(url.has_value()) << c.host << " -> " << url->toString().toStdString();
        }
    }
}

TEST(FuriganaRequestTest, AppIdForms)
{
    EXPECT_TRUE(FuriganaRequest::isUsableAppId(q("dj00aiZpPWFiYzEyMw--")));
    // The id goes into a request header, where a line break would end the field. The id with a
    // break at its very end has its own entry because the end anchor of a Perl-style regular
    // expression also matches just before one. Wide and non-breaking spaces count as spaces too.
    for (const char *bad : {"", "a b", "a\tb", "ab\n", "a\x7f", "a\x01", "a\u3000b", "\u00a0"})
        EXPECT_FALSE(FuriganaRequest::isUsableAppId(q(bad))) << bad;
}

TEST(FuriganaRequestTest, ExpandedReadings)
{
    // The first argument is the number of slots. Two cut the reading between morae, keeping the
    // small ょ with き; one keeps the whole reading together, however many morae it has.
    EXPECT_EQ(describeNodes(FuriganaRequest::expandRubyNodes(2, q("きょう"))), q("<2|> \"きょ\" <|> \"う\"").toStdString());
    EXPECT_EQ(describeNodes(FuriganaRequest::expandRubyNodes(1, q("しーでぃー"))), q("<1|> \"しーでぃー\"").toStdString());
    EXPECT_EQ(describeNodes(FuriganaRequest::expandRubyNodes(1, q("か"))), q("<1|> \"か\"").toStdString());
}

TEST(FuriganaRequestTest, Answers)
{
    struct Case {
        const char *name;
        const char *words; // the "word" list
        std::vector<const char *> texts;
        // A text gets no list when the surfaces do not spell it exactly: another word, a missing
        // character or words that run out too early. Surplus lists beyond the last text are
        // ignored and are no error.
        std::vector<const char *> lists; // nullptr: the text gets nothing
        // A word that overlaps a singer's name at the start of its text loses its reading. With
        // Aki as singer, Akira in Akira今日 covers those three letters and stays text, while 今日
        // keeps きょう.
        std::vector<const char *> singers = {};
    };
    // A small kana at the start of a word belongs to the mora before it and moves back: ち and ょっと
    // become ちょっ and と, and 日 followed by ょう becomes 日ょ read ひょ. Eleven morae give eleven slots,
    // but ten give just one, because a count of 10 would read as the tag that ends a line.
    // Brackets, bars or line breaks in a word would be taken for lyric markup, so such a word
    // stays plain text.
    const std::vector<Case> cases = {
        {"kanji reading", R"([{"surface":"今日","furigana":"きょう"}])", {"今日"}, {R"({今日|<2|> "きょ" <|> "う"})"}},
        {"latin word: one slot", R"([{"surface":"CD","furigana":"しーでぃー"}])", {"CD"}, {R"({CD|<1|> "しーでぃー"})"}},
        {"same or no furigana stays text",
         R"([{"surface":"は","furigana":"は"},{"surface":"Yo"},{"surface":"!","furigana":null},{"surface":"x","furigana":""}])",
         {"はYo!x"},
         {R"("は" "Yo" "!" "x")"}},
        {"small kana carried back", R"([{"surface":"ち","furigana":"ち"},{"surface":"ょっと","furigana":"ょっと"}])", {"ちょっと"},
         {R"("ちょっ" "と")"}},
        {"carried into a reading", R"([{"surface":"日","furigana":"ひ"},{"surface":"ょう","furigana":"ょう"}])", {"日ょう"},
         {R"({日ょ|<1|> "ひょ"} "う")"}},
        {"cut stops at the furigana's end", R"([{"surface":"日","furigana":"ひ"},{"surface":"ょっ","furigana":"ょ"}])", {"日ょっ"},
         {R"({日ょっ|<1|> "ひょっ"})"}},
        {"first word keeps its small kana", R"([{"surface":"ょ","furigana":"ょ"}])", {"ょ"}, {R"("ょ")"}},
        {"line break in a surface separates texts",
         R"([{"surface":"今日","furigana":"きょう"},{"surface":"は\nHel"},{"surface":"lo"}])",
         {"今日は", "Hello"},
         {R"({今日|<2|> "きょ" <|> "う"} "は")", R"("Hel" "lo")"}},
        {"fewer lists than texts", R"([{"surface":"今日","furigana":"きょう"}])", {"今日", "明日"},
         {R"({今日|<2|> "きょ" <|> "う"})", nullptr}},
        {"more lists than texts", R"([{"surface":"A\nB\nC"}])", {"A", "B"}, {R"("A")", R"("B")"}},
        {"an answer that spells another text", R"([{"surface":"昨日","furigana":"きのう"}])", {"今日"}, {nullptr}},
        {"a dropped character", R"([{"surface":"今","furigana":"いま"}])", {"今日"}, {nullptr}},
        {"structure in a surface or furigana stays text",
         R"([{"surface":"a|b","furigana":"え"},{"surface":"日","furigana":"ひ[1]"},{"surface":"月","furigana":"つ}き"},)"
         R"({"surface":"火","furigana":"ひ{"},{"surface":"水","furigana":"み＋ず"},{"surface":"木","furigana":"き\nき"},)"
         R"({"surface":"金","furigana":"か]ね"},{"surface":"土","furigana":"つ\rち"}])",
         {"a|b日月火水木金土"},
         {R"("a|b" "日" "月" "火" "水" "木" "金" "土")"}},
        {"ten morae get one slot, not an end tag", R"([{"surface":"東京特許許可局","furigana":"とうきょうとっきょきょかきょく"}])",
         {"東京特許許可局"}, {R"({東京特許許可局|<1|> "とうきょうとっきょきょかきょく"})"}},
        {"eleven morae", R"([{"surface":"東京特許許可局長","furigana":"とうきょうとっきょきょかきょくちょ"}])", {"東京特許許可局長"},
         {R"({東京特許許可局長|<11|> "と" <|> "う" <|> "きょ" <|> "う" <|> "とっ" <|> "きょ" <|> "きょ" <|> "か" <|> "きょ" <|> "く" <|> "ちょ"})"}},
        {"lone surrogate in a furigana stays text", R"([{"surface":"日","furigana":"ひ\ud800"}])", {"日"}, {R"("日")"}},
        {"singer prefix stays text",
         R"([{"surface":"Aki","furigana":"あき"},{"surface":"今日","furigana":"きょう"}])",
         {"Aki今日"},
         {R"("Aki" {今日|<2|> "きょ" <|> "う"})"},
         {"Aki"}},
        {"a word overlapping a prefix stays text",
         R"([{"surface":"Akira","furigana":"あきら"},{"surface":"今日","furigana":"きょう"}])",
         {"Akira今日"},
         {R"("Akira" {今日|<2|> "きょ" <|> "う"})"},
         {"Aki"}},
        {"prefix of another text does not count",
         R"([{"surface":"A"},{"surface":"\n"},{"surface":"日","furigana":"ひ"}])",
         {"A", "日"},
         {R"("A")", R"({日|<1|> "ひ"})"},
         {"Aki", "X"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        for (const char *text : c.texts)
            texts.append(q(text));
        QStringList singers;
        for (const char *name : c.singers)
            singers.append(q(name));
        // The envelope leaves out jsonrpc, so these rows also show that the reader does not insist
        // on it.
        const QByteArray body = QByteArray(R"({"id":"corvane","result":{"word":)") + c.words + "}}";
        FuriganaRequest::Answer answer = FuriganaRequest::readAnswer(body, texts, singers);
        // An error means the whole answer is unusable, whereas a text that merely got nothing is
        // reported through partialError.
        ASSERT_FALSE(answer.error.has_value()) << answer.error->toStdString();
        ASSERT_EQ(answer.lists.size(), c.lists.size());
        bool missing = false;
        for (std::size_t k = 0; k < c.lists.size(); ++k) {
            // A null entry expects no list at all, which differs from a list that holds only plain
            // text.
            if (!c.lists[k]) {
                EXPECT_FALSE(answer.lists[k].has_value()) << k;
                missing = true;
                continue;
            }
            ASSERT_TRUE(answer.lists[k].has_value()) << k;
            EXPECT_EQ(describeNodes(*answer.lists[k]), std::string(c.lists[k])) << k;
        }
        // Set exactly when at least one text went without a list; the remaining lists can still be
        // used.
        EXPECT_EQ(answer.partialError.has_value(), missing);
    }
}

TEST(FuriganaRequestTest, UnusableAnswers)
{
    struct Case {
        const char *body;
        const char *error;
    };
    // One misshapen word discards the whole answer, not just itself. A furigana of null is
    // accepted in the table above, but a number is not. An error object sent by the service has no
    // result, so it is reported as a missing word list.
    const std::vector<Case> cases = {
        {"<html>busy</html>", "answer is not JSON: "},
        {"", "answer is not JSON: "},
        {"[]", "answer has no result word list"},
        {R"({"error":{"code":-32602,"message":"Invalid params"}})", "answer has no result word list"},
        {R"({"result":{"word":{}}})", "answer has no result word list"},
        {R"({"result":{"word":[{"furigana":"き"}]}})", "answer holds a word of another shape"},
        {R"({"result":{"word":[{"surface":1}]}})", "answer holds a word of another shape"},
        {R"({"result":{"word":[{"surface":"a","furigana":2}]}})", "answer holds a word of another shape"},
        {R"({"result":{"word":["a"]}})", "answer holds a word of another shape"},
    };
    for (const Case &c : cases) {
        const FuriganaRequest::Answer answer = FuriganaRequest::readAnswer(c.body, {q("a")});
        ASSERT_TRUE(answer.error.has_value()) << c.body;
        // Only the start is compared, because the JSON message goes on with the parser's own
        // description.
        EXPECT_TRUE(answer.error->startsWith(q(c.error))) << c.body << " -> " << answer.error->toStdString();
        // No lists come with an error, so a caller cannot apply half of a broken answer.
        EXPECT_TRUE(answer.lists.empty());
    }
}
