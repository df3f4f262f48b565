#pragma once

#include "models/lyric_document.h"

#include <QtGlobal>

#include <memory>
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
