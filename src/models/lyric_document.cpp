#include "models/lyric_document.h"

#include "models/text_rules.h"

#include <QList>
#include <QStringView>

#include <limits>

namespace {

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

QString tagText(const std::optional<int> &type, const QString &time)
{
    if (!type) {
        if (time.isEmpty())
            return QStringLiteral("[]");
        // A time that would read back as a count, or whose "|" would be taken
        // as the separator, keeps an empty count in front so that it reads
        // back as the same untyped tag.
        if (time.contains(u'|') || TextRules::readInt(time))
            return QStringLiteral("[|") + time + u']';
        return u'[' + time + u']';
    }
    if (time.isEmpty())
        return u'[' + QString::number(*type) + u']';
    return u'[' + QString::number(*type) + u'|' + time + u']';
}

} // namespace

QString LyricText::toLrcString() const
{
    return text;
}

LyricNodePtr LyricText::clone() const
{
    return std::make_unique<LyricText>(*this);
}

QString LyricTimeTag::toLrcString() const
{
    return tagText(type, time);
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
    const LyricTimeTag *firstSlot = nullptr;
    const LyricTimeTag *firstEnd = nullptr;
    bool anySlotTimed = false;
    for (const auto &node : rubyNodes) {
        if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node.get())) {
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

    QString out = u'{' + baseText + u'|';
    if (!anySlotTimed && firstSlot && firstSlot->type) {
        out += u'[' + QString::number(*firstSlot->type) + u']';
        for (const auto &node : rubyNodes) {
            if (const auto *text = dynamic_cast<const LyricText *>(node.get()))
                out += text->text;
        }
        out += u'}';
        if (firstEnd)
            out += tagText(LyricTimeTag::endTagType, firstEnd->time);
        return out;
    }
    for (const auto &node : rubyNodes)
        out += node->toLrcString();
    out += u'}';
    return out;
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
    for (const auto &node : nodes)
        out += node->toLrcString();
    return out;
}

QString LyricDocument::toLrcString() const
{
    QString out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += lines[i].toLrcString();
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
