/*
 * Edits the lyrics document at the selection, a path of line index, node index and, optionally,
 * character offset and tag node index. A command resolves the path, takes an _editStart(), changes
 * the nodes of that one line, passes the start to _syncRawText() and emits changed() only when
 * that succeeds. The line owns its nodes, so most edits build new nodes, put them in place of the
 * old ones and set the path anew where indexes moved. The prefix functions instead count offsets
 * in the line's text form and translate between these and the path.
 */
#include "services/lyrics/lyrics_state_service.h"

#include "models/text_rules.h"
#include "parser/lrc_parser.h"
#include "services/debug_log.h"

#include <QHashFunctions>

#include <algorithm>
#include <exception>
#include <limits>

// The editing commands of the lyrics state: check points, rubies, end tags,
// merge and split, singer prefixes.

namespace {

// The full-width plus sign. Merging writes it between two readings and splitting cuts there: そら＋いろ
// gives そら and いろ again.
constexpr char16_t joinMarker = 0xFF0B;

// The selection resolved against the document; none when it does not fit.
struct Selected {
    int lineIndex = 0;
    int nodeIndex = 0;
    int charOffset = 0;
    int tagNodeIndex = -1;
    LyricLine *line = nullptr;
    // Owned by the line. It dangles once the node at nodeIndex is replaced or erased, so a command
    // copies what it needs from it first.
    LyricNode *node = nullptr;
};

// Line and node index are checked against the document. Character offset and tag index are passed
// on as they are, 0 and -1 when the path is shorter, and each command tests them itself.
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

// Null gives false, so the result of nodeOf can be handed in untested.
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

// An index outside the line gives null; callers rely on this when they ask for the node after the
// last one.
LyricNode *nodeOf(LyricLine &line, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= line.nodes.size())
        return nullptr;
    return line.nodes[index].get();
}

// An offset inside a surrogate pair moves to the start of its character.
int characterStart(const QString &text, int offset)
{
    // With a surrogate pair at the start of the text, offset 1 becomes 0. Negative offsets and
    // offsets at or past the end come back unchanged.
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

// The tags are clones, so the ruby may be replaced while the parts are in use. Joining the texts
// loses which slot each piece belonged to; _rebuildRubyNodes spreads them anew.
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
        // Each entry must be a time tag. Its time is copied before the node is replaced, so three
        // tags become count 3, none and none, each with its old time.
        const QString time = slotTags[k]->asTimeTag()->time;
        slotTags[k] = k == 0 ? newTag(count, time) : newTag(std::nullopt, time);
    }
}

// Added up over the nodes of a line, these lengths give offsets into the line's text form. The
// prefix functions depend on this sum matching line.toLrcString().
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
    // A search that stops at the first hit then finds the fullest name: with "A" and "AB", the
    // text "AB" matches "AB". Names of equal length keep the order they came in.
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

// Half a surrogate pair on its own is no character: written into the text
// it would be kept, but nothing could show or export it.
bool holdsLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A complete pair is stepped over as a whole, so its low half is not taken for a lone one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// Puts inserted in place of the text-form range [from, to) of the line,
// which lies inside one text or, when empty, between two nodes. False when
// the range does not lie so.
bool replaceInTexts(LyricLine &line, qsizetype from, qsizetype to, const QString &inserted)
{
    auto &nodes = line.nodes;
    qsizetype start = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const qsizetype length = textFormLength(*nodes[k]);
        // An empty range at the end of a text counts as inside it, so a name put there extends
        // that text and does not become a node of its own.
        if (auto *text = nodes[k]->asText(); text && start <= from && to <= start + length) {
            // For a text starting at 3 and the range 5 to 6, left(2) and mid(3) are kept around
            // the inserted part.
            QString changed = text->text.left(from - start) + inserted + text->text.mid(to - start);
            if (changed.isEmpty())
                nodes.erase(nodes.begin() + std::ptrdiff_t(k));
            else
                nodes[k] = newText(std::move(changed));
            return true;
        }
        start += length;
    }
    // No single text holds the range, so it crosses a node border. Nothing has been changed up to
    // here, and the line stays as it was.
    if (from != to)
        return false;
    start = 0;
    // Runs one step past the last node, so that an insertion at the end of the line, or into an
    // empty line, finds its place.
    for (std::size_t k = 0; k <= nodes.size(); ++k) {
        if (start == from) {
            if (!inserted.isEmpty())
                nodes.insert(nodes.begin() + std::ptrdiff_t(k), newText(inserted));
            return true;
        }
        if (k < nodes.size())
            start += textFormLength(*nodes[k]);
    }
    return false;
}

} // namespace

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

