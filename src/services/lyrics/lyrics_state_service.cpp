/*
 * Keeps a lyric text and its parsed document in step while times are recorded, shifted and
 * selected. A command takes an EditStart, changes nodes of _document in place and calls
 * _syncRawText, which writes the document out, reads it back and either keeps the edit or restores
 * the state before it. Both ways replace _document and rebuild _allSlots, so node pointers from
 * before the call are dead. _allSlots lists the slots in document order, and _activeCursor walks
 * along it: startTagging picks the first, recordTimestamp writes the slot's time, recordEndTag
 * writes the end time and moves on. Positions come in microseconds and are cut to milliseconds.
 */
#include "services/lyrics/lyrics_state_service.h"

#include "models/text_rules.h"
#include "parser/lrc_parser.h"
#include "services/debug_log.h"

#include <QHashFunctions>

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <limits>

namespace {

QString normaliseLineEnds(const QString &text)
{
    QString out = text;
    // The pair has to go first: "a\r\nb" becomes "a\nb", while replacing the single "\r" first
    // would leave "a\n\nb" and add an empty line.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

// A sum can overflow only when both numbers have the same sign, so the sign of b alone tells which
// end to hold it at.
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

// Null stands both for an index outside the line and for a node of another type, so callers may
// probe one past the last node. The cast also accepts types derived from T.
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

// Must count by the same test as slotTagAt, because the slot indices made from this count are
// looked up there.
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

// slotIndex counts slot tags only, not nodes: in a reading of tag, text, tag, text, index 1 gives
// the third node. Null when the ruby has fewer slots.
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
    // A slot without a time stays without one; a time that cannot be parsed is left as it is.
    if (tag.time.isEmpty())
        return;
    const auto duration = LyricTimeTag::parseDuration(tag.time);
    if (!duration)
        return;
    // Times stop at zero: 500 ms shifted by -800 becomes 0, not a negative time.
    const qint64 shifted = std::max<qint64>(0, saturatingAdd(*duration / 1000, deltaMs));
    tag.time = LyricTimeTag::formatDuration(millisecondsToDuration(shifted));
}
} // namespace

// Shared by all instances and read again for each batch of readings, so a change takes effect at
// the next request.
QString LyricsStateService::yahooAppId;

// isRuby stays out of the hash: line, node and slot index already name one place.
size_t qHash(const TaggingSlot &slot, size_t seed) noexcept
{
    return qHashMulti(seed, slot.lineIndex, slot.nodeIndex, slot.slotIndex);
}

LyricsStateService::LyricsStateService(QObject *parent) : QObject(parent) {}

// The furigana client is a child object, so it is deleted by QObject's destructor, after this
// class's own members are gone. Its abort resumes a waiting request at that point, which is why an
// abandoned result must end the run without touching the service.
LyricsStateService::~LyricsStateService() = default;

// Ends each edit. True means the edit is kept, or there was no document to write; the caller then
// emits changed itself. False means the edit was undone and refused has been emitted.
bool LyricsStateService::_syncRawText(const EditStart &start)
{
    if (!_document) {
        _rebuildSlotList();
        return true;
    }
    QString written = _document->toLrcString();
    LyricDocument readBack = LrcParser::parseDocument(written);
    if (!readsBackTheSame(*_document, readBack)) {
        // The document always is what the raw text reads as, so reading it
        // again restores the state before the command.
        _document = LrcParser::parseDocument(_rawText);
        _selectionPath = start.selectionPath;
        _activeCursor = start.activeCursor;
        _rebuildSlotList();
        emit refused();
        return false;
    }
    _rawText = std::move(written);
    // The reading is kept rather than the edited document, so that the document stays what
    // _rawText reads as. Its nodes may be divided differently, hence the new slot list.
    _document = std::move(readBack);
    _rebuildSlotList();
    return true;
}

