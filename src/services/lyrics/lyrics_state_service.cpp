#include "services/lyrics/lyrics_state_service.h"

#include "models/text_rules.h"
#include "parser/lrc_parser.h"
#include "services/debug_log.h"

#include <QHashFunctions>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

QString normaliseLineEnds(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return sum;
}

// Whole milliseconds as microseconds, held at the top instead of wrapping.
qint64 millisecondsToDuration(qint64 milliseconds)
{
    qint64 us = 0;
    if (__builtin_mul_overflow(milliseconds, qint64(1000), &us))
        return milliseconds < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return us;
}

template <typename T>
T *nodeAt(LyricLine &line, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= line.nodes.size())
        return nullptr;
    return dynamic_cast<T *>(line.nodes[index].get());
}

template <typename T>
const T *nodeAt(const LyricLine &line, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= line.nodes.size())
        return nullptr;
    return dynamic_cast<const T *>(line.nodes[index].get());
}

int slotTagCount(const LyricRuby &ruby)
{
    int count = 0;
    for (const auto &node : ruby.rubyNodes) {
        const auto *tag = node->asTimeTag();
        if (tag && tag->isSlotTag())
            ++count;
    }
    return count;
}

LyricTimeTag *slotTagAt(LyricRuby &ruby, int slotIndex)
{
    int k = 0;
    for (auto &node : ruby.rubyNodes) {
        auto *tag = node->asTimeTag();
        if (tag && tag->isSlotTag()) {
            if (k == slotIndex)
                return tag;
            ++k;
        }
    }
    return nullptr;
}

void shiftTag(LyricTimeTag &tag, qint64 deltaMs)
{
    if (tag.time.isEmpty())
        return;
    const auto duration = LyricTimeTag::parseDuration(tag.time);
    if (!duration)
        return;
    const qint64 shifted = std::max<qint64>(0, saturatingAdd(*duration / 1000, deltaMs));
    tag.time = LyricTimeTag::formatDuration(millisecondsToDuration(shifted));
}


constexpr char16_t joinMarker = 0xFF0B;

// The selection resolved against the document; none when it does not fit.
struct Selected {
    int lineIndex = 0;
    int nodeIndex = 0;
    int charOffset = 0;
    int tagNodeIndex = -1;
    LyricLine *line = nullptr;
    LyricNode *node = nullptr;
};

std::optional<Selected> resolveSelection(std::optional<LyricDocument> &document, const std::optional<QList<int>> &path)
{
    if (!document || !path || path->size() < 2)
        return std::nullopt;
    Selected selected;
    selected.lineIndex = path->at(0);
    selected.nodeIndex = path->at(1);
    selected.charOffset = path->size() > 2 ? path->at(2) : 0;
    selected.tagNodeIndex = path->size() > 3 ? path->at(3) : -1;
    if (selected.lineIndex < 0 || static_cast<std::size_t>(selected.lineIndex) >= document->lines.size())
        return std::nullopt;
    selected.line = &document->lines[selected.lineIndex];
    if (selected.nodeIndex < 0 || static_cast<std::size_t>(selected.nodeIndex) >= selected.line->nodes.size())
        return std::nullopt;
    selected.node = selected.line->nodes[selected.nodeIndex].get();
    return selected;
}

bool isSlotTagNode(const LyricNode *node)
{
    const auto *tag = node ? node->asTimeTag() : nullptr;
    return tag && tag->isSlotTag();
}

bool isEndTagNode(const LyricNode *node)
{
    const auto *tag = node ? node->asTimeTag() : nullptr;
    return tag && tag->isEndTag();
}

LyricNode *nodeOf(LyricLine &line, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= line.nodes.size())
        return nullptr;
    return line.nodes[index].get();
}

// An offset inside a surrogate pair moves to the start of its character.
int characterStart(const QString &text, int offset)
{
    if (offset > 0 && offset < text.size() && text[offset].isLowSurrogate() && text[offset - 1].isHighSurrogate())
        return offset - 1;
    return offset;
}

LyricNodePtr newTag(std::optional<int> type, QString time = {})
{
    return std::make_unique<LyricTimeTag>(type, std::move(time));
}

LyricNodePtr newText(QString text)
{
    return std::make_unique<LyricText>(std::move(text));
}

// S, E and T of a ruby: its slot tags, its end tags and its joined texts.
struct ReadingParts {
    LyricNodeList slotTags;
    LyricNodeList endTags;
    QString texts;
};

ReadingParts readingParts(const LyricRuby &ruby)
{
    ReadingParts parts;
    for (const auto &node : ruby.rubyNodes) {
        if (const auto *tag = node->asTimeTag())
            (tag->isSlotTag() ? parts.slotTags : parts.endTags).push_back(node->clone());
        else if (const auto *text = node->asText())
            parts.texts += text->text;
    }
    return parts;
}

