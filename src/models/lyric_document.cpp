#include "models/lyric_document.h"

#include "models/text_rules.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <limits>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_NODE_POOL 0
#endif
#endif
#ifndef CORVANE_NODE_POOL
#define CORVANE_NODE_POOL 1
#endif

#if CORVANE_NODE_POOL
// Size classes of 16 bytes up to 128; larger node kinds use the heap. Slabs
// are never given back: a node may be freed on another thread than the one
// that made it, and its block then simply joins that thread's list.
class NodePool {
public:
    static constexpr std::size_t granule = 16;
    static constexpr std::size_t classes = 8;
    static constexpr std::size_t slabSize = 64 * 1024;

    void *allocate(std::size_t size)
    {
        const std::size_t index = (size + granule - 1) / granule - 1;
        if (index >= classes)
            return ::operator new(size);
        if (!_free[index])
            refill(index);
        Block *block = _free[index];
        _free[index] = block->next;
        return block;
    }

    void release(void *pointer, std::size_t size) noexcept
    {
        const std::size_t index = (size + granule - 1) / granule - 1;
        if (index >= classes) {
            ::operator delete(pointer);
            return;
        }
        auto *block = static_cast<Block *>(pointer);
        block->next = _free[index];
        _free[index] = block;
    }

private:
    struct Block {
        Block *next;
    };

    void refill(std::size_t index)
    {
        const std::size_t blockSize = (index + 1) * granule;
        char *slab = static_cast<char *>(::operator new(slabSize));
        for (std::size_t offset = 0; offset + blockSize <= slabSize; offset += blockSize) {
            auto *block = reinterpret_cast<Block *>(slab + offset);
            block->next = _free[index];
            _free[index] = block;
        }
    }

    Block *_free[classes] = {};
};

NodePool &nodePool()
{
    static thread_local NodePool pool;
    return pool;
}
#endif

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// a * b + c with the result held at the ends of qint64 instead of wrapping.
qint64 saturatingMulAdd(qint64 a, qint64 b, qint64 c)
{
    qint64 product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    if (__builtin_add_overflow(product, c, &sum))
        return c < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return sum;
}

// Text forms are produced in two passes over the same code: the first only
// counts code units, the second fills a buffer of exactly that size. A whole
// document is then one allocation with no growth check per character.
class LengthSink {
public:
    void put(char16_t) { ++_size; }
    void put(QStringView text) { _size += text.size(); }
    // Forms of other node kinds, made by the nodes themselves.
    void putForeign(const QString &text) { _size += text.size(); }
    qsizetype size() const { return _size; }

private:
    qsizetype _size = 0;
};

class BufferSink {
public:
    BufferSink(char16_t *begin, char16_t *end) : _out(begin), _end(end) {}
    void put(char16_t c) { *_out++ = c; }
    void put(QStringView text)
    {
        std::copy_n(text.utf16(), text.size(), _out);
        _out += text.size();
    }
    // A node of another kind is trusted to give the same form twice, but
    // never to write past the buffer.
    void putForeign(const QString &text)
    {
        const qsizetype length = std::min<qsizetype>(text.size(), _end - _out);
        put(QStringView(text).first(length));
    }
    char16_t *position() const { return _out; }

private:
    char16_t *_out;
    char16_t *_end;
};