// Spreads a reading over its slots: each slot but the last is followed by one character, the last
// by all that remain. Three slots and あいうえ give あ, い and うえ; with only あ the second and third slot
// have no text. The tags are moved into the result, so their count must already be right.
LyricNodeList LyricsStateService::_rebuildRubyNodes(LyricNodeList slotTags, const QString &text)
{
    LyricNodeList out;
    // Without slots the reading is one text, or an empty list when there is no text either.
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

// Adds one check point at the selection. A ruby gets one more slot; a text gets a tag at the
// offset, or its first character becomes a ruby of two slots if it already has a tag; a selected
// slot tag does the same with the text after it. An end tag is refused.
bool LyricsStateService::addCursorToSelected()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    LyricLine &line = *selected->line;
    const int b = selected->nodeIndex;
    auto &nodes = line.nodes;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        parts.slotTags.push_back(newTag(std::nullopt));
        renumber(parts.slotTags);
        // The reading is spread again over the larger number of slots: そら on one slot becomes そ
        // and ら on two. The end tag has to follow the last of them.
        LyricNodeList reading = _rebuildRubyNodes(std::move(parts.slotTags), parts.texts);
        if (!parts.endTags.empty())
            reading.push_back(std::move(parts.endTags.front()));
        nodes[b] = std::make_unique<LyricRuby>(ruby->baseText, std::move(reading));
    } else if (const auto *textNode = selected->node->asText()) {
        // A copy, because the node that holds the text is replaced or moved below.
        const QString text = textNode->text;
        if (text.isEmpty())
            return false;
        const int f = characterStart(text, selected->charOffset);
        const int t = selected->tagNodeIndex;
        // The tag index comes unchecked from the path, so it must name a slot tag that lies before
        // the text in the same line.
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
            // Removes everything from the tag through the text in one block. The nodes between
            // them were moved into the replacement, so only empty pointers are erased there.
            nodes.erase(nodes.begin() + t, nodes.begin() + b + 1);
            nodes.insert(nodes.begin() + t, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
            // The ruby now stands where the tag was, at t, and holds the slots itself.
            _selectionPath = QList<int>{selected->lineIndex, t, 0, t};
        } else if (f > 0 && f < text.size()) {
            // Offset 2 in a text of five characters leaves two at b, puts the new tag at b + 1 and
            // the other three at b + 2. The selection moves to the second part together with its
            // tag.
            nodes[b] = newText(text.left(f));
            nodes.insert(nodes.begin() + b + 1, newTag(1));
            nodes.insert(nodes.begin() + b + 2, newText(text.mid(f)));
            _selectionPath = QList<int>{selected->lineIndex, b + 2, 0, b + 1};
        } else {
            // The tag goes before the whole text, which moves on to b + 1.
            nodes.insert(nodes.begin() + b, newTag(1));
            _selectionPath = QList<int>{selected->lineIndex, b + 1, 0, b};
        }
    } else if (isSlotTagNode(selected->node)) {
        auto *next = nodeOf(line, b + 1);
        auto *nextText = next ? next->asText() : nullptr;
        if (!nextText || nextText->text.isEmpty())
            return false;
        const QString text = nextText->text;
        const int first = TextRules::characterLengthAt(text, 0);
        LyricNodeList reading;
        // The time already set on the tag stays with the first slot; the second one starts without
        // a time.
        reading.push_back(newTag(2, selected->node->asTimeTag()->time));
        reading.push_back(newTag(std::nullopt));
        reading.push_back(newText(QString()));
        nodes[b] = std::make_unique<LyricRuby>(text.left(first), std::move(reading));
        // A text of one character is used up by the ruby, and no empty text may stay behind it.
        if (first == text.size())
            nodes.erase(nodes.begin() + b + 1);
        else
            nodes[b + 1] = newText(text.mid(first));
        _selectionPath = QList<int>{selected->lineIndex, b, 0, b};
    } else {
        return false;
    }
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

