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

// Row centre y (rounded) to the time until which that row position is in use.
using RowHoldMap = std::map<int, qint64>;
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
