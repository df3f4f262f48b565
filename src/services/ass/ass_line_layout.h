#pragma once

#include "models/lyric_document.h"
#include "services/ass/ass_avatar_drawing.h"
#include "services/ass/ass_export_settings.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// A singer prefix cut out of the lyrics: switches the colours to its singer.
// Its text is the prefix when prefixes are shown, else empty.
class SingerMarkerNode : public LyricText {
public:
    SingerMarkerNode(QString text, int singerIndex, bool isLeading)
        : LyricText(std::move(text)), singerIndex(singerIndex), isLeading(isLeading)
    {
    }
    LyricNodePtr clone() const override { return std::make_unique<SingerMarkerNode>(*this); }

    int singerIndex = 0;
    // No text or ruby of its line comes before it.
    bool isLeading = false;
};

// Times in microseconds, keyed by node identity.
using AssNodeTimes = std::unordered_map<const LyricNode *, qint64>;

// One laid-out line: its rows (usually one) and when each node is sung.
// Rows refer to nodes of astLine or to nodes the layout made (kept in
// ownedNodes), so the value is move-only.
struct AssLineData {
    AssLineData() = default;
    AssLineData(AssLineData &&) = default;
    AssLineData &operator=(AssLineData &&) = default;
    AssLineData(const AssLineData &) = delete;
    AssLineData &operator=(const AssLineData &) = delete;

    const LyricLine *astLine = nullptr;
    std::vector<std::vector<const LyricNode *>> rows;
    std::vector<double> rowWidths;
    qint64 startTime = 0;
    qint64 endTime = 0;
    AssNodeTimes nodeStartTimes;
    AssNodeTimes nodeEndTimes;
    std::vector<LyricNodePtr> ownedNodes;
};

// One page of lines, in document order.
struct AssBlock {
    std::vector<AssLineData> lines;
};

// Types the exporter's writers share: the layout, the effect writers, the
// page and line events and the singer passes.
namespace ass_internal {

// A vertical band of the picture that a row of text (its centre plus and
// minus half a row pitch) or an avatar row (its drawn height) occupies, and
// the time until which it does.
struct RowHold {
    double top = 0;
    double bottom = 0;
    qint64 until = 0;
};
// The bands in use, carried from page to page through one generation.
using RowHoldMap = std::vector<RowHold>;

// Where the rows of a page stand: the parts of the page geometry that do not
// depend on the rows' times.
struct PageGeometry {
    double pitch = 0;                                  // P, from one row centre to the next
    double avatarGap = 0;                              // t, between a line's last row and its avatar row
    std::vector<double> avatarHeights;                 // h per line; 0 without avatars
    std::vector<std::optional<int>> leadingSingers;    // per line
    double avatarRoom = 0;                             // A, the sum of h + t over lines with avatars
    double lowestCentre = 0;                           // y0, the centre of the lowest row position
    int rowCount = 0;                                  // N
};
// Processed line to the index of the singer in effect where it starts.
using LeadingSingerMap = std::map<const LyricLine *, int>;
// Singer name to its decoded avatar.
using AvatarMap = std::map<QString, AssAvatarDrawing>;

// One horizontal band of a vertical gradient; position 0 at the top, 1 at the bottom.
struct GradientBand {
    double top = 0;
    double bottom = 0;
    double position = 0;
};
// A part of a ruby sung in one timed segment: milliseconds after the row
// shows, and the x range sung in that time.
struct WipeSegment {
    qint64 start = 0;
    qint64 end = 0;
    double left = 0;
    double right = 0;
};

// One timed segment of a ruby reading (microseconds) with its text.
struct RubySegment {
    qint64 start = 0;
    qint64 end = 0;
    QString text;
};
struct SingerPrefixMatch {
    int singerIndex = 0;
    SingerColorInfo singer;
};
struct ProcessedSingerLine {
    LyricLine line;
    std::optional<int> leadingSingerIndex;
    std::optional<int> trailingSingerIndex;
};
struct InlineSingerMarkerPlacement {
    int singerIndex = 0;
    double left = 0;
};

} // namespace ass_internal