// The first tag carries the count of the list, the others no type.
void renumber(LyricNodeList &slotTags)
{
    const int count = int(slotTags.size());
    for (std::size_t k = 0; k < slotTags.size(); ++k) {
        const QString time = slotTags[k]->asTimeTag()->time;
        slotTags[k] = k == 0 ? newTag(count, time) : newTag(std::nullopt, time);
    }
}

qsizetype textFormLength(const LyricNode &node)
{
    if (const auto *text = node.asText())
        return text->text.size();
    return node.toLrcString().size();
}

// Trimmed, without empty ones or repeats, longest first.
QStringList usableNames(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names) {
        const QString trimmed = TextRules::trimmed(name);
        if (!trimmed.isEmpty() && !out.contains(trimmed))
            out.append(trimmed);
    }
    std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return out;
}

bool breaksStructure(const QString &text, QStringView characters)
{
    for (const QChar c : characters) {
        if (text.contains(c))
            return true;
    }
    return false;
}

} // namespace

QString LyricsStateService::yahooAppId;

size_t qHash(const TaggingSlot &slot, size_t seed) noexcept
{
    return qHashMulti(seed, slot.lineIndex, slot.nodeIndex, slot.slotIndex);
}

LyricsStateService::LyricsStateService(QObject *parent) : QObject(parent) {}

LyricsStateService::~LyricsStateService() = default;

void LyricsStateService::_syncRawText()
{
    if (_document) {
        _rawText = _document->toLrcString();
        _document = LrcParser::parseDocument(_rawText);
    }
    _rebuildSlotList();
}

void LyricsStateService::_rebuildSlotList()
{
    _allSlots.clear();
    if (!_document)
        return;
    for (std::size_t i = 0; i < _document->lines.size(); ++i) {
        const LyricLine &line = _document->lines[i];
        for (std::size_t j = 0; j < line.nodes.size(); ++j) {
            const LyricNode *node = line.nodes[j].get();
            if (const auto *ruby = node->asRuby()) {
                const int count = slotTagCount(*ruby);
                for (int k = 0; k < count; ++k)
                    _allSlots.append(TaggingSlot{int(i), int(j), k, true});
            } else if (const auto *tag = node->asTimeTag()) {
                if (tag->isSlotTag())
                    _allSlots.append(TaggingSlot{int(i), int(j), 0, false});
            }
        }
    }
}

int LyricsStateService::_endTagInsertAfter(const TaggingSlot &slot, const LyricLine &line) const
{
    if (slot.isRuby) {
        const auto *ruby = nodeAt<LyricRuby>(line, slot.nodeIndex);
        if (!ruby)
            return -1;
        return slot.slotIndex + 1 == slotTagCount(*ruby) ? slot.nodeIndex : -1;
    }
    if (!nodeAt<LyricTimeTag>(line, slot.nodeIndex))
        return -1;
    int last = slot.nodeIndex;
    while (nodeAt<LyricText>(line, last + 1))
        ++last;
    return last;
}

qint64 LyricsStateService::_applyOffset(qint64 position) const
{
    const qint64 ms = std::max<qint64>(0, saturatingAdd(position / 1000, taggingOffsetMs));
    return millisecondsToDuration(ms);
}

std::optional<TaggingSlot> LyricsStateService::_currentSlot() const
{
    if (!_document || !_activeCursor)
        return std::nullopt;
    // The list holds the slots of the current document, so a cursor left
    // stale by a raw-text edit is found only where a slot still is.
    const qsizetype index = _allSlots.indexOf(*_activeCursor);
    if (index < 0)
        return std::nullopt;
    return _allSlots[index];
}

LyricTimeTag *LyricsStateService::_endTagOf(const TaggingSlot &slot)
{
    if (!_document || slot.lineIndex < 0 || static_cast<std::size_t>(slot.lineIndex) >= _document->lines.size())
        return nullptr;
    LyricLine &line = _document->lines[slot.lineIndex];
    const int after = _endTagInsertAfter(slot, line);
    if (after < 0)
        return nullptr;
    auto *tag = nodeAt<LyricTimeTag>(line, after + 1);
    return tag && tag->isEndTag() ? tag : nullptr;
}

bool LyricsStateService::activeCursorHasEndTag() const
{
    const auto slot = _currentSlot();
    if (!slot)
        return false;
    return const_cast<LyricsStateService *>(this)->_endTagOf(*slot) != nullptr;
}

