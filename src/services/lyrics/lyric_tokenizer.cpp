/*
 * Splits lyric text into tokens and readings into morae, and places time tags in a line.
 * autoTagLine takes the line's nodes through insertEndTagsAtSpaces, gives a slot to rubies that
 * lack one and check points to the tokens from tokenize, closes the line with an end tag and joins
 * neighbouring texts again. The character tests look at single UTF-16 code units, so characters
 * stored as surrogate pairs belong to none of their classes. autoTagLine changes the line it is
 * given; the other functions return new values.
 */
#include "services/lyrics/lyric_tokenizer.h"

#include "models/text_rules.h"

namespace {

// Covers ASCII and full-width letters and digits; tokenize takes a run of them as one unit.
bool isLatin(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) || (c >= 0xFF10 && c <= 0xFF19);
}

bool isKanaOrKanji(char16_t c)
{
    return (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FAF)
        || (c >= 0x3400 && c <= 0x4DBF);
}

// The tokenizer's own white-space list (not the trimming set).
bool isTokenSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x000B || c == 0x000C || c == 0x00A0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Of these characters only ー also counts as kana in isKanaOrKanji. Without its entry here,
// tokenize would start a new token at a ー that follows other trailing characters.
bool isTrailing(char16_t c)
{
    switch (c) {
    case 0x3001: // 、
    case 0x3002: // 。
    case 0xFF01: // ！
    case 0xFF1F: // ？
    case 0xFF0C: // ，
    case 0xFF0E: // ．
    case 0xFF1A: // ：
    case 0xFF1B: // ；
    case 0xFF08: // （
    case 0xFF09: // ）
    case 0x300C: // 「
    case 0x300D: // 」
    case 0x300E: // 『
    case 0x300F: // 』
    case 0x301C: // 〜
    case 0x30FC: // ー
    case 0x2026: // …
        return true;
    default:
        break;
    }
    return isTokenSpace(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F)
        || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

// っ is in the list, so it joins the character before it: いって splits into いっ and て.
bool isSmallKana(char16_t c)
{
    static const QString small = QString::fromUtf8("ぁぃぅぇぉっゃゅょァィゥェォッャュョ");
    return small.contains(QChar(c));
}

bool isMoraMark(char16_t c)
{
    return c == 0x30FC || c == 0x309B;
}

bool isAttached(char16_t c)
{
    return isSmallKana(c) || isMoraMark(c);
}

// Characters of the check class: a token holding one gets a check point.
bool isCheckCharacter(char16_t c)
{
    // Unlike isLatin, this leaves out full-width letters and digits, so a token made only of those
    // gets no check point.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FAF)
        || (c >= 0x3400 && c <= 0x4DBF);
}

// Tabs and other white space are no word gap: they stay inside their text and get no end tag.
bool isWordGapSpace(char16_t c)
{
    return c == u' ' || c == 0x3000;
}

bool isSpaceRun(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!isWordGapSpace(c.unicode()))
            return false;
    }
    return true;
}

// Digits are left out, so a gap between two numbers can get an end tag while one between two
// English words cannot.
bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A null pointer and a node of another kind both give false.
bool isSlotTag(const LyricNode *node)
{
    const auto *tag = node ? node->asTimeTag() : nullptr;
    return tag && tag->isSlotTag();
}

bool isEndTag(const LyricNode *node)
{
    const auto *tag = node ? node->asTimeTag() : nullptr;
    return tag && tag->isEndTag();
}

// The character that a node shows at its edge, or 0 when the scan must go on
// (time tags, blank texts, rubies without base text).
char16_t edgeCharacter(const LyricNode &node, bool last)
{
    QString shown;
    if (const auto *text = node.asText()) {
        if (TextRules::isBlank(text->text))
            return 0;
        shown = text->text;
    } else if (const auto *ruby = node.asRuby()) {
        shown = ruby->baseText;
    }
    if (shown.isEmpty())
        return 0;
    // This may be one half of a surrogate pair. The callers only compare it with 0 and with ASCII
    // letters, so a half is enough.
    return last ? shown.back().unicode() : shown.front().unicode();
}

} // namespace

namespace LyricTokenizer {

QList<TextToken> tokenize(const QString &text)
{
    // Example: 「きょう、abc gives 「きょ, then う、, then abc. The opening bracket waits in the buffer for
    // the first unit, and the comma stays with the unit before it.
    QList<TextToken> tokens;
    QString buffer;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text[i++].unicode();
        buffer += QChar(c);
        if (isLatin(c)) {
            while (i < n && isLatin(text[i].unicode()))
                buffer += text[i++];
        } else if (isKanaOrKanji(c)) {
            // Takes in the ょ of きょ, which is kana itself and would otherwise open a token of its
            // own.
            while (i < n && isAttached(text[i].unicode()))
                buffer += text[i++];
        } else {
            // Leading characters open the next unit.
            continue;
        }
        while (i < n) {
            const char16_t next = text[i].unicode();
            // Only a letter, digit, kana or kanji ends the token. Symbols that are in none of the
            // lists are taken in as well, so no character is lost.
            if (!isTrailing(next) && (isLatin(next) || isKanaOrKanji(next)))
                break;
            buffer += text[i++];
        }
        tokens.append(TextToken{buffer});
        buffer.clear();
    }
    // Reached with content when the text has no unit at all: "!?" becomes a single token. An empty
    // text gives none.
    if (!buffer.isEmpty()) {
        if (tokens.isEmpty())
            tokens.append(TextToken{buffer});
        else
            tokens.last().text += buffer;
    }
    return tokens;
}

