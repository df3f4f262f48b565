/*
 * Builds the request body for a batch of texts and turns the answer into lyric nodes, keeping no
 * state between calls. On the way out, batches groups job indices, requestBody joins and escapes
 * the texts, and serviceUrl and isUsableAppId check the configured values. On the way back,
 * readAnswer parses the body with readWords and hands the words to buildNodeLists, which splits
 * them at newlines and decides which become rubies. readAnswer must get the same texts in the same
 * order as were sent, because lists are matched to texts by position and must spell them exactly.
 */
#include "services/lyrics/furigana_request.h"

#include "services/lyrics/lyric_tokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <utility>

namespace FuriganaRequest {

namespace {

// carrySmallKanaBack moves a leading run of these to the previous word, so that a ruby boundary
// does not split a sound such as きょ.
constexpr QStringView leadingSmallKana = u"ぁぃぅぇぉっゃゅょァィゥェォッャュョー゛";

// Characters that carry structure in the timed-lyrics text form, or would
// split a line: a word holding one must not become a ruby.
bool holdsStructure(const QString &text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'{':
        case u'}':
        case u'|':
        case u'[':
        case u']':
        case 0xFF0B: // ＋, the join marker of merged readings
        case u'\n':
        case u'\r':
            return true;
        default:
            break;
        }
    }
    return false;
}

// A high surrogate directly followed by a low one is a whole character and is stepped over as a
// pair. Any other surrogate gives true, including a high one at the very end.
bool holdsLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// True for an empty text as well; buildNodeLists skips empty surfaces before it asks. Full-width
// letters and digits do not count.
bool isAsciiAlnum(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')))
            return false;
    }
    return true;
}

// A half-open span in UTF-16 code units: start belongs to it, end does not.
struct Range {
    qsizetype start;
    qsizetype end;
};

// Where the singer names stand in a text.
std::vector<Range> nameRanges(const QString &text, const QStringList &names)
{
    std::vector<Range> ranges;
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        // Stepping on by one finds overlapping hits too: "aa" in "aaa" gives 0 to 2 and 1 to 3.
        for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1))
            ranges.push_back({at, at + name.size()});
    }
    return ranges;
}

bool overlaps(const std::vector<Range> &ranges, qsizetype start, qsizetype end)
{
    for (const Range &range : ranges) {
        // Ranges that only touch do not overlap: 0 to 2 and 2 to 4 share no character, so a word
        // right after a singer name can still become a ruby.
        if (start < range.end && range.start < end)
            return true;
    }
    return false;
}

// The texts and ruby bases of a list, joined.
QString spelledText(const LyricNodeList &nodes)
{
    // A ruby counts by its base, not its reading, and time tags add nothing, so the result can be
    // compared with the text that was sent.
    QString out;
    for (const auto &node : nodes) {
        if (const auto *text = node->asText())
            out += text->text;
        else if (const auto *ruby = node->asRuby())
            out += ruby->baseText;
    }
    return out;
}

// Small kana and marks at a word's start belong to the word before it.
void carrySmallKanaBack(std::vector<Word> &words)
{
    // Example: 言 (い) followed by って (って) has a run of 1. The first word becomes 言っ (いっ), the
    // second て (て).
    std::vector<Word> kept;
    kept.reserve(words.size());
    for (Word &word : words) {
        qsizetype run = 0;
        while (run < word.surface.size() && leadingSmallKana.contains(word.surface[run]))
            ++run;
        // The first word has no word before it to take its run, so it keeps it.
        if (run == 0 || kept.empty()) {
            kept.push_back(std::move(word));
            continue;
        }
        const QString carried = word.surface.left(run);
        Word &last = kept.back();
        last.surface += carried;
        if (last.furigana)
            *last.furigana += carried;
        // The run was appended to the previous surface and is cut here, so the joined surfaces
        // still spell the same text. readAnswer depends on that when it compares.
        word.surface.remove(0, run);
        // The furigana may be shorter than the run: it is cut at its end.
        if (word.furigana)
            word.furigana->remove(0, std::min(run, word.furigana->size()));
        // A word made up of small kana and marks alone has been absorbed whole and leaves no
        // entry.
        if (!word.surface.isEmpty())
            kept.push_back(std::move(word));
    }
    words = std::move(kept);
}

} // namespace