void LyricsStateService::loadLrcText(const QString &text)
{
    const QString normalised = normaliseLineEnds(text);
    _rawText = normalised;
    _selectionPath.reset();
    _activeCursor.reset();
    try {
        _document = LrcParser::parseDocument(normalised);
        _rebuildSlotList();
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("LRC Parse Error: "), QString::fromUtf8(error.what()));
    }
    emit changed();
}

void LyricsStateService::updateFromRawText(const QString &text)
{
    const QString normalised = normaliseLineEnds(text);
    // The raw text is what the user typed: keep it, or the next notification
    // would hand the editor an older text and undo the typing.
    _rawText = normalised;
    try {
        _document = LrcParser::parseDocument(normalised);
        _rebuildSlotList();
    } catch (const std::exception &) {
    }
    emit changed();
}

const LyricNode *LyricsStateService::getSelectedNode() const
{
    if (!_document || !_selectionPath || _selectionPath->size() < 2)
        return nullptr;
    const int lineIndex = _selectionPath->at(0);
    const int nodeIndex = _selectionPath->at(1);
    if (lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= _document->lines.size())
        return nullptr;
    return nodeAt<LyricNode>(_document->lines[lineIndex], nodeIndex);
}

void LyricsStateService::setSelection(int lineIndex, int nodeIndex, int charOffset, std::optional<int> tagNodeIndex)
{
    _selectionPath = QList<int>{lineIndex, nodeIndex, charOffset, tagNodeIndex.value_or(-1)};
    if (_activeCursor) {
        for (const TaggingSlot &slot : std::as_const(_allSlots)) {
            if (slot.lineIndex == lineIndex && (slot.nodeIndex == nodeIndex || (tagNodeIndex && slot.nodeIndex == *tagNodeIndex))) {
                _activeCursor = slot;
                break;
            }
        }
    }
    emit changed();
}

void LyricsStateService::setActiveCursorByTap(int lineIndex, int nodeIndex, int slotIndex)
{
    const qsizetype index = _allSlots.indexOf(TaggingSlot{lineIndex, nodeIndex, slotIndex, false});
    if (index < 0)
        return;
    _activeCursor = _allSlots[index];
    emit changed();
}

void LyricsStateService::startTagging()
{
    if (_allSlots.isEmpty())
        return;
    _activeCursor = _allSlots.first();
    emit changed();
}

void LyricsStateService::stopTagging()
{
    _activeCursor.reset();
    emit changed();
}

void LyricsStateService::toggleHapticFeedback()
{
    _hapticFeedbackEnabled = !_hapticFeedbackEnabled;
    emit changed();
}

void LyricsStateService::recordTimestamp(qint64 position)
{
    if (!_document || !_activeCursor)
        return;
    // A cursor that no longer fits the document writes nothing.
    const auto slot = _currentSlot();
    if (!slot)
        return;
    const QString time = LyricTimeTag::formatDuration(_applyOffset(position));
    LyricLine &line = _document->lines[slot->lineIndex];
    LyricTimeTag *tag = nullptr;
    if (slot->isRuby) {
        if (auto *ruby = nodeAt<LyricRuby>(line, slot->nodeIndex))
            tag = slotTagAt(*ruby, slot->slotIndex);
    } else {
        tag = nodeAt<LyricTimeTag>(line, slot->nodeIndex);
    }
    if (!tag)
        return;
    tag->time = time;
    _syncRawText();
    emit changed();
}

void LyricsStateService::recordEndTag(qint64 position)
{
    if (!_document || !_activeCursor)
        return;
    // A cursor that no longer fits the document writes nothing; it still
    // advances (or ends tagging when it is not in the slot list).
    if (const auto slot = _currentSlot()) {
        if (LyricTimeTag *endTag = _endTagOf(*slot))
            endTag->time = LyricTimeTag::formatDuration(_applyOffset(position));
        _syncRawText();
    }
    if (!_allSlots.isEmpty()) {
        const qsizetype index = _allSlots.indexOf(*_activeCursor);
        if (index >= 0 && index + 1 < _allSlots.size())
            _activeCursor = _allSlots[index + 1];
        else
            _activeCursor.reset();
    }
    emit changed();
}

void LyricsStateService::toggleGlobalTimeShiftMode(qint64 position)
{
    if (!_isGlobalTimeShiftMode) {
        _isGlobalTimeShiftMode = true;
        _globalTimeShiftBaseTime = position;
        _globalTimeShiftTargetTime = position;
    } else {
        if (_globalTimeShiftBaseTime && _globalTimeShiftTargetTime) {
            const qint64 base = *_globalTimeShiftBaseTime / 1000;
            const qint64 target = *_globalTimeShiftTargetTime / 1000;
            if (base != target)
                shiftAllTimestamps(saturatingAdd(target, -base));
        }
        _isGlobalTimeShiftMode = false;
        _globalTimeShiftBaseTime.reset();
        _globalTimeShiftTargetTime.reset();
    }
    emit changed();
}