// Takes away one check point: the last slot of a ruby, the selected slot tag, or the tag that the
// path names for a text.
bool LyricsStateService::removeCursorFromSelected()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        if (!parts.slotTags.empty()) {
            parts.slotTags.pop_back();
            if (!parts.slotTags.empty())
                renumber(parts.slotTags);
            // The remaining slots share the whole reading again, so そ and ら on two slots become そら
            // on one. When the last slot goes, the reading stays as plain text.
            LyricNodeList reading = _rebuildRubyNodes(std::move(parts.slotTags), parts.texts);
            if (!parts.endTags.empty())
                reading.push_back(std::move(parts.endTags.front()));
            nodes[b] = std::make_unique<LyricRuby>(ruby->baseText, std::move(reading));
            _selectionPath = QList<int>{selected->lineIndex, b, 0, -1};
        }
    } else if (isSlotTagNode(selected->node)) {
        nodes.erase(nodes.begin() + b);
        // The nodes after the erased tag have moved up by one, so the old path would name the
        // wrong node.
        _selectionPath.reset();
    } else if (selected->node->asText()) {
        const int t = selected->tagNodeIndex;
        if (t >= 0 && static_cast<std::size_t>(t) < nodes.size() && nodes[t]->asTimeTag()) {
            nodes.erase(nodes.begin() + t);
            _selectionPath.reset();
        }
    }
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

bool LyricsStateService::toggleEndTag()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;
    int k = b + 1;
    // A tag and the text after it form one unit, and the end tag belongs behind both: with the tag
    // at 4 and its text at 5 it goes to 6.
    if (selected->node->asTimeTag() && nodeOf(*selected->line, b + 1) && nodes[b + 1]->asText())
        k = b + 2;
    // At the end of the line nodeOf gives null, which counts as no end tag, so a new one is
    // appended.
    if (isEndTagNode(nodeOf(*selected->line, k)))
        nodes.erase(nodes.begin() + k);
    else
        nodes.insert(nodes.begin() + k, newTag(LyricTimeTag::endTagType));
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

bool LyricsStateService::readingBreaksRubyStructure(const QString &reading)
{
    // One of these characters is enough. In the text form they would end the ruby, start or close
    // a tag, or break the line.
    return breaksStructure(reading, u"}[]\n\r");
}

bool LyricsStateService::isValidRubyReading(const QString &reading)
{
    return !readingBreaksRubyStructure(reading) && !holdsLoneSurrogate(reading);
}

