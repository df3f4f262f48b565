/*
 * Turns the nodes of a lyric line into a flat list of display cells and works out when the wipe of
 * each starts and ends. _buildCharCells makes three passes: the first creates cells and attaches
 * the times written in tags, the second finds ends for timed cells, and the third divides a timed
 * cell's span among the untimed cells after it in the same node. The third pass relies on the ends
 * found by the second. Text nodes are cut at preset names before they are split into tokens. A
 * time that cannot be read becomes an empty value, not an error.
 */
#include "views/char_cells.h"

#include "models/text_rules.h"
#include "services/lyrics/lyrics_state_service.h"

#include <QStringView>

#include <algorithm>

namespace {

constexpr qint64 microsPerMilli = 1000;

CharCell makeCell(QString text, int lineIndex, int nodeIndex, int charOffset)
{
    CharCell cell;
    cell.text = std::move(text);
    cell.lineIndex = lineIndex;
    cell.nodeIndex = nodeIndex;
    cell.charOffset = charOffset;
    return cell;
}

} // namespace

CharCells::MarkerNames CharCells::markerNames(const QList<ColorPresetAsset> &activePresets)
{
    MarkerNames names;
    names.reserve(activePresets.size());
    for (const ColorPresetAsset &preset : activePresets) {
        // An empty name matches everywhere and would never move the split on.
        if (!preset.name().isEmpty())
            names.append(MarkerName{preset.name(), preset.sungTextColor()});
    }
    // With presets named "A" and "AB", the text "AB" must give one marker for "AB", not a marker
    // for "A" and a stray "B". The stable sort keeps the presets' own order among names of equal
    // length.
    std::stable_sort(names.begin(), names.end(),
                     [](const MarkerName &a, const MarkerName &b) { return a.name.size() > b.name.size(); });
    return names;
}

// Repeatedly takes the earliest name at or after position and emits the plain text before it, then
// the marker. With the name "AB", the text "xAByz" gives "x" at offset 0, the marker at 1 and "yz"
// at 3. Offsets refer to the whole text, in UTF-16 units.
QList<CharCells::ColoredTextSegment> CharCells::_splitColorMarkers(const QString &text, const MarkerNames &markers)
{
    // With nothing to split, the text comes back as one plain segment, even when it is empty.
    if (text.isEmpty() || markers.isEmpty())
        return {ColoredTextSegment{text, 0, std::nullopt}};
    QList<ColoredTextSegment> segments;
    qsizetype position = 0;
    while (true) {
        qsizetype found = -1;
        const MarkerName *match = nullptr;
        // Longest names come first, so of names at the same place the first found wins.
        for (const MarkerName &marker : markers) {
            const qsizetype at = text.indexOf(marker.name, position, Qt::CaseSensitive);
            if (at >= 0 && (found < 0 || at < found)) {
                found = at;
                match = &marker;
            }
        }
        if (!match) {
            if (position < text.size())
                segments.append(ColoredTextSegment{text.mid(position), int(position), std::nullopt});
            break;
        }
        if (found > position)
            segments.append(ColoredTextSegment{text.mid(position, found - position), int(position), std::nullopt});
        segments.append(ColoredTextSegment{match->name, int(found), match->color});
        position = found + match->name.size();
    }
    return segments;
}

std::optional<qint64> CharCells::_parseTime(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QList<QStringView> parts = QStringView(text).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    // Each part must fit an int; the sum is taken in 64 bits, where it cannot overflow.
    const std::optional<int> minutes = TextRules::readInt(parts[0]);
    const std::optional<int> seconds = TextRules::readInt(parts[1]);
    const std::optional<int> hundredths = TextRules::readInt(parts[2]);
    if (!minutes || !seconds || !hundredths)
        return std::nullopt;
    // Parts 1, 2 and 50 give 60,000,000 + 2,000,000 + 500,000 = 62,500,000 microseconds. The parts
    // are not limited to clock ranges here: 75 seconds simply count as 75.
    return qint64(*minutes) * 60'000'000 + qint64(*seconds) * 1'000'000 + qint64(*hundredths) * 10'000;
}