void LyricsStateService::setGlobalTimeShiftTargetTime(qint64 duration)
{
    _globalTimeShiftTargetTime = duration;
}

void LyricsStateService::shiftAllTimestamps(qint64 deltaMs)
{
    if (!_document)
        return;
    for (LyricLine &line : _document->lines) {
        for (auto &node : line.nodes) {
            if (auto *tag = node->asTimeTag()) {
                shiftTag(*tag, deltaMs);
            } else if (auto *ruby = node->asRuby()) {
                for (auto &readingNode : ruby->rubyNodes) {
                    if (auto *readingTag = readingNode->asTimeTag())
                        shiftTag(*readingTag, deltaMs);
                }
            }
        }
    }
    _syncRawText();
    emit changed();
}

QList<TextToken> LyricsStateService::tokenizeTextAdvanced(const QString &text)
{
    return LyricTokenizer::tokenize(text);
}

QStringList LyricsStateService::_splitIntoMorae(const QString &reading)
{
    return LyricTokenizer::splitIntoMorae(reading);
}

LyricNodeList LyricsStateService::_insertTag10AtSpaces(const LyricNodeList &nodes)
{
    return LyricTokenizer::insertEndTagsAtSpaces(nodes);
}

void LyricsStateService::_runAutoTagOnNewNodes(std::vector<LyricLine> &lines)
{
    for (LyricLine &line : lines)
        LyricTokenizer::autoTagLine(line);
}

LyricNodeList LyricsStateService::_rebuildRubyNodes(LyricNodeList slotTags, const QString &text)
{
    LyricNodeList out;
    if (slotTags.empty()) {
        if (!text.isEmpty())
            out.push_back(newText(text));
        return out;
    }
    // Whole characters, so that no half of a surrogate pair stands alone.
    const QStringList units = TextRules::characters(text);
    qsizetype next = 0;
    for (std::size_t k = 0; k < slotTags.size(); ++k) {
        out.push_back(std::move(slotTags[k]));
        if (k + 1 < slotTags.size()) {
            if (next < units.size())
                out.push_back(newText(units[next++]));
        } else if (next < units.size()) {
            out.push_back(newText(units.mid(next).join(QString())));
        }
    }
    return out;
}

void LyricsStateService::addCursorToSelected()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return;
    LyricLine &line = *selected->line;
    const int b = selected->nodeIndex;
    auto &nodes = line.nodes;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        parts.slotTags.push_back(newTag(std::nullopt));
        renumber(parts.slotTags);
        LyricNodeList reading = _rebuildRubyNodes(std::move(parts.slotTags), parts.texts);
        if (!parts.endTags.empty())
            reading.push_back(std::move(parts.endTags.front()));
        nodes[b] = std::make_unique<LyricRuby>(ruby->baseText, std::move(reading));
    } else if (const auto *textNode = selected->node->asText()) {
        const QString text = textNode->text;
        if (text.isEmpty())
            return;
        const int f = characterStart(text, selected->charOffset);
        const int t = selected->tagNodeIndex;
        if (f == 0 && t >= 0 && t < b && isSlotTagNode(nodes[t].get())) {
            // The first character becomes a ruby of two slots; whatever stood
            // between the tag and the text follows it, so nothing is lost.
            const int first = TextRules::characterLengthAt(text, 0);
            LyricNodeList reading;
            reading.push_back(newTag(2, nodes[t]->asTimeTag()->time));
            reading.push_back(newTag(std::nullopt));
            reading.push_back(newText(QString()));
            LyricNodeList replacement;
            replacement.push_back(std::make_unique<LyricRuby>(text.left(first), std::move(reading)));
            for (int k = t + 1; k < b; ++k)
                replacement.push_back(std::move(nodes[k]));
            if (first < text.size())
                replacement.push_back(newText(text.mid(first)));
            nodes.erase(nodes.begin() + t, nodes.begin() + b + 1);
            nodes.insert(nodes.begin() + t, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
            _selectionPath = QList<int>{selected->lineIndex, t, 0, t};
        } else if (f > 0 && f < text.size()) {
            nodes[b] = newText(text.left(f));
            nodes.insert(nodes.begin() + b + 1, newTag(1));
            nodes.insert(nodes.begin() + b + 2, newText(text.mid(f)));
            _selectionPath = QList<int>{selected->lineIndex, b + 2, 0, b + 1};
        } else {
            nodes.insert(nodes.begin() + b, newTag(1));
            _selectionPath = QList<int>{selected->lineIndex, b + 1, 0, b};
        }
    } else if (isSlotTagNode(selected->node)) {
        auto *next = nodeOf(line, b + 1);
        auto *nextText = next ? next->asText() : nullptr;
        if (!nextText || nextText->text.isEmpty())
            return;
        const QString text = nextText->text;
        const int first = TextRules::characterLengthAt(text, 0);
        LyricNodeList reading;
        reading.push_back(newTag(2, selected->node->asTimeTag()->time));
        reading.push_back(newTag(std::nullopt));
        reading.push_back(newText(QString()));
        nodes[b] = std::make_unique<LyricRuby>(text.left(first), std::move(reading));
        if (first == text.size())
            nodes.erase(nodes.begin() + b + 1);
        else
            nodes[b + 1] = newText(text.mid(first));
        _selectionPath = QList<int>{selected->lineIndex, b, 0, b};
    } else {
        return;
    }
    _syncRawText();
    emit changed();
}