std::vector<std::vector<int>> batches(const std::vector<qsizetype> &lengths)
{
    std::vector<std::vector<int>> out;
    std::vector<int> current;
    qsizetype sum = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const qsizetype n = lengths[i];
        // sum already holds one newline per earlier text, so sum + n is the joined length with
        // this text added. Lengths 1000 and 999 give 1001 + 999 = 2000 and share a batch; 1000 and
        // 1000 give 2001 and are split. The empty check lets an overlong text form a batch of its
        // own instead of pushing out an empty one.
        if (!current.empty() && sum + n > batchLimit) {
            out.push_back(std::move(current));
            // The vector has been moved from; clearing it puts it in a known state before it is
            // filled again.
            current.clear();
            sum = 0;
        }
        current.push_back(int(i));
        sum += n + 1;
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

QString escapeJsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QByteArray requestBody(const QStringList &texts)
{
    // Joining comes before escaping, so the separator travels as a backslash and an n; a raw
    // newline is not allowed inside a JSON string. The texts must hold no newline of their own, or
    // the lists of the later texts would shift when the answer is split.
    const QString q = escapeJsonString(texts.join(u'\n'));
    return QByteArrayLiteral(R"({"id":"corvane","jsonrpc":"2.0","method":"jlp.furiganaservice.furigana","params":{"q":")")
        + q.toUtf8() + QByteArrayLiteral(R"(","grade":1}})");
}

bool isUsableAppId(const QString &appId)
{
    if (appId.isEmpty())
        return false;
    for (const QChar c : appId) {
        // U+FEFF is a format character, neither space nor control, so it needs its own test.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.unicode() == 0xFEFF)
            return false;
    }
    return true;
}

std::optional<QUrl> serviceUrl(const QString &host)
{
    QUrl url;
    if (host.contains(QStringLiteral("://"))) {
        url = QUrl(host, QUrl::StrictMode);
        // User info, query and fragment are refused, and the next test allows no path but a single
        // slash, because the fixed service path is put in at the end.
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
            return std::nullopt;
        if (!url.path().isEmpty() && url.path() != QStringLiteral("/"))
            return std::nullopt;
        const QString scheme = url.scheme();
        if (scheme == QStringLiteral("http")) {
            // Plain http only where nothing leaves the machine.
            const QString name = url.host();
            // QUrl returns an IPv6 host without its brackets, so the loopback form is compared
            // bare.
            if (name != QStringLiteral("127.0.0.1") && name != QStringLiteral("::1") && name != QStringLiteral("localhost"))
                return std::nullopt;
        } else if (scheme != QStringLiteral("https")) {
            return std::nullopt;
        }
    } else {
        // Dot-separated labels of letters, digits and inner hyphens, then optionally a port of one
        // to five digits. Slashes, user names and bare IPv6 addresses do not match.
        static const QRegularExpression bareHost(QStringLiteral(
            R"(^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*(?::[0-9]{1,5})?$)"));
        if (!bareHost.match(host).hasMatch())
            return std::nullopt;
        url = QUrl(QStringLiteral("https://") + host, QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
    }
    // port() is -1 when none was given, which passes. The pattern for bare hosts accepts any
    // digits, so a port of 0 gets as far as this line.
    if (url.port() == 0 || url.port() > 65535)
        return std::nullopt;
    url.setPath(QString::fromLatin1(servicePath));
    return url;
}

LyricNodeList expandRubyNodes(int count, const QString &reading)
{
    const QStringList morae = LyricTokenizer::splitIntoMorae(reading);
    LyricNodeList out;
    out.push_back(std::make_unique<LyricTimeTag>(count, QString()));
    // With a single slot or a single mora there is nothing to divide, so the reading stays one
    // text. Count 2 with かな gives the typed tag, か, an untyped tag, な.
    if (count < 2 || morae.size() < 2) {
        out.push_back(std::make_unique<LyricText>(reading));
        return out;
    }
    for (qsizetype i = 0; i < morae.size(); ++i) {
        if (i > 0)
            out.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QString()));
        out.push_back(std::make_unique<LyricText>(morae[i]));
    }
    return out;
}