namespace {

// The timed lyrics of one line as readsBackTheSame compares them.
struct LineMeaning {
    struct Placed {
        // Counted in UTF-16 code units of characters, so it does not depend on how the text is
        // divided into nodes.
        qsizetype place = 0;
        QString text;
        friend bool operator==(const Placed &, const Placed &) = default;
    };
    // Plain text and the base texts of rubies, run together: "ab" followed by "c" equals a single
    // "abc".
    QString characters;
    std::vector<Placed> readings;
    // Compared by order and number only, with an empty string for a slot that has no time.
    std::vector<QString> slotTimes;
    std::vector<Placed> endTags;
    std::vector<Placed> markers;
    friend bool operator==(const LineMeaning &, const LineMeaning &) = default;
};

void addRuby(LineMeaning &meaning, const LyricRuby &ruby)
{
    const qsizetype start = meaning.characters.size();
    meaning.characters += ruby.baseText;
    const qsizetype end = meaning.characters.size();
    const LyricTimeTag *firstSlot = nullptr;
    bool anySlotTimed = false;
    QString reading;
    for (const auto &node : ruby.rubyNodes) {
        if (const auto *text = node->asText()) {
            reading += text->text;
        } else if (const auto *tag = node->asTimeTag(); tag && tag->isSlotTag()) {
            if (!firstSlot)
                firstSlot = tag;
            anySlotTimed = anySlotTimed || !tag->time.isEmpty();
        }
    }
    meaning.readings.push_back({start, reading});
    // A reading with a count and no time yet is written as that count alone:
    // the count is its number of slots, and only its first end tag is kept.
    const bool compact = !anySlotTimed && firstSlot && firstSlot->type;
    // The clamp bounds the list whatever count the tag carries: a count of 3 gives three empty
    // times however many slot tags the ruby holds, 0 gives one and 500 gives 100.
    if (compact)
        meaning.slotTimes.insert(meaning.slotTimes.end(), std::size_t(std::clamp(*firstSlot->type, 1, 100)), QString());
    for (const auto &node : ruby.rubyNodes) {
        const auto *tag = node->asTimeTag();
        if (!tag)
            continue;
        if (tag->isEndTag()) {
            // Placed behind the base text, so an end tag inside the ruby equals one standing
            // directly after it.
            meaning.endTags.push_back({end, tag->time});
            if (compact)
                break;
        } else if (!compact) {
            meaning.slotTimes.push_back(tag->time);
        }
    }
}

LineMeaning meaningOf(const LyricLine &line)
{
    LineMeaning meaning;
    for (const auto &node : line.nodes) {
        if (const auto *text = node->asText()) {
            // Kinds derived from text mark singers where they stand.
            if (typeid(*text) != typeid(LyricText))
                meaning.markers.push_back({meaning.characters.size(), text->text});
            meaning.characters += text->text;
        } else if (const auto *tag = node->asTimeTag()) {
            if (tag->isEndTag())
                meaning.endTags.push_back({meaning.characters.size(), tag->time});
            else
                meaning.slotTimes.push_back(tag->time);
        } else if (const auto *ruby = node->asRuby()) {
            addRuby(meaning, *ruby);
        } else {
            // Any other kind of node is compared by its written form and adds nothing to the
            // characters.
            meaning.markers.push_back({meaning.characters.size(), node->toLrcString()});
        }
    }
    return meaning;
}

// Declared ahead because sameNode and sameNodes call each other for the nodes inside a ruby.
bool sameNodes(const LyricNodeList &a, const LyricNodeList &b);

bool sameNode(const LyricNode &a, const LyricNode &b)
{
    // The kind alone is not enough: a type derived from LyricText also answers asText, and must
    // not pass for plain text.
    if (a.kind() != b.kind() || typeid(a) != typeid(b))
        return false;
    if (const auto *text = a.asText())
        return text->text == b.asText()->text;
    if (const auto *tag = a.asTimeTag())
        return tag->type == b.asTimeTag()->type && tag->time == b.asTimeTag()->time;
    if (const auto *ruby = a.asRuby())
        return ruby->baseText == b.asRuby()->baseText && sameNodes(ruby->rubyNodes, b.asRuby()->rubyNodes);
    return a.toLrcString() == b.toLrcString();
}

bool sameNodes(const LyricNodeList &a, const LyricNodeList &b)
{
    // The form with both ends given also compares the lengths, so a list that is only the
    // beginning of the other is not equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LyricNodePtr &x, const LyricNodePtr &y) { return sameNode(*x, *y); });
}

} // namespace

bool LyricsStateService::readsBackTheSame(const LyricDocument &built, const LyricDocument &readBack)
{
    // An edit that puts a line break into a text comes back with one line more and fails here.
    if (built.lines.size() != readBack.lines.size())
        return false;
    for (std::size_t i = 0; i < built.lines.size(); ++i) {
        // Most lines read back node for node; only the others are looked into.
        const LyricLine &a = built.lines[i];
        const LyricLine &b = readBack.lines[i];
        if (!sameNodes(a.nodes, b.nodes) && !(meaningOf(a) == meaningOf(b)))
            return false;
    }
    return true;
}

// Stricter than readsBackTheSame: _applyRebuiltLines uses it to decide whether stored node indices
// still fit, and those depend on the division into nodes.
bool LyricsStateService::_sameLine(const LyricLine &a, const LyricLine &b)
{
    return sameNodes(a.nodes, b.nodes);
}

// Must run after every change of _document. The order made here, by line, node and slot within a
// ruby, is the order in which recordEndTag advances.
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

// Gives the index of the node after which the slot's end tag stands, or -1 when the slot has no
// place for one. In a ruby only the last slot has: with three slots, index 2 gives the ruby's
// node, 0 and 1 give -1.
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
    // The end tag follows all texts the slot covers: for a tag at node 4 with texts at 5 and 6 the
    // result is 6, and _endTagOf looks at 7.
    int last = slot.nodeIndex;
    while (nodeAt<LyricText>(line, last + 1))
        ++last;
    return last;
}