void LyricsStateService::removeCursorFromSelected()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return;
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        if (!parts.slotTags.empty()) {
            parts.slotTags.pop_back();
            if (!parts.slotTags.empty())
                renumber(parts.slotTags);
            LyricNodeList reading = _rebuildRubyNodes(std::move(parts.slotTags), parts.texts);
            if (!parts.endTags.empty())
                reading.push_back(std::move(parts.endTags.front()));
            nodes[b] = std::make_unique<LyricRuby>(ruby->baseText, std::move(reading));
            _selectionPath = QList<int>{selected->lineIndex, b, 0, -1};
        }
    } else if (isSlotTagNode(selected->node)) {
        nodes.erase(nodes.begin() + b);
        _selectionPath.reset();
    } else if (selected->node->asText()) {
        const int t = selected->tagNodeIndex;
        if (t >= 0 && static_cast<std::size_t>(t) < nodes.size() && nodes[t]->asTimeTag()) {
            nodes.erase(nodes.begin() + t);
            _selectionPath.reset();
        }
    }
    _syncRawText();
    emit changed();
}

void LyricsStateService::toggleEndTag()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return;
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;
    int k = b + 1;
    if (selected->node->asTimeTag() && nodeOf(*selected->line, b + 1) && nodes[b + 1]->asText())
        k = b + 2;
    if (isEndTagNode(nodeOf(*selected->line, k)))
        nodes.erase(nodes.begin() + k);
    else
        nodes.insert(nodes.begin() + k, newTag(LyricTimeTag::endTagType));
    _syncRawText();
    emit changed();
}

bool LyricsStateService::updateRubyText(const QString &reading)
{
    // A "}" would end the ruby early, a "]" could close a "[" of the reading
    // and a line break would split the line: it would no longer read back as
    // this ruby.
    if (breaksStructure(reading, u"}]\n\r"))
        return false;
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        const QString base = ruby->baseText;
        if (!reading.isEmpty()) {
            LyricNodeList readingNodes = _rebuildRubyNodes(std::move(parts.slotTags), reading);
            if (!parts.endTags.empty())
                readingNodes.push_back(std::move(parts.endTags.front()));
            nodes[b] = std::make_unique<LyricRuby>(base, std::move(readingNodes));
        } else if (parts.slotTags.empty()) {
            nodes[b] = newText(base);
        } else if (parts.slotTags.size() == 1) {
            nodes[b] = newTag(1, parts.slotTags.front()->asTimeTag()->time);
            nodes.insert(nodes.begin() + b + 1, newText(base));
        } else {
            LyricNodeList readingNodes = std::move(parts.slotTags);
            for (auto &endTag : parts.endTags)
                readingNodes.push_back(std::move(endTag));
            nodes[b] = std::make_unique<LyricRuby>(base, std::move(readingNodes));
        }
    } else if (reading.isEmpty()) {
        return false;
    } else if (const auto *tag = selected->node->asTimeTag()) {
        if (tag->isEndTag())
            return false;
        QString base;
        auto *next = nodeOf(*selected->line, b + 1);
        const bool textFollows = next && next->asText();
        if (textFollows)
            base = next->asText()->text;
        LyricNodeList readingNodes;
        readingNodes.push_back(std::move(nodes[b]));
        readingNodes.push_back(newText(reading));
        nodes[b] = std::make_unique<LyricRuby>(base, std::move(readingNodes));
        if (textFollows)
            nodes.erase(nodes.begin() + b + 1);
    } else if (const auto *textNode = selected->node->asText()) {
        const QString text = textNode->text;
        const int f = characterStart(text, selected->charOffset);
        int rubyIndex = b;
        if (f < 0 || f >= text.size()) {
            LyricNodeList readingNodes;
            readingNodes.push_back(newText(reading));
            nodes[b] = std::make_unique<LyricRuby>(text, std::move(readingNodes));
        } else {
            const int length = TextRules::characterLengthAt(text, f);
            LyricNodeList readingNodes;
            int first = b;
            if (f == 0 && b > 0 && isSlotTagNode(nodes[b - 1].get())) {
                readingNodes.push_back(std::move(nodes[b - 1]));
                first = b - 1;
            }
            readingNodes.push_back(newText(reading));
            LyricNodeList replacement;
            if (f > 0)
                replacement.push_back(newText(text.left(f)));
            rubyIndex = first + int(replacement.size());
            replacement.push_back(std::make_unique<LyricRuby>(text.mid(f, length), std::move(readingNodes)));
            if (f + length < text.size())
                replacement.push_back(newText(text.mid(f + length)));
            nodes.erase(nodes.begin() + first, nodes.begin() + b + 1);
            nodes.insert(nodes.begin() + first, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
        }
        _selectionPath = QList<int>{selected->lineIndex, rubyIndex, 0};
    } else {
        return false;
    }
    _syncRawText();
    emit changed();
    return true;
}

