#pragma once

#include "models/color_preset_asset.h"
#include "models/color_preset_value.h"
#include "models/lyric_document.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// One display cell of the karaoke grid: a tagging unit of a text node, a
// ruby, or the "|" mark that stands for an active colour preset's name.
// Derived from the document afresh at every row build; never stored.
// Times are microseconds.
struct CharCell {
    QString text;
    std::optional<QString> ruby;
    int lineIndex = 0;
    int nodeIndex = 0;
    // Only on the first unit after a plain time tag: that tag's node index.
    std::optional<int> tagNodeIndex;
    // Offset of the text inside its text node (UTF-16 code units); 0 for a ruby.
    int charOffset = 0;
    // One entry per tagging slot; none for an untimed or unreadable tag.
    QList<std::optional<qint64>> startTimes;
    std::optional<qint64> karaokeStartTime;
    bool hasEndTag = false;
    bool isEndTagUntagged = false;
    std::optional<qint64> endTime;
    // Set on a colour marker cell only: the preset's sung text colour.
    std::optional<ColorPresetValue> colorMarker;
};

// Turns a lyric line into the grid's cells and derives their wipe times.
class CharCells {
public:
    // The active presets' names, longest first (stable for equal lengths),
    // as the marker split wants them. Read once per build of the rows.
    struct MarkerName {
        QString name;
        ColorPresetValue color;
    };
    using MarkerNames = QList<MarkerName>;
    static MarkerNames markerNames(const QList<ColorPresetAsset> &activePresets);

private:
    friend class KaraokeGrid;
    friend class LyricsEditor;
    friend struct CharCellsTestAccess;

    struct ColoredTextSegment {
        QString text;
        int sourceOffset = 0;
        std::optional<ColorPresetValue> markerColor;
    };

    static QList<CharCell> _buildCharCells(const LyricNodeList &nodes, int lineIndex, const MarkerNames &markers);
    static QList<ColoredTextSegment> _splitColorMarkers(const QString &text, const MarkerNames &markers);
    // "m:s:h" with three integer parts; h always counts hundredths.
    static std::optional<qint64> _parseTime(const QString &text);
    // The time of the line's first tag of any kind (a ruby's first reading tag).
    static std::optional<qint64> _getLineStartTime(const LyricLine &line);
};
