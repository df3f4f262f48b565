#include "parser/lrc_parser.h"

#include "models/text_rules.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <array>

namespace {

constexpr char16_t joinMarker = 0xFF0B;
constexpr qsizetype notFound = -1;
constexpr int maxSlotCount = 100;

struct ParseResult {
    LyricNodePtr node;
    qsizetype endIndex = 0;
};

// Remembers the first occurrence of one character at or after the positions
// asked for, which only ever grow while a line is read. A line full of "["
// without any "]" therefore costs one search, not one per "[".
class NextOccurrence {
public:
    explicit NextOccurrence(char16_t ch) : _ch(ch) {}

    qsizetype find(QStringView text, qsizetype from)
    {
        if (_exhausted)
            return notFound;
        if (_position >= from)
            return _position;
        const qsizetype found = text.indexOf(QChar(_ch), from);
        if (found < 0) {
            _exhausted = true;
            return notFound;
        }
        _position = found;
        return found;
    }

private:
    char16_t _ch;
    qsizetype _position = notFound;
    bool _exhausted = false;
};

LyricNodeList readLine(QStringView line);

// Short texts (single kana, ruby bases) repeat all over a song: share one
// string for each instead of allocating it again at every read.
QString sharedText(QStringView text)
{
    constexpr qsizetype maxShared = 4;
    constexpr std::size_t slotCount = 1024;
    if (text.size() > maxShared || text.isEmpty())
        return text.toString();
    std::size_t hash = std::size_t(text.size());
    for (const QChar c : text)
        hash = hash * 131 + c.unicode();
    static thread_local std::array<QString, slotCount> cache;
    QString &entry = cache[hash % slotCount];
    if (entry != text)
        entry = text.toString();
    return entry;
}

bool isMarker(const LyricNode *node)
{
    const auto *text = node->asText();
    return text && text->text.size() == 1 && text->text[0] == joinMarker;
}

// Splits a reading into one character a unit, keeping surrogate pairs whole.
QStringList characterUnits(const QString &text)
{
    QStringList units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int length = TextRules::characterLengthAt(text, i);
        units.append(text.mid(i, length));
        i += length;
    }
    return units;
}

// Turns the nodes of a reading into its final slot layout.
LyricNodeList shapeReading(LyricNodeList reading, bool hasMarker)
{
    // Cut texts at the join markers; each marker begins a new part.
    LyricNodeList flat;
    if (!hasMarker) {
        flat = std::move(reading);
        reading.clear();
    } else {
        flat.reserve(reading.size() + 2);
    }
    for (auto &node : reading) {
        auto *text = node->asText();
        if (!text || !text->text.contains(QChar(joinMarker))) {
            flat.push_back(std::move(node));
            continue;
        }
        const QString &whole = text->text;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= whole.size(); ++i) {
            if (i < whole.size() && whole[i] != joinMarker)
                continue;
            if (i > start)
                flat.push_back(std::make_unique<LyricText>(whole.mid(start, i - start)));
            if (i < whole.size())
                flat.push_back(std::make_unique<LyricText>(QString(QChar(joinMarker))));
            start = i + 1;
        }
    }

    // In each part an untyped first slot tag receives the part's slot count.
    for (std::size_t begin = 0; begin < flat.size();) {
        std::size_t end = begin + 1;
        while (end < flat.size() && !isMarker(flat[end].get()))
            ++end;
        LyricTimeTag *firstSlot = nullptr;
        int slotList = 0;
        for (std::size_t k = begin; k < end; ++k) {
            auto *tag = flat[k]->asTimeTag();
            if (tag && tag->isSlotTag()) {
                if (!firstSlot)
                    firstSlot = tag;
                ++slotList;
            }
        }
        if (firstSlot && !firstSlot->type)
            firstSlot->type = slotList;
        begin = end;
    }

    // Regroup: a typed tag or a join marker begins a group. Starting a group
    // at a marker keeps filled-in tags in front of it, so that they never
    // join the next part and get counted a second time on the next read.
    // Most readings already hold their slots: then nothing moves.
    bool anyShort = false;
    for (std::size_t begin = 0; begin < flat.size() && !anyShort;) {
        const auto *head = flat[begin]->asTimeTag();
        const int wanted = (head && head->type && !head->isEndTag()) ? std::clamp(*head->type, 0, maxSlotCount) : 0;
        int tagCount = head ? 1 : 0;
        std::size_t end = begin + 1;
        for (; end < flat.size(); ++end) {
            const auto *tag = flat[end]->asTimeTag();
            if ((tag && tag->type) || isMarker(flat[end].get()))
                break;
            if (tag)
                ++tagCount;
        }
        anyShort = tagCount < wanted;
        begin = end;
    }
    if (!anyShort)
        return flat;

    LyricNodeList out;
    out.reserve(flat.size());
    for (std::size_t begin = 0; begin < flat.size();) {
        std::size_t end = begin + 1;
        while (end < flat.size()) {
            const auto *tag = flat[end]->asTimeTag();
            if ((tag && tag->type) || isMarker(flat[end].get()))
                break;
            ++end;
        }
        const auto *head = flat[begin]->asTimeTag();
        const int wanted = (head && head->type && !head->isEndTag()) ? std::clamp(*head->type, 0, maxSlotCount) : 0;
        int tagCount = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (flat[k]->asTimeTag())
                ++tagCount;
        }
        if (tagCount >= wanted) {
            for (std::size_t k = begin; k < end; ++k)
                out.push_back(std::move(flat[k]));
            begin = end;
            continue;
        }
        QString joined;
        LyricNodeList tags;
        for (std::size_t k = begin; k < end; ++k) {
            if (const auto *text = flat[k]->asText())
                joined += text->text;
            else if (flat[k]->asTimeTag())
                tags.push_back(std::move(flat[k]));
        }
        while (tags.size() < static_cast<std::size_t>(wanted))
            tags.push_back(std::make_unique<LyricTimeTag>());
        const QStringList units = characterUnits(joined);
        std::size_t nextTag = 0;
        out.push_back(std::move(tags[nextTag++]));
        for (qsizetype u = 0; u < units.size(); ++u) {
            out.push_back(std::make_unique<LyricText>(units[u]));
            if (u + 1 < units.size() && nextTag < tags.size())
                out.push_back(std::move(tags[nextTag++]));
        }
        while (nextTag < tags.size())
            out.push_back(std::move(tags[nextTag++]));
        begin = end;
    }
    return out;
}

