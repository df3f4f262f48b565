#include "parser/lrc_parser.h"

#include "models/text_rules.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr char16_t joinMarker = 0xFF0B;
constexpr qsizetype notFound = -1;
constexpr int maxSlotCount = 100;

// Remembers the first occurrence of one character at or after the positions
// asked for, which only ever grow while a line is read. A line full of "["
// without any "]" therefore costs one search, not one per "[".
class NextOccurrence {
public:
    explicit NextOccurrence(char16_t ch) : _ch(ch) {}

    qsizetype find(QStringView text, qsizetype from)
    {
        if (_position < from)
            _position = search(text, from);
        return _position < text.size() ? _position : notFound;
    }

private:
    // The size of text when the character is not there. Tags are short: the
    // first few code units are looked at here, the rest by the library.
    qsizetype search(QStringView text, qsizetype from) const
    {
        const char16_t *data = text.utf16();
        const qsizetype nearEnd = std::min(text.size(), from + 32);
        for (qsizetype i = from; i < nearEnd; ++i) {
            if (data[i] == _ch)
                return i;
        }
        if (nearEnd == text.size())
            return nearEnd;
        const qsizetype found = text.indexOf(QChar(_ch), nearEnd);
        return found < 0 ? text.size() : found;
    }

    char16_t _ch;
    qsizetype _position = -1;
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
    if (entry.size() != text.size() || !std::equal(text.begin(), text.end(), entry.cbegin()))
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

// The nodes of the line being read (and of a ruby reading inside it) are
// gathered on one reused stack, then moved into a vector of exactly their
// number: one allocation a line, no growth.
constexpr std::size_t maxKeptStack = 4096;

LyricNodeList &nodeStack()
{
    static thread_local LyricNodeList stack;
    return stack;
}

class LineReader {
public:
    explicit LineReader(QStringView line) : _line(line) {}

    LyricNodeList read()
    {
        LyricNodeList &stack = nodeStack();
        const std::size_t base = stack.size();
        // Leaves the stack as it was found, also when an allocation throws;
        // the room one huge line needed is given back after it.
        struct Unwind {
            LyricNodeList &stack;
            std::size_t base;
            ~Unwind()
            {
                stack.erase(stack.begin() + std::ptrdiff_t(base), stack.end());
                if (base == 0 && stack.capacity() > maxKeptStack)
                    LyricNodeList().swap(stack);
            }
        } unwind{stack, base};

        const char16_t *data = _line.utf16();
        const qsizetype n = _line.size();
        qsizetype i = 0;
        while (i < n) {
            const char16_t c = data[i];
            LyricNodePtr node;
            if (c == u'[')
                node = _readTimeTag(i);
            else if (c == u'{')
                node = _readRuby(i);
            if (node) {
                stack.push_back(std::move(node));
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && data[j] != u'[' && data[j] != u'{')
                ++j;
            stack.push_back(std::make_unique<LyricText>(sharedText(_line.sliced(i, j - i))));
            i = j;
        }
        // A huge line hands over the stack itself instead of a copy: its room
        // would be given back anyway.
        if (base == 0 && stack.capacity() > maxKeptStack)
            return std::exchange(stack, LyricNodeList());
        const auto begin = stack.begin() + std::ptrdiff_t(base);
        return LyricNodeList(std::make_move_iterator(begin), std::make_move_iterator(stack.end()));
    }

private:
    // The tag opened at index, or null when no "]" follows; moves index past it.
    LyricNodePtr _readTimeTag(qsizetype &index)
    {
        const qsizetype close = _closeBracket.find(_line, index);
        if (close == notFound)
            return nullptr;
        const QStringView content = _line.sliced(index + 1, close - index - 1);
        index = close + 1;
        // The content is passed over only once: the reader goes on after it.
        const auto pipe = std::find(content.begin(), content.end(), u'|');
        if (pipe == content.end()) {
            if (const auto type = TextRules::readInt(content))
                return std::make_unique<LyricTimeTag>(type, QString());
            return std::make_unique<LyricTimeTag>(std::nullopt, content.toString());
        }
        const qsizetype split = pipe - content.begin();
        return std::make_unique<LyricTimeTag>(TextRules::readInt(content.first(split)), content.sliced(split + 1).toString());
    }

    // The ruby opened at index, or null when no "|" and "}" follow in this
    // order; moves index past it.
    LyricNodePtr _readRuby(qsizetype &index)
    {
        const qsizetype close = _closeBrace.find(_line, index);
        if (close == notFound)
            return nullptr;
        const qsizetype pipe = _pipe.find(_line, index + 1);
        if (pipe == notFound || pipe > close)
            return nullptr;
        auto ruby = std::make_unique<LyricRuby>();
        ruby->baseText = sharedText(_line.sliced(index + 1, pipe - index - 1));
        const QStringView reading = _line.sliced(pipe + 1, close - pipe - 1);
        const bool hasMarker = std::find(reading.begin(), reading.end(), QChar(joinMarker)) != reading.end();
        ruby->rubyNodes = shapeReading(readLine(reading), hasMarker);
        index = close + 1;
        return ruby;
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