// error must point to a string: it is written without a null check, and only on failure. An empty
// word array is no failure and gives an empty vector.
std::optional<std::vector<Word>> readWords(const QByteArray &body, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("answer is not JSON: ") + parseError.errorString();
        return std::nullopt;
    }
    const QString wrongShape = QStringLiteral("answer has no result word list");
    if (!document.isObject()) {
        *error = wrongShape;
        return std::nullopt;
    }
    const QJsonValue result = document.object().value(QStringLiteral("result"));
    // A result that is no object leaves a null value here, which the array test below reports as
    // the wrong shape.
    const QJsonValue list = result.isObject() ? result.toObject().value(QStringLiteral("word")) : QJsonValue();
    if (!list.isArray()) {
        *error = wrongShape;
        return std::nullopt;
    }
    std::vector<Word> words;
    const QJsonArray array = list.toArray();
    words.reserve(std::size_t(array.size()));
    for (const QJsonValue &entry : array) {
        const QJsonObject object = entry.toObject();
        const QJsonValue surface = object.value(QStringLiteral("surface"));
        const QJsonValue furigana = object.value(QStringLiteral("furigana"));
        // toObject gives an empty object for any other value, so the lookups above do no harm
        // before this test. A missing or null furigana is accepted, a missing surface is not, and
        // one bad entry rejects the whole body.
        if (!entry.isObject() || !surface.isString() || !(furigana.isString() || furigana.isNull() || furigana.isUndefined())) {
            *error = QStringLiteral("answer holds a word of another shape");
            return std::nullopt;
        }
        Word word{surface.toString(), std::nullopt};
        // An empty furigana is no furigana.
        if (furigana.isString() && !furigana.toString().isEmpty())
            word.furigana = furigana.toString();
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<LyricNodeList> buildNodeLists(std::vector<Word> words, const QStringList &texts, const QStringList &singerNames)
{
    carrySmallKanaBack(words);
    // One list exists from the start, so an answer without words still gives one empty list.
    // offset counts code units within the current text and is what ties a word to the name ranges.
    std::vector<LyricNodeList> lists(1);
    qsizetype offset = 0;
    std::vector<Range> names = texts.isEmpty() ? std::vector<Range>() : nameRanges(texts.front(), singerNames);
    const auto nextList = [&] {
        lists.emplace_back();
        offset = 0;
        const qsizetype k = qsizetype(lists.size()) - 1;
        // An answer with more newlines than were sent runs past texts; such a list gets no name
        // ranges, and readAnswer ignores it.
        names = k < texts.size() ? nameRanges(texts[k], singerNames) : std::vector<Range>();
    };
    for (const Word &word : words) {
        // A word that holds a newline loses its furigana, since a ruby cannot span two texts. The
        // word "\n" splits into two empty parts: one step to the next list and no node.
        if (word.surface.contains(u'\n')) {
            const QStringList parts = word.surface.split(u'\n');
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    nextList();
                if (!parts[i].isEmpty()) {
                    lists.back().push_back(std::make_unique<LyricText>(parts[i]));
                    offset += parts[i].size();
                }
            }
            continue;
        }
        if (word.surface.isEmpty())
            continue;
        const qsizetype start = offset;
        // Plain words move the offset as well as rubies, or the name ranges would no longer line
        // up for the words after them.
        offset += word.surface.size();
        // A word that fails any of these tests stays as plain text, so its characters are kept and
        // only the reading is dropped. A furigana equal to the surface, as with words already in
        // kana, adds nothing.
        const bool ruby = word.furigana && !word.furigana->isEmpty() && *word.furigana != word.surface
            && !holdsStructure(word.surface) && !holdsStructure(*word.furigana) && !holdsLoneSurrogate(*word.furigana)
            && !overlaps(names, start, offset);
        if (!ruby) {
            lists.back().push_back(std::make_unique<LyricText>(word.surface));
            continue;
        }
        // 東京 with とうきょう has the morae と, う, きょ, う and so gets count 4. An ASCII word gets one slot
        // however long its reading is.
        int count = isAsciiAlnum(word.surface) ? 1 : int(LyricTokenizer::splitIntoMorae(*word.furigana).size());
        // A count of 10 would be read as an end tag: such a reading gets one slot.
        if (count == LyricTimeTag::endTagType)
            count = 1;
        lists.back().push_back(std::make_unique<LyricRuby>(word.surface, expandRubyNodes(count, *word.furigana)));
    }
    return lists;
}

Answer readAnswer(const QByteArray &body, const QStringList &texts, const QStringList &singerNames)
{
    Answer answer;
    QString error;
    std::optional<std::vector<Word>> words = readWords(body, &error);
    if (!words) {
        answer.error = error;
        return answer;
    }
    std::vector<LyricNodeList> lists = buildNodeLists(std::move(*words), texts, singerNames);
    // Sized by the texts sent, with each entry none at first, so a skipped text needs no further
    // marking.
    answer.lists.resize(std::size_t(texts.size()));
    for (qsizetype k = 0; k < texts.size(); ++k) {
        // This happens when newlines are missing from the answer. Only the first reason is kept,
        // and the loop goes on so that the other texts can still get their nodes.
        if (std::size_t(k) >= lists.size()) {
            if (!answer.partialError)
                answer.partialError = QStringLiteral("answer holds fewer texts than were sent");
            continue;
        }
        // An answer that does not spell the text it stands for would change the lyrics.
        if (spelledText(lists[k]) != texts[k]) {
            if (!answer.partialError)
                answer.partialError = QStringLiteral("answer does not match the text sent");
            continue;
        }
        answer.lists[k] = std::move(lists[k]);
    }
    return answer;
}

} // namespace FuriganaRequest