template<class Sink>
void putNumber(Sink &sink, qint64 value)
{
    char16_t digits[24];
    int length = 0;
    // Work on the negative side so that the minimum value needs no special case.
    qint64 rest = value < 0 ? value : -value;
    do {
        digits[sizeof digits / sizeof *digits - 1 - length++] = char16_t(u'0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        sink.put(u'-');
    sink.put(QStringView(digits + sizeof digits / sizeof *digits - length, length));
}

// Whether an untyped tag's time needs an empty count in front: a time that
// would read back as a count, or whose "|" would be taken as the separator.
bool needsEmptyCount(QStringView time)
{
    // Only a sign-and-digits time can read as a count (readInt then settles
    // its range); any other needs it only when it holds a "|".
    const char16_t *p = time.utf16();
    const char16_t *const end = p + time.size();
    if (p == end)
        return false;
    if (*p == u'+' || *p == u'-')
        ++p;
    while (p != end && *p >= u'0' && *p <= u'9')
        ++p;
    if (p == end)
        return TextRules::readInt(time).has_value();
    return std::find(p, end, u'|') != end;
}

template<class Sink>
void putTag(Sink &sink, const std::optional<int> &type, const QString &time)
{
    sink.put(u'[');
    if (!type) {
        if (needsEmptyCount(time))
            sink.put(u'|');
        sink.put(time);
    } else {
        putNumber(sink, *type);
        if (!time.isEmpty()) {
            sink.put(u'|');
            sink.put(time);
        }
    }
    sink.put(u']');
}

template<class Sink>
void putNode(Sink &sink, const LyricNode &node);

template<class Sink>
void putRuby(Sink &sink, const LyricRuby &ruby)
{
    const LyricTimeTag *firstSlot = nullptr;
    const LyricTimeTag *firstEnd = nullptr;
    bool anySlotTimed = false;
    for (const auto &node : ruby.rubyNodes) {
        if (const auto *tag = node->asTimeTag()) {
            if (tag->isSlotTag()) {
                if (!firstSlot)
                    firstSlot = tag;
                if (!tag->time.isEmpty())
                    anySlotTimed = true;
            } else if (!firstEnd) {
                firstEnd = tag;
            }
        }
    }

    sink.put(u'{');
    sink.put(ruby.baseText);
    sink.put(u'|');
    if (!anySlotTimed && firstSlot && firstSlot->type) {
        // Nothing timed yet: the count alone, then the reading as one text.
        putTag(sink, firstSlot->type, QString());
        for (const auto &node : ruby.rubyNodes) {
            if (const auto *text = node->asText())
                sink.put(text->text);
        }
        sink.put(u'}');
        if (firstEnd)
            putTag(sink, LyricTimeTag::endTagType, firstEnd->time);
        return;
    }
    for (const auto &node : ruby.rubyNodes)
        putNode(sink, *node);
    sink.put(u'}');
}

// Derived text kinds are written by their text; kinds the model does not
// know give their own form.
template<class Sink>
void putNode(Sink &sink, const LyricNode &node)
{
    switch (node.kind()) {
    case LyricNode::Kind::text:
        sink.put(static_cast<const LyricText &>(node).text);
        return;
    case LyricNode::Kind::timeTag: {
        const auto &tag = static_cast<const LyricTimeTag &>(node);
        putTag(sink, tag.type, tag.time);
        return;
    }
    case LyricNode::Kind::ruby:
        putRuby(sink, static_cast<const LyricRuby &>(node));
        return;
    case LyricNode::Kind::other:
        sink.putForeign(node.toLrcString());
        return;
    }
}

template<class Sink>
void putLine(Sink &sink, const LyricLine &line)
{
    for (const auto &node : line.nodes)
        putNode(sink, *node);
}

// Appends what put(sink) writes to out, sized once.
template<class Put>
void appendForm(QString &out, const Put &put)
{
    LengthSink length;
    put(length);
    if (length.size() == 0)
        return;
    const qsizetype start = out.size();
    out.resize(start + length.size());
    char16_t *begin = reinterpret_cast<char16_t *>(out.data()) + start;
    BufferSink buffer(begin, begin + length.size());
    put(buffer);
    out.truncate(start + (buffer.position() - begin));
}

template<class Put>
QString writtenForm(const Put &put)
{
    QString out;
    appendForm(out, put);
    return out;
}

} // namespace

void *LyricNode::operator new(std::size_t size)
{
#if CORVANE_NODE_POOL
    return nodePool().allocate(size);
#else
    return ::operator new(size);
#endif
}

void LyricNode::operator delete(void *pointer, std::size_t size) noexcept
{
#if CORVANE_NODE_POOL
    nodePool().release(pointer, size);
#else
    ::operator delete(pointer);
#endif
}

QString LyricText::toLrcString() const
{
    return text;
}

void LyricText::appendLrcString(QString &out) const
{
    out += text;
}

LyricNodePtr LyricText::clone() const
{
    return std::make_unique<LyricText>(*this);
}

QString LyricTimeTag::toLrcString() const
{
    return writtenForm([this](auto &sink) { putTag(sink, type, time); });
}

void LyricTimeTag::appendLrcString(QString &out) const
{
    appendForm(out, [this](auto &sink) { putTag(sink, type, time); });
}

LyricNodePtr LyricTimeTag::clone() const
{
    return std::make_unique<LyricTimeTag>(*this);
}

QString LyricTimeTag::formatDuration(qint64 microseconds)
{
    // Negative durations have no time text of their own; they read as zero.
    const qint64 us = microseconds < 0 ? 0 : microseconds;
    const qint64 minutes = (us / 60'000'000) % 60;
    const qint64 seconds = (us / 1'000'000) % 60;
    const qint64 centiseconds = ((us / 1000) % 1000) / 10;
    return twoDigits(minutes) + u':' + twoDigits(seconds) + u':' + twoDigits(centiseconds);
}

std::optional<qint64> LyricTimeTag::parseDuration(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u':' || text[i] == u'.') {
            parts.append(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() < 2)
        return std::nullopt;
    const qint64 minutes = TextRules::readInt64(parts[0]).value_or(0);
    const qint64 seconds = TextRules::readInt64(parts[1]).value_or(0);
    qint64 milliseconds = 0;
    if (parts.size() >= 3) {
        const QStringView fraction = parts[2];
        if (fraction.size() == 2) {
            milliseconds = TextRules::readInt64(fraction).value_or(0) * 10;
        } else if (fraction.size() == 3) {
            milliseconds = TextRules::readInt64(fraction).value_or(0);
        } else {
            const QString padded = fraction.toString().leftJustified(3, u'0', true);
            milliseconds = TextRules::readInt64(padded).value_or(0);
        }
    }
    qint64 total = saturatingMulAdd(milliseconds, 1000, 0);
    total = saturatingMulAdd(seconds, 1'000'000, total);
    total = saturatingMulAdd(minutes, 60'000'000, total);
    return total;
}

LyricRuby::LyricRuby(const LyricRuby &other)
    : LyricNode(other), baseText(other.baseText), rubyNodes(cloneNodes(other.rubyNodes))
{
}

LyricRuby &LyricRuby::operator=(const LyricRuby &other)
{
    if (this != &other) {
        baseText = other.baseText;
        rubyNodes = cloneNodes(other.rubyNodes);
    }
    return *this;
}

QString LyricRuby::toLrcString() const
{
    return writtenForm([this](auto &sink) { putRuby(sink, *this); });
}

void LyricRuby::appendLrcString(QString &out) const
{
    appendForm(out, [this](auto &sink) { putRuby(sink, *this); });
}

LyricNodePtr LyricRuby::clone() const
{
    return std::make_unique<LyricRuby>(*this);
}

LyricLine::LyricLine(const LyricLine &other) : nodes(cloneNodes(other.nodes)) {}

LyricLine &LyricLine::operator=(const LyricLine &other)
{
    if (this != &other)
        nodes = cloneNodes(other.nodes);
    return *this;
}

QString LyricLine::toLrcString() const
{
    return writtenForm([this](auto &sink) { putLine(sink, *this); });
}

void LyricLine::appendLrcString(QString &out) const
{
    appendForm(out, [this](auto &sink) { putLine(sink, *this); });
}

QString LyricDocument::toLrcString() const
{
    return writtenForm([this](auto &sink) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                sink.put(u'\n');
            putLine(sink, lines[i]);
        }
    });
}

LyricNodeList cloneNodes(const LyricNodeList &nodes)
{
    LyricNodeList copy;
    copy.reserve(nodes.size());
    for (const auto &node : nodes)
        copy.push_back(node->clone());
    return copy;
}