QStringList splitIntoMorae(const QString &reading)
{
    QStringList morae;
    for (qsizetype i = 0; i < reading.size();) {
        // A surrogate pair is one character: it is neither small kana nor a
        // mark, so it starts a mora of its own, whole.
        const int length = TextRules::characterLengthAt(reading, i);
        const char16_t c = reading[i].unicode();
        // At the very start a small kana or mark has no mora to join and opens one itself. きょう
        // gives きょ and う.
        if (morae.isEmpty() || length > 1 || !(isSmallKana(c) || isMoraMark(c)))
            morae.append(reading.mid(i, length));
        else
            morae.last() += reading[i];
        i += length;
    }
    return morae;
}

LyricNodeList insertEndTagsAtSpaces(const LyricNodeList &nodes)
{
    // Cut texts into their non-space parts and their space runs.
    LyricNodeList cut;
    for (const auto &node : nodes) {
        const auto *text = node->asText();
        if (!text) {
            cut.push_back(node->clone());
            continue;
        }
        // 君 と is cut into 君, the space and と. A text node without characters gives no part and so
        // disappears.
        const QString &whole = text->text;
        qsizetype start = 0;
        while (start < whole.size()) {
            const bool space = isWordGapSpace(whole[start].unicode());
            qsizetype end = start + 1;
            while (end < whole.size() && isWordGapSpace(whole[end].unicode()) == space)
                ++end;
            cut.push_back(std::make_unique<LyricText>(whole.mid(start, end - start)));
            start = end;
        }
    }

    LyricNodeList result;
    for (std::size_t k = 0; k < cut.size(); ++k) {
        const auto *text = cut[k]->asText();
        if (text && isSpaceRun(text->text)) {
            char16_t before = 0;
            // The search goes back through result, because the earlier entries of cut have been
            // moved out and are null by now.
            for (auto it = result.rbegin(); it != result.rend() && !before; ++it)
                before = edgeCharacter(**it, true);
            char16_t after = 0;
            for (std::size_t j = k + 1; j < cut.size() && !after; ++j)
                after = edgeCharacter(*cut[j], false);
            // 君 と gets an end tag before its space; "love you" does not, nor does a gap with an
            // ASCII letter on just one side. Spaces at the line's start or end have no character
            // on one side and leave before or after at 0. An end tag already in place is not
            // doubled.
            if (before && after && !isAsciiLetter(before) && !isAsciiLetter(after)
                && !(!result.empty() && isEndTag(result.back().get())))
                result.push_back(std::make_unique<LyricTimeTag>(LyricTimeTag::endTagType, QString()));
        }
        result.push_back(std::move(cut[k]));
    }
    return result;
}

void autoTagLine(LyricLine &line)
{
    LyricNodeList nodes = insertEndTagsAtSpaces(line.nodes);
    LyricNodeList out;
    auto newCheckPoint = [] { return std::make_unique<LyricTimeTag>(1, QString()); };
    for (auto &node : nodes) {
        if (auto *ruby = node->asRuby()) {
            bool hasSlot = false;
            for (const auto &readingNode : ruby->rubyNodes)
                hasSlot = hasSlot || isSlotTag(readingNode.get());
            if (hasSlot) {
                // The ruby brings its own slot, so an untimed slot tag right before it would be
                // one too many. A tag that holds a time stays, so the time is not lost.
                if (!out.empty() && isSlotTag(out.back().get()) && out.back()->asTimeTag()->time.isEmpty())
                    out.pop_back();
                out.push_back(std::move(node));
                continue;
            }
            LyricNodePtr tag;
            // An existing slot tag is moved inside the reading together with its time, instead of
            // standing beside a new check point.
            if (!out.empty() && isSlotTag(out.back().get())) {
                tag = std::move(out.back());
                out.pop_back();
            } else {
                tag = newCheckPoint();
            }
            LyricNodeList reading;
            reading.push_back(std::move(tag));
            for (auto &readingNode : ruby->rubyNodes)
                reading.push_back(std::move(readingNode));
            out.push_back(std::make_unique<LyricRuby>(ruby->baseText, std::move(reading)));
            continue;
        }
        const auto *text = node->asText();
        if (!text) {
            out.push_back(std::move(node));
            continue;
        }
        // Read before the loop adds to out: a slot tag directly before this text serves its first
        // token, while the later tokens get their own.
        const bool alreadyTagged = !out.empty() && isSlotTag(out.back().get());
        const QList<TextToken> tokens = tokenize(text->text);
        for (qsizetype k = 0; k < tokens.size(); ++k) {
            const QString &token = tokens[k].text;
            const bool checkable = std::any_of(token.begin(), token.end(), [](QChar c) { return isCheckCharacter(c.unicode()); });
            if (checkable && !(k == 0 && alreadyTagged))
                out.push_back(newCheckPoint());
            out.push_back(std::make_unique<LyricText>(token));
        }
    }

    bool hasContent = false;
    for (const auto &node : out) {
        if (node->asRuby() || (node->asText() && !TextRules::isBlank(node->asText()->text)))
            hasContent = true;
    }
    // hasContent is true only when out holds a node, so back() is valid. A blank line gets no end
    // tag.
    if (hasContent && !isEndTag(out.back().get()))
        out.push_back(std::make_unique<LyricTimeTag>(LyricTimeTag::endTagType, QString()));

    // Joins the pieces that ended up with no tag between them. "love you" was cut at its space and
    // becomes tag, "love ", tag, "you", end tag.
    LyricNodeList merged;
    for (auto &node : out) {
        if (const auto *text = node->asText(); text && !merged.empty() && merged.back()->asText()) {
            merged.back()->asText()->text += text->text;
            continue;
        }
        merged.push_back(std::move(node));
    }
    line.nodes = std::move(merged);
}

} // namespace LyricTokenizer