void LyricsStateService::mergeSelectedWithNext()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return;
    LyricLine &line = *selected->line;
    auto &nodes = line.nodes;
    const int b = selected->nodeIndex;
    const int count = int(nodes.size());
    if (b >= count - 1)
        return;

    // A unit as a ruby (base and reading) and the index of its last node.
    auto unitAt = [&](int i, int &end) -> std::unique_ptr<LyricRuby> {
        LyricNode *node = nodes[i].get();
        end = i;
        if (const auto *ruby = node->asRuby())
            return std::make_unique<LyricRuby>(*ruby);
        if (const auto *tag = node->asTimeTag()) {
            if (tag->isEndTag())
                return nullptr;
            LyricNodeList reading;
            reading.push_back(tag->clone());
            QString base;
            if (LyricNode *next = nodeOf(line, i + 1); next && next->asText()) {
                base = next->asText()->text;
                end = i + 1;
            }
            return std::make_unique<LyricRuby>(base, std::move(reading));
        }
        if (const auto *text = node->asText())
            return std::make_unique<LyricRuby>(text->text, LyricNodeList());
        return nullptr;
    };

    int firstEnd = b;
    auto first = unitAt(b, firstEnd);
    if (!first)
        return;
    int j = firstEnd + 1;
    while (j < count && isEndTagNode(nodes[j].get()))
        ++j;
    if (j >= count)
        return;
    int secondEnd = j;
    auto second = unitAt(j, secondEnd);
    if (!second)
        return;

    LyricNodeList reading;
    for (auto &node : first->rubyNodes) {
        if (!isEndTagNode(node.get()))
            reading.push_back(std::move(node));
    }
    reading.push_back(newText(QString(QChar(joinMarker))));
    for (auto &node : second->rubyNodes)
        reading.push_back(std::move(node));
    nodes[b] = std::make_unique<LyricRuby>(first->baseText + second->baseText, std::move(reading));
    nodes.erase(nodes.begin() + b + 1, nodes.begin() + secondEnd + 1);
    _syncRawText();
    emit changed();
}

std::optional<std::vector<LyricNodeList>> LyricsStateService::_splitRubyNodesAtJoinMarkers(const LyricNodeList &reading)
{
    std::vector<LyricNodeList> parts(1);
    bool markerMet = false;
    for (const auto &node : reading) {
        const auto *text = node->asText();
        if (!text || !text->text.contains(QChar(joinMarker))) {
            parts.back().push_back(node->clone());
            continue;
        }
        markerMet = true;
        const QStringList pieces = text->text.split(QChar(joinMarker));
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            if (k > 0)
                parts.emplace_back();
            if (!pieces[k].isEmpty())
                parts.back().push_back(newText(pieces[k]));
        }
    }
    if (!markerMet)
        return std::nullopt;
    return parts;
}