class LineReader {
public:
    explicit LineReader(QStringView line) : _line(line) {}

    LyricNodeList read()
    {
        LyricNodeList nodes;
        const qsizetype n = _line.size();
        qsizetype openers = 0;
        for (const QChar c : _line)
            openers += (c == u'[' || c == u'{') ? 1 : 0;
        nodes.reserve(std::min(n, 2 * openers + 1));
        qsizetype i = 0;
        while (i < n) {
            const QChar c = _line[i];
            if (c == u'[') {
                if (auto result = _parseTimeTag(i)) {
                    nodes.push_back(std::move(result->node));
                    i = result->endIndex;
                    continue;
                }
            } else if (c == u'{') {
                if (auto result = _parseRuby(i)) {
                    nodes.push_back(std::move(result->node));
                    i = result->endIndex;
                    continue;
                }
            }
            qsizetype j = i + 1;
            while (j < n && _line[j] != u'[' && _line[j] != u'{')
                ++j;
            nodes.push_back(std::make_unique<LyricText>(sharedText(_line.mid(i, j - i))));
            i = j;
        }
        return nodes;
    }

private:
    std::optional<ParseResult> _parseTimeTag(qsizetype index)
    {
        const qsizetype close = _closeBracket.find(_line, index);
        if (close == notFound)
            return std::nullopt;
        const QStringView content = _line.mid(index + 1, close - index - 1);
        auto tag = std::make_unique<LyricTimeTag>();
        const qsizetype pipe = _pipe.find(_line, index + 1);
        if (pipe == notFound || pipe > close) {
            if (const auto type = TextRules::readInt(content))
                tag->type = type;
            else
                tag->time = content.toString();
        } else {
            const qsizetype split = pipe - index - 1;
            tag->type = TextRules::readInt(content.left(split));
            tag->time = content.mid(split + 1).toString();
        }
        return ParseResult{std::move(tag), close + 1};
    }

    std::optional<ParseResult> _parseRuby(qsizetype index)
    {
        const qsizetype close = _closeBrace.find(_line, index);
        if (close == notFound)
            return std::nullopt;
        const qsizetype pipe = _pipe.find(_line, index + 1);
        if (pipe == notFound || pipe > close)
            return std::nullopt;
        auto ruby = std::make_unique<LyricRuby>();
        ruby->baseText = sharedText(_line.mid(index + 1, pipe - index - 1));
        const QStringView reading = _line.mid(pipe + 1, close - pipe - 1);
        ruby->rubyNodes = shapeReading(readLine(reading), reading.contains(QChar(joinMarker)));
        return ParseResult{std::move(ruby), close + 1};
    }

    QStringView _line;
    NextOccurrence _closeBracket{u']'};
    NextOccurrence _closeBrace{u'}'};
    NextOccurrence _pipe{u'|'};
};

LyricNodeList readLine(QStringView line)
{
    return LineReader(line).read();
}

} // namespace

LyricDocument LrcParser::parseDocument(const QString &text)
{
    LyricDocument document;
    const QStringView all(text);
    document.lines.reserve(std::size_t(all.count(u'\n')) + 1);
    qsizetype start = 0;
    while (true) {
        qsizetype end = all.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last)
            end = all.size();
        qsizetype trimmedEnd = end;
        while (trimmedEnd > start && TextRules::isTrimSpace(all[trimmedEnd - 1].unicode()))
            --trimmedEnd;
        document.lines.emplace_back(readLine(all.mid(start, trimmedEnd - start)));
        if (last)
            break;
        start = end + 1;
    }
    return document;
}

LyricLine LrcParser::parseLine(const QString &text)
{
    return LyricLine(readLine(text));
}
