#include "models/lyric_document.h"

#include "models/text_rules.h"

#include <QList>
#include <QStringView>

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

void appendNumber(QString &out, qint64 value)
{
    char16_t digits[24];
    int length = 0;
    // Work on the negative side so that the minimum value needs no special case.
    qint64 rest = value < 0 ? value : -value;
    do {
        digits[length++] = char16_t(u'0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        out += u'-';
    while (length > 0)
        out += QChar(digits[--length]);
}

void appendTag(QString &out, const std::optional<int> &type, const QString &time)
{
    out += u'[';
    if (!type) {
        // A time that would read back as a count, or whose "|" would be taken
        // as the separator, keeps an empty count in front so that it reads
        // back as the same untyped tag.
        if (!time.isEmpty() && (time.contains(u'|') || TextRules::readInt(time)))
            out += u'|';
        out += time;
    } else {
        appendNumber(out, *type);
        if (!time.isEmpty()) {
            out += u'|';
            out += time;
        }
    }
    out += u']';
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
    QString out;
    appendLrcString(out);
    return out;
}

void LyricTimeTag::appendLrcString(QString &out) const
{
    appendTag(out, type, time);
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
    QString out;
    appendLrcString(out);
    return out;
}

void LyricRuby::appendLrcString(QString &out) const
{
    const LyricTimeTag *firstSlot = nullptr;
    const LyricTimeTag *firstEnd = nullptr;
    bool anySlotTimed = false;
    for (const auto &node : rubyNodes) {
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

    out += u'{';
    out += baseText;
    out += u'|';
    if (!anySlotTimed && firstSlot && firstSlot->type) {
        appendTag(out, firstSlot->type, QString());
        for (const auto &node : rubyNodes) {
            if (const auto *text = node->asText())
                out += text->text;
        }
        out += u'}';
        if (firstEnd)
            appendTag(out, LyricTimeTag::endTagType, firstEnd->time);
        return;
    }
    for (const auto &node : rubyNodes) {
        if (const auto *text = node->asText())
            out += text->text;
        else
            node->appendLrcString(out);
    }
    out += u'}';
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
    QString out;
    appendLrcString(out);
    return out;
}

void LyricLine::appendLrcString(QString &out) const
{
    for (const auto &node : nodes) {
        // Derived text kinds are written by their text.
        if (const auto *text = node->asText())
            out += text->text;
        else
            node->appendLrcString(out);
    }
}

QString LyricDocument::toLrcString() const
{
    QString out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += u'\n';
        lines[i].appendLrcString(out);
    }
    return out;
}

LyricNodeList cloneNodes(const LyricNodeList &nodes)
{
    LyricNodeList copy;
    copy.reserve(nodes.size());
    for (const auto &node : nodes)
        copy.push_back(node->clone());
    return copy;
}