void LyricsStateService::splitSelectedNode()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return;
    const auto *ruby = selected->node->asRuby();
    if (!ruby || ruby->baseText.size() < 2)
        return;
    const QStringList characters = TextRules::graphemeClusters(ruby->baseText);
    const qsizetype n = characters.size();
    // One user-perceived character (a surrogate pair, an emoji sequence)
    // stays one ruby.
    if (n < 2)
        return;

    LyricNodeList replacement;
    const auto parts = _splitRubyNodesAtJoinMarkers(ruby->rubyNodes);
    if (parts && qsizetype(parts->size()) == n) {
        for (qsizetype i = 0; i < n; ++i) {
            LyricNodeList part = cloneNodes((*parts)[i]);
            if (part.empty())
                replacement.push_back(newText(characters[i]));
            else
                replacement.push_back(std::make_unique<LyricRuby>(characters[i], std::move(part)));
        }
        _selectionPath = QList<int>{selected->lineIndex, selected->nodeIndex, 0};
    } else {
        ReadingParts reading = readingParts(*ruby);
        const QStringList readingCharacters = TextRules::graphemeClusters(QString(reading.texts).remove(QChar(joinMarker)));
        const qsizetype slotCount = qsizetype(reading.slotTags.size());
        const qsizetype h = slotCount / n, s = slotCount % n;
        const qsizetype l = readingCharacters.size() / n, m = readingCharacters.size() % n;
        qsizetype nextSlot = 0;
        qsizetype nextCharacter = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype slotsHere = h + (i < s ? 1 : 0);
            const qsizetype charactersHere = l + (i < m ? 1 : 0);
            const QString readingText = readingCharacters.mid(nextCharacter, charactersHere).join(QString());
            nextCharacter += charactersHere;
            LyricNodeList nodes;
            if (slotsHere == 0) {
                if (!readingText.isEmpty())
                    nodes.push_back(newText(readingText));
            } else {
                nodes.push_back(newTag(int(slotsHere), reading.slotTags[nextSlot]->asTimeTag()->time));
                if (!readingText.isEmpty())
                    nodes.push_back(newText(readingText));
                for (qsizetype k = 1; k < slotsHere; ++k)
                    nodes.push_back(newTag(std::nullopt, reading.slotTags[nextSlot + k]->asTimeTag()->time));
            }
            nextSlot += slotsHere;
            if (nodes.empty())
                replacement.push_back(newText(characters[i]));
            else
                replacement.push_back(std::make_unique<LyricRuby>(characters[i], std::move(nodes)));
        }
    }
    auto &lineNodes = selected->line->nodes;
    const int b = selected->nodeIndex;
    lineNodes.erase(lineNodes.begin() + b);
    lineNodes.insert(lineNodes.begin() + b, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
    _syncRawText();
    emit changed();
}

qsizetype LyricsStateService::_rawOffsetBeforeNode(const LyricLine &line, int nodeIndex)
{
    qsizetype offset = 0;
    const int end = std::clamp(nodeIndex, 0, int(line.nodes.size()));
    for (int k = 0; k < end; ++k)
        offset += textFormLength(*line.nodes[k]);
    return offset;
}

qsizetype LyricsStateService::_rawOffsetForSelection(const LyricLine &line) const
{
    if (!_selectionPath || _selectionPath->size() < 2)
        return 0;
    const int nodeIndex = _selectionPath->at(1);
    qsizetype offset = _rawOffsetBeforeNode(line, nodeIndex);
    if (nodeIndex >= 0 && static_cast<std::size_t>(nodeIndex) < line.nodes.size() && _selectionPath->size() > 2) {
        if (const auto *text = line.nodes[nodeIndex]->asText())
            offset += std::clamp<qsizetype>(_selectionPath->at(2), 0, text->text.size());
    }
    return offset;
}

QString LyricsStateService::_plainText(const LyricLine &line)
{
    QString out;
    for (const auto &node : line.nodes) {
        if (const auto *text = node->asText())
            out += text->text;
        else if (const auto *ruby = node->asRuby())
            out += ruby->baseText;
    }
    return out;
}

QString LyricsStateService::_plainTextBeforeSelection(const LyricLine &line) const
{
    if (!_selectionPath || _selectionPath->size() < 2)
        return QString();
    const int nodeIndex = _selectionPath->at(1);
    const int end = std::clamp(nodeIndex, 0, int(line.nodes.size()));
    QString out;
    for (int k = 0; k < end; ++k) {
        if (const auto *text = line.nodes[k]->asText())
            out += text->text;
        else if (const auto *ruby = line.nodes[k]->asRuby())
            out += ruby->baseText;
    }
    if (nodeIndex >= 0 && static_cast<std::size_t>(nodeIndex) < line.nodes.size()) {
        if (const auto *text = line.nodes[nodeIndex]->asText()) {
            const qsizetype charOffset = _selectionPath->size() > 2 ? _selectionPath->at(2) : 0;
            out += text->text.left(std::clamp<qsizetype>(charOffset, 0, text->text.size()));
        }
    }
    return out;
}