// The first tag found decides, even if its time cannot be read: the result is then none and later
// tags are not tried. End tags count as well.
std::optional<qint64> CharCells::_getLineStartTime(const LyricLine &line)
{
    for (const LyricNodePtr &node : line.nodes) {
        if (const LyricTimeTag *tag = node->asTimeTag())
            return _parseTime(tag->time);
        if (const LyricRuby *ruby = node->asRuby()) {
            for (const LyricNodePtr &reading : ruby->rubyNodes) {
                if (const LyricTimeTag *tag = reading->asTimeTag())
                    return _parseTime(tag->time);
            }
        }
    }
    return std::nullopt;
}

QList<CharCell> CharCells::_buildCharCells(const LyricNodeList &nodes, int lineIndex, const MarkerNames &markers)
{
    QList<CharCell> cells;
    // The plain tag waiting for the next unit: its node (-1 for none) and time.
    int pendingNode = -1;
    std::optional<qint64> pendingTime;

    // Pass 1: nodes to cells.
    for (int nodeIndex = 0; nodeIndex < int(nodes.size()); ++nodeIndex) {
        const LyricNode &node = *nodes[nodeIndex];
        if (const LyricTimeTag *tag = node.asTimeTag()) {
            if (tag->isEndTag()) {
                // An end tag belongs to the last cell made so far, whichever node that came from.
                // Before the first cell there is nothing to close, and the tag is ignored.
                if (!cells.isEmpty()) {
                    CharCell &last = cells.last();
                    last.hasEndTag = true;
                    last.isEndTagUntagged = tag->time.isEmpty();
                    last.endTime = _parseTime(tag->time);
                }
            } else {
                // Of two plain tags with no text unit between them, the later one replaces the
                // earlier.
                pendingNode = nodeIndex;
                pendingTime = _parseTime(tag->time);
            }
        } else if (const LyricText *text = node.asText()) {
            bool gaveToken = false;
            for (const ColoredTextSegment &segment : _splitColorMarkers(text->text, markers)) {
                if (segment.markerColor) {
                    // A marker gets no start times, which keeps it from ever being the anchor of a
                    // span in pass 3.
                    CharCell cell = makeCell(QStringLiteral("|"), lineIndex, nodeIndex, segment.sourceOffset);
                    cell.colorMarker = segment.markerColor;
                    cells.append(std::move(cell));
                    continue;
                }
                int offset = segment.sourceOffset;
                for (const TextToken &token : LyricsStateService::tokenizeTextAdvanced(segment.text)) {
                    CharCell cell = makeCell(token.text, lineIndex, nodeIndex, offset);
                    if (!gaveToken && pendingNode >= 0) {
                        cell.tagNodeIndex = pendingNode;
                        // The slot is added even when the time is unreadable. Such a cell counts
                        // as tagged, because startTimes is not empty, but its only entry is none;
                        // the passes below therefore test both the list and its first entry.
                        cell.startTimes = {pendingTime};
                        cell.karaokeStartTime = pendingTime;
                    }
                    // charOffset is right only as long as the tokens, joined together, give back
                    // the segment without gaps.
                    offset += int(token.text.size());
                    gaveToken = true;
                    cells.append(std::move(cell));
                }
            }
            // A text node that gave only markers, or nothing at all, leaves the tag waiting for a
            // later text node.
            if (gaveToken) {
                pendingNode = -1;
                pendingTime.reset();
            }
        } else if (const LyricRuby *ruby = node.asRuby()) {
            CharCell cell = makeCell(ruby->baseText, lineIndex, nodeIndex, 0);
            QString reading;
            for (const LyricNodePtr &child : ruby->rubyNodes) {
                if (const LyricText *part = child->asText()) {
                    reading += part->text;
                } else if (const LyricTimeTag *tag = child->asTimeTag()) {
                    if (tag->isEndTag()) {
                        cell.hasEndTag = true;
                        cell.isEndTagUntagged = tag->time.isEmpty();
                        cell.endTime = _parseTime(tag->time);
                    } else {
                        // Each plain tag in the reading adds one slot, so a ruby can have several
                        // start times; the wipe starts at the first.
                        cell.startTimes.append(_parseTime(tag->time));
                    }
                }
            }
            // U+FF0B, the fullwidth plus sign, is removed from the displayed reading only; the
            // slots collected above are unaffected.
            reading.remove(QChar(0xFF0B));
            cell.ruby = reading;
            if (!cell.startTimes.isEmpty())
                cell.karaokeStartTime = cell.startTimes.first();
            cells.append(std::move(cell));
        }
    }

    // Pass 2: a timed cell ends where the next time begins, or at an end tag before it.
    QList<std::optional<qint64>> tagEnds;
    tagEnds.reserve(cells.size());
    for (const CharCell &cell : std::as_const(cells))
        tagEnds.append(cell.endTime);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (cells[i].startTimes.isEmpty() || cells[i].endTime)
            continue;
        // For a cell at 1 s, followed by an untimed cell with an end tag at 3 s and a cell at 4 s,
        // the end is 3 s; without that end tag it would be 4 s. On the same later cell the start
        // is tried before the end tag. Cells offering neither time are passed over, and if none
        // offers one the end stays empty.
        for (qsizetype j = i + 1; j < cells.size(); ++j) {
            if (!cells[j].startTimes.isEmpty() && cells[j].startTimes.first()) {
                cells[i].endTime = cells[j].startTimes.first();
                break;
            }
            if (tagEnds[j]) {
                cells[i].endTime = tagEnds[j];
                break;
            }
        }
    }

    // Pass 3: the untimed units after a timed one share its span evenly.
    for (qsizetype i = 0; i < cells.size();) {
        if (!cells[i].startTimes.isEmpty()) {
            qsizetype end = i + 1;
            // The group stops at a node change or at the next tagged cell, even if that cell's
            // time is unreadable.
            while (end < cells.size() && cells[end].nodeIndex == cells[i].nodeIndex && cells[end].startTimes.isEmpty())
                ++end;
            const CharCell &anchor = cells[i];
            if (end > i + 1 && anchor.startTimes.first() && anchor.endTime) {
                // Copied out before the loop below, which overwrites the anchor's own times along
                // with the others.
                const qint64 start = *anchor.startTimes.first() / microsPerMilli;
                const qint64 stop = *anchor.endTime / microsPerMilli;
                qint64 count = 0;
                // Markers take no share. The anchor itself is never a marker, so count is at least
                // 1 and the divisions below are valid.
                for (qsizetype j = i; j < end; ++j)
                    count += cells[j].colorMarker ? 0 : 1;
                qint64 k = 0;
                for (qsizetype j = i; j < end; ++j) {
                    CharCell &cell = cells[j];
                    if (cell.colorMarker) {
                        cell.karaokeStartTime.reset();
                        cell.endTime.reset();
                        continue;
                    }
                    // Multiplying before dividing makes each end equal the next start and the last
                    // end equal stop, with no rounding gap: 1000 to 2000 ms over three cells gives
                    // the bounds 1000, 1333, 1666 and 2000.
                    cell.karaokeStartTime = (start + ((stop - start) * k) / count) * microsPerMilli;
                    cell.endTime = (start + ((stop - start) * (k + 1)) / count) * microsPerMilli;
                    ++k;
                }
            } else {
                // With no start or no end there is no span to share: the followers lose their
                // times, while the anchor keeps what it has.
                for (qsizetype j = i + 1; j < end; ++j) {
                    cells[j].karaokeStartTime.reset();
                    cells[j].endTime.reset();
                }
            }
            i = end;
        } else {
            // No anchor before it in its node: no times (an end tag's time included).
            cells[i].karaokeStartTime.reset();
            cells[i].endTime.reset();
            ++i;
        }
    }
    return cells;
}