// Sets, replaces or removes the reading at the selection. An empty reading is accepted for a ruby
// only and takes its reading text away; on a tag or a text it is refused, as there is nothing to
// remove. An end tag cannot carry a reading.
bool LyricsStateService::updateRubyText(const QString &reading)
{
    if (!isValidRubyReading(reading))
        return false;
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    auto &nodes = selected->line->nodes;
    const int b = selected->nodeIndex;

    if (const auto *ruby = selected->node->asRuby()) {
        ReadingParts parts = readingParts(*ruby);
        // Copied, because assigning to nodes[b] destroys the ruby it comes from.
        const QString base = ruby->baseText;
        if (!reading.isEmpty()) {
            LyricNodeList readingNodes = _rebuildRubyNodes(std::move(parts.slotTags), reading);
            if (!parts.endTags.empty())
                readingNodes.push_back(std::move(parts.endTags.front()));
            nodes[b] = std::make_unique<LyricRuby>(base, std::move(readingNodes));
        } else if (parts.slotTags.empty()) {
            nodes[b] = newText(base);
        } else if (parts.slotTags.size() == 1) {
            // A single slot can stand as a plain tag before the base, so the ruby is dissolved and
            // the time goes with the tag.
            nodes[b] = newTag(1, parts.slotTags.front()->asTimeTag()->time);
            nodes.insert(nodes.begin() + b + 1, newText(base));
        } else {
            // Two or more slots need the ruby to hold them, so it stays, with tags but no reading
            // text.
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
        // The text after the tag becomes the base and its node is removed below; without one the
        // ruby has an empty base.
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
        // With no character at the offset, the whole text becomes the base of the ruby.
        if (f < 0 || f >= text.size()) {
            LyricNodeList readingNodes;
            readingNodes.push_back(newText(reading));
            nodes[b] = std::make_unique<LyricRuby>(text, std::move(readingNodes));
        } else {
            const int length = TextRules::characterLengthAt(text, f);
            LyricNodeList readingNodes;
            int first = b;
            // A slot tag directly before the first character moves into the ruby as its slot, so
            // the block to replace starts one node earlier.
            if (f == 0 && b > 0 && isSlotTagNode(nodes[b - 1].get())) {
                readingNodes.push_back(std::move(nodes[b - 1]));
                first = b - 1;
            }
            readingNodes.push_back(newText(reading));
            LyricNodeList replacement;
            if (f > 0)
                replacement.push_back(newText(text.left(f)));
            // In 空色だ with offset 1, 空 stays as a text before the ruby over 色, so the ruby lies one
            // past first; だ follows as a text.
            rubyIndex = first + int(replacement.size());
            replacement.push_back(std::make_unique<LyricRuby>(text.mid(f, length), std::move(readingNodes)));
            if (f + length < text.size())
                replacement.push_back(newText(text.mid(f + length)));
            nodes.erase(nodes.begin() + first, nodes.begin() + b + 1);
            nodes.insert(nodes.begin() + first, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
        }
        // The path ends after the offset, which resolves to no tag: a slot that was taken over is
        // now inside the ruby.
        _selectionPath = QList<int>{selected->lineIndex, rubyIndex, 0};
    } else {
        return false;
    }
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

// Joins the selected unit and the one after it into one ruby, with the join marker between the
// readings so that splitSelectedNode can part them again. 空 with そら and 色 with いろ become 空色 with
// そら＋いろ.
bool LyricsStateService::mergeSelectedWithNext()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    LyricLine &line = *selected->line;
    auto &nodes = line.nodes;
    const int b = selected->nodeIndex;
    const int count = int(nodes.size());
    if (b >= count - 1)
        return false;

    // A unit as a ruby (base and reading) and the index of its last node.
    auto unitAt = [&](int i, int &end) -> std::unique_ptr<LyricRuby> {
        LyricNode *node = nodes[i].get();
        end = i;
        if (const auto *ruby = node->asRuby())
            return std::make_unique<LyricRuby>(*ruby);
        if (const auto *tag = node->asTimeTag()) {
            if (tag->isEndTag())
                return nullptr;
            // A slot tag is cloned into the reading and the text after it becomes the base. The
            // end index then covers both nodes, so the search for the second unit starts behind
            // them.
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
        return false;
    int j = firstEnd + 1;
    // End tags between the two units are skipped here and erased with the block below, since the
    // merged unit has no gap inside.
    while (j < count && isEndTagNode(nodes[j].get()))
        ++j;
    if (j >= count)
        return false;
    int secondEnd = j;
    auto second = unitAt(j, secondEnd);
    if (!second)
        return false;

    LyricNodeList reading;
    for (auto &node : first->rubyNodes) {
        // The first unit no longer ends here, so its inner end tags are dropped; those of the
        // second unit are kept.
        if (!isEndTagNode(node.get()))
            reading.push_back(std::move(node));
    }
    reading.push_back(newText(QString(QChar(joinMarker))));
    for (auto &node : second->rubyNodes)
        reading.push_back(std::move(node));
    nodes[b] = std::make_unique<LyricRuby>(first->baseText + second->baseText, std::move(reading));
    // The ruby has taken index b; the rest of both units, up to the last node of the second, goes.
    nodes.erase(nodes.begin() + b + 1, nodes.begin() + secondEnd + 1);
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

// Cuts a reading at each join marker into clones, leaving the reading itself untouched. Tags fall
// into the part that is open when they are met. A marker at the edge, or two in a row, gives an
// empty part, so the count is one more than the number of markers.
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
    // No marker is told apart from a single part, so the caller knows that the reading was not
    // merged.
    if (!markerMet)
        return std::nullopt;
    return parts;
}

bool LyricsStateService::splitSelectedNode()
{
    auto selected = resolveSelection(_document, _selectionPath);
    if (!selected)
        return false;
    const EditStart start = _editStart();
    const auto *ruby = selected->node->asRuby();
    // A quick test in UTF-16 units. A base of two or more units can still be one visible
    // character, which the count of clusters below decides.
    if (!ruby || ruby->baseText.size() < 2)
        return false;
    const QStringList characters = TextRules::graphemeClusters(ruby->baseText);
    const qsizetype n = characters.size();
    // One user-perceived character (a surrogate pair, an emoji sequence)
    // stays one ruby.
    if (n < 2)
        return false;

    LyricNodeList replacement;
    const auto parts = _splitRubyNodesAtJoinMarkers(ruby->rubyNodes);
    // The markers are followed only when they give one part for each character of the base. With
    // 空色だ and そら＋いろ there are three characters and two parts, so the reading is shared out by
    // number instead.
    if (parts && qsizetype(parts->size()) == n) {
        for (qsizetype i = 0; i < n; ++i) {
            LyricNodeList part = cloneNodes((*parts)[i]);
            // A character whose part is empty becomes plain text, not a ruby without a reading.
            if (part.empty())
                replacement.push_back(newText(characters[i]));
            else
                replacement.push_back(std::make_unique<LyricRuby>(characters[i], std::move(part)));
        }
        _selectionPath = QList<int>{selected->lineIndex, selected->nodeIndex, 0};
    } else {
        ReadingParts reading = readingParts(*ruby);
        // The marker is taken out first, or it would be handed to a character as part of its
        // reading.
        const QStringList readingCharacters = TextRules::graphemeClusters(QString(reading.texts).remove(QChar(joinMarker)));
        const qsizetype slotCount = qsizetype(reading.slotTags.size());
        // Slots and reading characters are shared out evenly, with the remainder going to the
        // first ones. Three base characters with four slots and five reading characters get 2, 1,
        // 1 slots and 2, 2, 1 characters.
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
                // Each new ruby starts its own count, so its first tag carries the number of slots
                // it gets, and the others carry none. The times stay in their old order.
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
    // This destroys the ruby, so the replacement had to be complete before.
    lineNodes.erase(lineNodes.begin() + b);
    lineNodes.insert(lineNodes.begin() + b, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
    if (!_syncRawText(start))
        return false;
    emit changed();
    return true;
}

// Adds the text-form lengths of the nodes before the index. The index is clamped, so one past the
// end gives the length of the whole line and a negative one gives 0.
qsizetype LyricsStateService::_rawOffsetBeforeNode(const LyricLine &line, int nodeIndex)
{
    qsizetype offset = 0;
    const int end = std::clamp(nodeIndex, 0, int(line.nodes.size()));
    for (int k = 0; k < end; ++k)
        offset += textFormLength(*line.nodes[k]);
    return offset;
}

// The offset of the selection in the line's text form. Only a text adds its character offset; for
// a tag or a ruby the result is where that node begins.
qsizetype LyricsStateService::_rawOffsetForSelection(const LyricLine &line) const
{
    if (!_selectionPath || _selectionPath->size() < 2)
        return 0;
    const int nodeIndex = _selectionPath->at(1);
    qsizetype offset = _rawOffsetBeforeNode(line, nodeIndex);
    if (nodeIndex >= 0 && static_cast<std::size_t>(nodeIndex) < line.nodes.size() && _selectionPath->size() > 2) {
        if (const auto *text = line.nodes[nodeIndex]->asText())
            offset += characterStart(text->text, int(std::clamp<qsizetype>(_selectionPath->at(2), 0, text->text.size())));
    }
    return offset;
}

// The text as a reader sees it: bases of rubies count, while readings and tags are left out.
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
        // Only a text can be selected in part. A selected ruby adds nothing, because the selection
        // stands before its base.
        if (const auto *text = line.nodes[nodeIndex]->asText()) {
            const qsizetype charOffset = _selectionPath->size() > 2 ? _selectionPath->at(2) : 0;
            out += text->text.left(characterStart(text->text, int(std::clamp<qsizetype>(charOffset, 0, text->text.size()))));
        }
    }
    return out;
}

// Turns an offset in the text form back into a path after an edit. It takes the first text that
// reaches beyond the offset or the first ruby that starts at or after it; when the line has
// neither, the selection stays as it is.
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
            // For a text from 3 to 7, offset 5 gives character 2. An offset that fell into a tag
            // before the text gives a negative difference, which becomes 0.
            const int charOffset = int(std::clamp<qsizetype>(offset - start, 0, text->text.size()));
            int tagNodeIndex = -1;
            if (charOffset == 0) {
                int j = k - 1;
                // A slot tag belongs to the text even when end tags stand between them, so these
                // are skipped on the way back.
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

// Finds the singer name that applies at the selection: first one written right there, else the
// last one before it in this line, else the last one in the nearest earlier line that has any.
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
    // The minimum keeps the view within the text, should the offset lie beyond its end.
    const QStringView atSelection = QStringView(written).mid(std::min(_rawOffsetForSelection(line), written.size()));
    for (const QString &name : usable) {
        if (atSelection.startsWith(name))
            return name;
    }
    for (int i = lineIndex; i >= 0; --i) {
        // In the selected line only what precedes the selection counts; earlier lines are searched
        // whole.
        const QString plain = i == lineIndex ? _plainTextBeforeSelection(line) : _plainText(_document->lines[i]);
        std::optional<QString> best;
        qsizetype bestPosition = -1;
        for (const QString &name : usable) {
            const qsizetype position = plain.lastIndexOf(name);
            if (position < 0)
                continue;
            // The name that occurs last wins: in "A: la B: lo" the name "B:" at 6 beats "A:" at 0.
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

// Switches a singer name at the selection. If the same name is already there it is removed,
// another known name is replaced, and with none the new name is inserted.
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
    if (newName.isEmpty() || breaksStructure(newName, u"[]{}\n\r") || holdsLoneSurrogate(newName))
        return false;
    LyricLine &line = _document->lines[lineIndex];
    if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= line.nodes.size())
        return false;

    const QString written = line.toLrcString();
    const qsizetype c = std::min(_rawOffsetForSelection(line), written.size());
    // A name stands before the slot tag of a unit, not between tag and text, so with a tag in the
    // path the place to look and insert is where that tag starts. Without one it is the selection
    // itself.
    const qsizetype e = (tagNodeIndex >= 0 && tagNodeIndex < nodeIndex) ? _rawOffsetBeforeNode(line, tagNodeIndex) : c;
    // The place in the slot list is noted now, because the edit goes through the text form and the
    // cursor has to be found again afterwards.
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
    // A name that starts at the selection takes precedence; only without one is a name that ends
    // right before the unit considered.
    if (!atCursor) {
        for (const QString &candidate : usable) {
            if (QStringView(written).left(e).endsWith(candidate)) {
                beforeUnit = candidate;
                break;
            }
        }
    }
    // Without an existing name the range stays empty, which makes the replacement a plain
    // insertion at e.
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
    // An empty string stands for removal, and it is used only when the name found equals the new
    // one.
    const QString inserted = (existing && *existing == newName) ? QString() : newName;

    // The name goes into the texts themselves, so that the read-back check
    // sees a name that would join the characters around it into a tag or a
    // ruby.
    const EditStart start = _editStart();
    if (!replaceInTexts(line, rangeStart, rangeEnd, inserted))
        return false;
    if (!_syncRawText(start))
        return false;

    // A name brings no slot and takes none away, so the same place in the list is the same check
    // point.
    if (cursorIndex >= 0 && cursorIndex < _allSlots.size())
        _activeCursor = _allSlots[cursorIndex];
    // Text put in or taken out before the unit shifts it. With c at 10, a new name of three
    // characters gives 13, one that replaces two characters gives 11, and removing those two gives
    // 8. A name found at the selection starts at c, so there the offset stays.
    const qsizetype offset = atCursor ? c : c + inserted.size() - (beforeUnit ? beforeUnit->size() : 0);
    _selectAtRawOffset(lineIndex, offset);
    emit changed();
    return true;
}