void LyricsStateService::_selectAtRawOffset(int lineIndex, qsizetype offset)
{
    if (!_document || lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= _document->lines.size())
        return;
    const LyricLine &line = _document->lines[lineIndex];
    qsizetype start = 0;
    for (int k = 0; k < int(line.nodes.size()); ++k) {
        const LyricNode &node = *line.nodes[k];
        const qsizetype length = textFormLength(node);
        if (const auto *text = node.asText(); text && start + length > offset) {
            const int charOffset = int(std::clamp<qsizetype>(offset - start, 0, text->text.size()));
            int tagNodeIndex = -1;
            if (charOffset == 0) {
                int j = k - 1;
                while (j >= 0 && isEndTagNode(line.nodes[j].get()))
                    --j;
                if (j >= 0 && isSlotTagNode(line.nodes[j].get()))
                    tagNodeIndex = j;
            }
            _selectionPath = QList<int>{lineIndex, k, charOffset, tagNodeIndex};
            return;
        }
        if (node.asRuby() && start >= offset) {
            _selectionPath = QList<int>{lineIndex, k, 0, -1};
            return;
        }
        start += length;
    }
}

std::optional<QString> LyricsStateService::matchingPrefixAtSelection(const QStringList &names) const
{
    if (!_document || !_selectionPath || _selectionPath->size() < 2)
        return std::nullopt;
    const int lineIndex = _selectionPath->at(0);
    if (lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= _document->lines.size())
        return std::nullopt;
    const QStringList usable = usableNames(names);
    if (usable.isEmpty())
        return std::nullopt;

    const LyricLine &line = _document->lines[lineIndex];
    const QString written = line.toLrcString();
    const QStringView atSelection = QStringView(written).mid(std::min(_rawOffsetForSelection(line), written.size()));
    for (const QString &name : usable) {
        if (atSelection.startsWith(name))
            return name;
    }
    for (int i = lineIndex; i >= 0; --i) {
        const QString plain = i == lineIndex ? _plainTextBeforeSelection(line) : _plainText(_document->lines[i]);
        std::optional<QString> best;
        qsizetype bestPosition = -1;
        for (const QString &name : usable) {
            const qsizetype position = plain.lastIndexOf(name);
            if (position < 0)
                continue;
            if (position > bestPosition || (position == bestPosition && best && name.size() > best->size())) {
                best = name;
                bestPosition = position;
            }
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

bool LyricsStateService::togglePrefixBeforeSelection(const QString &name, const QStringList &names)
{
    if (!_document || !_selectionPath || _selectionPath->size() < 2)
        return false;
    const int lineIndex = _selectionPath->at(0);
    const int nodeIndex = _selectionPath->at(1);
    const int tagNodeIndex = _selectionPath->size() > 3 ? _selectionPath->at(3) : -1;
    if (lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= _document->lines.size())
        return false;
    const QString newName = TextRules::trimmed(name);
    // A bracket or a brace in the name would turn into tags or rubies when
    // the line is read again, a line break would split the line.
    if (newName.isEmpty() || breaksStructure(newName, u"[]{}\n\r"))
        return false;
    LyricLine &line = _document->lines[lineIndex];
    if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= line.nodes.size())
        return false;

    const QString written = line.toLrcString();
    const qsizetype c = std::min(_rawOffsetForSelection(line), written.size());
    const qsizetype e = (tagNodeIndex >= 0 && tagNodeIndex < nodeIndex) ? _rawOffsetBeforeNode(line, tagNodeIndex) : c;
    const qsizetype cursorIndex = _activeCursor ? _allSlots.indexOf(*_activeCursor) : -1;

    const QStringList usable = usableNames(names);
    std::optional<QString> atCursor;
    std::optional<QString> beforeUnit;
    for (const QString &candidate : usable) {
        if (QStringView(written).mid(c).startsWith(candidate)) {
            atCursor = candidate;
            break;
        }
    }
    if (!atCursor) {
        for (const QString &candidate : usable) {
            if (QStringView(written).left(e).endsWith(candidate)) {
                beforeUnit = candidate;
                break;
            }
        }
    }
    qsizetype rangeStart = e;
    qsizetype rangeEnd = e;
    if (atCursor) {
        rangeStart = c;
        rangeEnd = c + atCursor->size();
    } else if (beforeUnit) {
        rangeStart = e - beforeUnit->size();
        rangeEnd = e;
    }
    const std::optional<QString> &existing = atCursor ? atCursor : beforeUnit;
    const QString inserted = (existing && *existing == newName) ? QString() : newName;

    const QString newText = written.left(rangeStart) + inserted + written.mid(rangeEnd);
    line = LrcParser::parseLine(newText);
    _syncRawText();

    if (cursorIndex >= 0 && cursorIndex < _allSlots.size())
        _activeCursor = _allSlots[cursorIndex];
    const qsizetype offset = atCursor ? c : c + inserted.size() - (beforeUnit ? beforeUnit->size() : 0);
    _selectAtRawOffset(lineIndex, offset);
    emit changed();
    return true;
}