qint64 LyricsStateService::_applyOffset(qint64 position) const
{
    // With an offset of -200, position 1234567 becomes 1234, then 1034 ms, returned as 1034000. A
    // result before the start is held at zero.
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
    // The list's entry is returned instead of the cursor, so isRuby is that of the current
    // document.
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
    // The cast is needed because _endTagOf hands out a tag for writing; here the pointer is only
    // tested for null.
    return const_cast<LyricsStateService *>(this)->_endTagOf(*slot) != nullptr;
}

void LyricsStateService::loadLrcText(const QString &text)
{
    const QString normalised = normaliseLineEnds(text);
    _rawText = normalised;
    _selectionPath.reset();
    _activeCursor.reset();
    _refusedPress.reset();
    try {
        _document = LrcParser::parseDocument(normalised);
        _rebuildSlotList();
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("LRC Parse Error: "), QString::fromUtf8(error.what()));
    }
    emit changed();
}

// Unlike loadLrcText this leaves selection and cursor in place during typing; _currentSlot checks
// later whether the cursor still names a slot.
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

// The pointer belongs to the document and is valid only until the next edit or load.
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
    // The path always has four entries; -1 in the last means that no tag was given.
    _selectionPath = QList<int>{lineIndex, nodeIndex, charOffset, tagNodeIndex.value_or(-1)};
    // Only a running tagging follows the selection. The first matching slot in document order
    // wins, and without a match the cursor stays where it was.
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
    // Taken from the list, since the value searched for has isRuby false whatever was tapped.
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

bool LyricsStateService::recordTimestamp(qint64 position)
{
    _refusedPress.reset();
    if (!_document || !_activeCursor)
        return false;
    // A cursor that no longer fits the document writes nothing.
    const auto slot = _currentSlot();
    if (!slot)
        return false;
    // Taken before the tag is changed, because _syncRawText goes back to it when the edit is
    // refused.
    const EditStart start = _editStart();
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
        return false;
    tag->time = time;
    // line and tag point into the document that this call replaces and must not be used after it;
    // slot is a copy and remains valid.
    if (!_syncRawText(start)) {
        _refusedPress = *slot;
        return false;
    }
    emit changed();
    return true;
}

bool LyricsStateService::recordEndTag(qint64 position)
{
    if (!_document || !_activeCursor)
        return false;
    // The recordEndTag that follows a refused recordTimestamp on the same slot is swallowed once.
    // Otherwise the cursor would move past a slot that never got its time.
    if (_refusedPress && *_refusedPress == *_activeCursor) {
        _refusedPress.reset();
        return false;
    }
    _refusedPress.reset();
    // A cursor that no longer fits the document writes nothing; it still
    // advances (or ends tagging when it is not in the slot list).
    if (const auto slot = _currentSlot()) {
        const EditStart start = _editStart();
        if (LyricTimeTag *endTag = _endTagOf(*slot))
            endTag->time = LyricTimeTag::formatDuration(_applyOffset(position));
        // A refusal leaves the cursor on this slot, so it can be tried again.
        if (!_syncRawText(start))
            return false;
    }
    if (!_allSlots.isEmpty()) {
        // Searched anew because _syncRawText has rebuilt the list. Of three slots, index 1 moves
        // on to 2, and after index 2 the cursor is cleared, which ends tagging.
        const qsizetype index = _allSlots.indexOf(*_activeCursor);
        if (index >= 0 && index + 1 < _allSlots.size())
            _activeCursor = _allSlots[index + 1];
        else
            _activeCursor.reset();
    }
    emit changed();
    return true;
}

// The first call starts the mode with base and target at the same position; the second shifts all
// times by their difference and ends the mode, even if the shift was refused.
void LyricsStateService::toggleGlobalTimeShiftMode(qint64 position)
{
    if (!_isGlobalTimeShiftMode) {
        _isGlobalTimeShiftMode = true;
        _globalTimeShiftBaseTime = position;
        _globalTimeShiftTargetTime = position;
    } else {
        if (_globalTimeShiftBaseTime && _globalTimeShiftTargetTime) {
            // Both are cut to milliseconds before they are compared: 1000100 and 1000900 both give
            // 1000, so nothing is shifted.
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

// Emits nothing. A target set while the mode is off has no effect, as starting the mode overwrites
// it.
void LyricsStateService::setGlobalTimeShiftTargetTime(qint64 duration)
{
    _globalTimeShiftTargetTime = duration;
}

bool LyricsStateService::shiftAllTimestamps(qint64 deltaMs)
{
    if (!_document)
        return false;
    const EditStart start = _editStart();
    for (LyricLine &line : _document->lines) {
        for (auto &node : line.nodes) {
            if (auto *tag = node->asTimeTag()) {
                shiftTag(*tag, deltaMs);
            } else if (auto *ruby = node->asRuby()) {
                // The slots of a ruby lie inside its reading, not among the line's nodes, and
                // would keep their old times without this loop.
                for (auto &readingNode : ruby->rubyNodes) {
                    if (auto *readingTag = readingNode->asTimeTag())
                        shiftTag(*readingTag, deltaMs);
                }
            }
        }
    }
    // The whole shift is one edit: if a single line does not read back the same, no line is
    // shifted.
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}
