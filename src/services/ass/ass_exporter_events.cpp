// Placement of a page's rows and the events of each line.
#include "services/ass/ass_exporter.h"

#include "services/ass/ass_text_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Times in this code are in microseconds, and dividing by 1000 gives the milliseconds the sweeps
// use. The same three seconds also decide whether a count-down fits, because it has three dots of
// one second each.
constexpr qint64 leadIn = 3'000'000;    // rows show three seconds before they are sung
constexpr qint64 holdAfter = 200'000;   // and stay 0.2 s after

// Four Bezier curves that close a round shape in a box 44 units wide and high. It is drawing data,
// not text, so the event that carries it needs the \p1 tag.
const QString countdownDot = QStringLiteral("m 22 0 b 34 0 44 10 44 22 b 44 34 34 44 22 44 b 10 44 0 34 0 22 b 0 10 10 0 22 0");

// 0 left, 1 right, 2 centred.
int alignmentOf(int lineIndex, int lineCount)
{
    // The result also indexes the three-element array of widest rows in _writeBlock, so it must
    // stay within 0 to 2.
    if (lineCount == 1)
        return 2;
    if (lineCount == 3 && lineIndex == 2)
        return 2;
    // Sides alternate from the left: two lines give 0, 1 and four lines give 0, 1, 0, 1. With
    // three lines only the first two get here.
    return lineIndex % 2;
}

// This character may stand in a ruby reading but is not drawn: _writeLine removes it, while
// _rubySegmentWeights gives it a width so that its segment still gets a share of the sweep.
const QString joinMarker = QStringLiteral("\uFF0B");

// Letter spacing is stored as a fraction of the font size, so 0.1 at size 80 gives 8. When unset,
// the result is 0.
double baseSpacingOf(const AssExportSettings &settings)
{
    return settings.letterSpacingEm ? settings.fontSize * *settings.letterSpacingEm : 0.0;
}

// Without an explicit ruby size the reading keeps the proportion 36 to 75, rounded to a whole
// size: a font size of 80 gives 38.4 and so 38.
double rubySizeOf(const AssExportSettings &settings)
{
    return settings.rubyFontSize ? double(*settings.rubyFontSize) : std::round(settings.fontSize * 36.0 / 75.0);
}

double rubySpacingOf(const AssExportSettings &settings)
{
    return settings.letterSpacingEm ? rubySizeOf(settings) * *settings.letterSpacingEm : 0.0;
}

// Returns null for an absent, negative or too large index, which callers take as the cue to use
// the general colours. The pointer refers into settings.singerColors and is valid only while that
// container is unchanged.
const SingerColorInfo *singerAt(const AssExportSettings &settings, std::optional<int> index)
{
    if (!index || *index < 0 || *index >= static_cast<int>(settings.singerColors.size()))
        return nullptr;
    return &settings.singerColors[static_cast<size_t>(*index)];
}

// The six colours in effect: the singer's, else the settings' own.
struct LineColours {
    const AssColorValue *sungText;
    const AssColorValue *sungOutline;
    const AssColorValue *sungDecoration;
    const AssColorValue *unsungText;
    const AssColorValue *unsungOutline;
    const AssColorValue *unsungDecoration;
};

// Picks all six colours from one source, so a singer's colours are not mixed with the general
// ones. The result holds pointers into settings and must not outlive it.
LineColours coloursOf(const AssExportSettings &settings, std::optional<int> singerIndex)
{
    if (const SingerColorInfo *s = singerAt(settings, singerIndex))
        return {&s->sungTextColor,   &s->sungOutlineColor,   &s->sungDecorationColor,
                &s->unsungTextColor, &s->unsungOutlineColor, &s->unsungDecorationColor};
    return {&settings.sungTextColor,   &settings.sungOutlineColor,   &settings.sungDecorationColor,
            &settings.unsungTextColor, &settings.unsungOutlineColor, &settings.unsungDecorationColor};
}

// Nodes are found by address, so the map must have been built from the same node objects. An empty
// result keeps a missing node apart from one whose time is 0.
template <typename Map>
std::optional<qint64> lookup(const Map &map, const LyricNode *node)
{
    const auto it = map.find(node);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

}  // namespace

// Walks the row from a left edge of 0, adding up node widths, until a node yields a placement.
// Positions in the result are therefore offsets from the row's left edge, which _writeCountdown
// adds to its own x. Returns nothing if no node in the row draws anything.
std::optional<AssTextPlacement> AssExporter::_firstVisibleAssPlacement(
    std::optional<double> letterSpacingEm, const std::vector<const LyricNode *> &rowNodes,
    std::optional<int> rubyFontSize, const AssTextMetrics &metrics, double fontSize, double spacing)
{
    double before = 0;
    for (const LyricNode *node : rowNodes) {
        QString text;
        double width;
        if (const auto *t = dynamic_cast<const LyricText *>(node)) {
            text = t->text;
            width = metrics.layoutWidth(text, fontSize, spacing);
        } else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node)) {
            text = ruby->baseText;
            width = _getRubyNodeWidth(*ruby, letterSpacingEm, rubyFontSize, metrics, fontSize, spacing);
        } else {
            // Time tags and singer markers take up no width, so they do not move the position.
            continue;
        }
        // layoutText expects the centre of the text. If a first node 40 wide draws nothing and the
        // next is 100 wide, the second is laid out around 40 + 50 = 90.
        const auto placements = metrics.layoutText(text, before + width / 2, fontSize, spacing);
        if (!placements.empty())
            return placements.front();
        // A node that draws nothing still occupies its width, and leaving it out would shift
        // everything after it to the left.
        before += width;
    }
    return std::nullopt;
}

// The start comes from the first node that has a start time and the end from the last node that
// has an end time. Each falls back on its own to the line's time, so a row without timed nodes
// spans the whole line.
std::pair<qint64, qint64> AssExporter::_rowSpan(const AssLineData &line, size_t rowIndex)
{
    const auto &row = line.rows[rowIndex];
    qint64 start = line.startTime;
    for (const LyricNode *node : row)
        if (const auto t = lookup(line.nodeStartTimes, node)) {
            start = *t;
            break;
        }
    qint64 end = line.endTime;
    for (auto it = row.rbegin(); it != row.rend(); ++it)
        if (const auto t = lookup(line.nodeEndTimes, *it)) {
            end = *t;
            break;
        }
    return {start, end};
}

qint64 AssExporter::_rowHideTime(qint64 rowEnd)
{
    return rowEnd + holdAfter;
}

// Works out the measurements that do not depend on where the page finally sits. The vectors in the
// result run parallel to lines, and _writeBlock and _pageDrawnTop both index them by line.
AssExporter::PageGeometry AssExporter::_pageGeometry(const std::vector<AssLineData> &lines,
                                                     const AssExportSettings &settings,
                                                     const LeadingSingerMap &leadingSingers, const AvatarMap &avatars,
                                                     const AssTextMetrics &metrics)
{
    PageGeometry geometry;
    const double s = settings.fontSize;
    const double r = metrics.rubyFontSize;
    // An explicit line spacing replaces the whole formula. Otherwise a row gets two font sizes
    // plus the edge, more for letter spacing, and the amount by which the ruby size differs from
    // its default. At size 75, ruby size 40 and spacing 0.1 that is 150 + edge + 15 + 4.
    geometry.pitch = settings.lineSpacing
        ? *settings.lineSpacing
        : 2 * s + metrics.baseLayoutEdgeWidth + 2 * s * settings.letterSpacingEm.value_or(0)
            + (r - std::round(s * 36 / 75));

    // Room for avatar rows under the lines whose singers have avatars.
    geometry.avatarGap = settings.singerAvatarGap + metrics.baseOutlineWidth + settings.outlineWidth * 0.5;
    geometry.avatarHeights.assign(lines.size(), 0);
    geometry.leadingSingers.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // A line with no entry keeps an empty singer, and coloursOf then falls back to the general
        // colours.
        if (const auto it = leadingSingers.find(lines[i].astLine); it != leadingSingers.end())
            geometry.leadingSingers[i] = it->second;
        double h = 0;
        for (const AssAvatarDrawing *d : _avatarsForSinger(settings, geometry.leadingSingers[i], avatars))
            h = std::max(h, d->height);
        // Markers inside the line put their avatars in the same avatar row as the leading
        // singer's, so the tallest of them all sets the height. Leading markers are skipped
        // because the leading singer was measured above.
        for (const auto &row : lines[i].rows)
            for (const LyricNode *node : row)
                if (const auto *marker = dynamic_cast<const SingerMarkerNode *>(node); marker && !marker->isLeading)
                    for (const AssAvatarDrawing *d : _avatarsForSinger(settings, marker->singerIndex, avatars))
                        h = std::max(h, d->height);
        geometry.avatarHeights[i] = h;
        if (h > 0)
            geometry.avatarRoom += h + geometry.avatarGap;
        // Counts rows, not lines, since a line can be broken into several rows that each need a
        // pitch of height.
        geometry.rowCount += static_cast<int>(lines[i].rows.size());
    }

    // Rows stack upward from the bottom margin.
    geometry.lowestCentre =
        metrics.assCenterYForDrawBottom(settings.resolutionHeight - settings.lyricsBottomMargin, s);
    return geometry;
}

// Returns the smallest y the page would reach if its top row were centred at topRowCentre; y grows
// downward, so a negative result lies above the frame. The row positions repeat the arithmetic in
// _writeBlock and the ruby position that in _writeLine, so a change there has to be made here as
// well.
double AssExporter::_pageDrawnTop(const std::vector<AssLineData> &lines, const PageGeometry &geometry,
                                  double topRowCentre, bool countdown, const AssExportSettings &settings,
                                  const AssTextMetrics &metrics)
{
    const double s = settings.fontSize;
    const double r = metrics.rubyFontSize;
    // Count-down measures are given for a frame 1080 high and scaled from there. At 1080 the dots
    // reach 142.5 + 22 + 7 = 171.5 above the centre of the top row.
    const double c = settings.resolutionHeight / 1080.0;
    // A count-down dot is 44 units across at a scale of c, with a border of 7 c.
    double drawnTop = countdown ? topRowCentre - 142.5 * c - 22 * c - 7 * c : std::numeric_limits<double>::infinity();
    int rowIndex = 0;
    double avatarOffset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const auto &row : lines[i].rows) {
            const double y = rowIndex * geometry.pitch + topRowCentre + avatarOffset;
            // The drawn text spans one size plus its edge above its drawn bottom.
            const double textTop = metrics.drawBottomForAssCenter(y, s) - s - metrics._layoutEdgeWidth(s);
            drawnTop = std::min(drawnTop, textTop);
            for (const LyricNode *node : row) {
                const auto *ruby = dynamic_cast<const LyricRuby *>(node);
                if (!ruby)
                    continue;
                // A reading made up only of join markers counts as empty, because nothing of it is
                // left to draw.
                bool hasReading = false;
                for (const LyricNodePtr &readingNode : ruby->rubyNodes)
                    if (const auto *t = dynamic_cast<const LyricText *>(readingNode.get()))
                        hasReading = hasReading || !QString(t->text).remove(joinMarker).isEmpty();
                if (hasReading) {
                    const double rubyBottom = textTop - settings.rubyBaseGap.value_or(0);
                    drawnTop = std::min(drawnTop, rubyBottom - r - metrics._layoutEdgeWidth(r));
                    // Readings in one row share the same height, so the first one found settles
                    // the matter for the row.
                    break;
                }
            }
            ++rowIndex;
        }
        // The avatar row lies under the line's last row, so it moves only the lines that follow.
        if (geometry.avatarHeights[i] > 0 && !lines[i].rows.empty())
            avatarOffset += geometry.avatarHeights[i] + geometry.avatarGap;
    }
    return drawnTop;
}

// Takes the latest of three times: three seconds before the first start, the end of the previous
// page, and the last moment an earlier row is still shown. With a start at 10 s, a previous end at
// 8 s and a hold until 8.2 s, the page shows at 8.2 s.
qint64 AssExporter::_pageShowTime(qint64 firstStart, qint64 previousEnd, std::optional<qint64> latestHold)
{
    qint64 pageShow = std::max(firstStart - leadIn, previousEnd);
    if (latestHold)
        pageShow = std::max(pageShow, *latestHold);
    return pageShow;
}

// A previous end of 0 counts as having nothing before this page; otherwise the gap must exceed the
// interlude threshold. The full lead-in must also be free: a first start at 2 s shows at 0 and
// gets no dots. Since _pageShowTime returns no time earlier than start minus lead-in, a count-down
// lasts exactly three seconds.
bool AssExporter::_hasCountdown(qint64 firstStart, qint64 previousEnd, qint64 pageShow,
                                const AssExportSettings &settings)
{
    return (previousEnd == 0
            || (firstStart - previousEnd) / 1000 > settings.interludeThresholdSeconds * 1000LL)
        && firstStart - pageShow >= leadIn;
}

namespace {

// Bands meet when they overlap by more than half a pixel: rows one pitch
// apart only touch.
bool bandsMeet(double top, double bottom, const ass_internal::RowHold &hold)
{
    // The half pixel absorbs rounding in the row positions. Bands 100 to 200 and 200 to 300 do not
    // meet, while 100 to 200 and 199 to 299 do.
    return top < hold.bottom - 0.5 && hold.top < bottom - 0.5;
}

// The latest time until which a band of the holds that meets [top, bottom] is in use.
std::optional<qint64> heldUntil(const ass_internal::RowHoldMap &holds, size_t count, double top, double bottom)
{
    std::optional<qint64> until;
    // Only the first count entries are searched, which lets the caller leave out bands it has
    // added itself.
    for (size_t i = 0; i < count; ++i)
        if (bandsMeet(top, bottom, holds[i]))
            until = std::max(until.value_or(holds[i].until), holds[i].until);
    // Empty means that no band is in the way, which callers must tell apart from a band held until
    // time 0.
    return until;
}

// Ignores where the bands lie: the page's show time waits for every earlier row, while single rows
// wait only for the bands they meet.
std::optional<qint64> latestHold(const ass_internal::RowHoldMap &holds)
{
    std::optional<qint64> latest;
    for (const ass_internal::RowHold &hold : holds)
        latest = std::max(latest.value_or(hold.until), hold.until);
    return latest;
}

}  // namespace

// Writes one page. It measures the rows, finds the centre of the top row, decides on the
// count-down, then writes each line with its avatars. Each row and avatar row leaves a band in
// rowHolds saying how long that strip of the frame is in use, so pages must be written in order
// with the same map. An empty page changes nothing.
void AssExporter::_writeBlock(QString &buffer, const AssBlock &block, const AssExportSettings &settings,
                              RowHoldMap &rowHolds, qint64 previousEnd,
                              const LeadingSingerMap &leadingSingers, const AvatarMap &avatars,
                              const AssTextMetrics &metrics)
{
    const auto &lines = block.lines;
    if (lines.empty())
        return;
    const int lineCount = static_cast<int>(lines.size());
    const double q = getPlayResX(settings);
    const double s = settings.fontSize;
    const double margin = settings.horizontalMargin;
    const double spacing = baseSpacingOf(settings);

    // Slack: left and right rows are pulled toward the middle by the room left over.
    double widest[3] = {0, 0, 0};
    for (int i = 0; i < lineCount; ++i)
        for (double w : lines[i].rowWidths)
            widest[alignmentOf(i, lineCount)] = std::max(widest[alignmentOf(i, lineCount)], w);
    // With q 1920, margin 100, widest left row 800, widest right row 700 and size 75, this gives
    // (220 + 75) / 2 = 147.5. The left row then ends at 1047.5 and the right one begins at 972.5,
    // so the added font size lets the two overlap sideways by that much.
    double slack = (q - 2 * margin - widest[0] - widest[1] - widest[2] + s) / 2;
    // Rows too wide for the frame give a negative slack, which would push them out past the
    // margins. The negated test also turns a NaN into 0.
    if (!(slack > 0))
        slack = 0;
    const auto rowLeft = [&](int alignment, double width) {
        switch (alignment) {
        case 0:
            return margin + slack;
        case 1:
            return q - margin - slack - width;
        default:
            return q / 2 - width / 2;
        }
    };

    const PageGeometry geometry = _pageGeometry(lines, settings, leadingSingers, avatars, metrics);
    const double pitch = geometry.pitch;
    const double avatarGap = geometry.avatarGap;
    // Each row claims a band one pitch high around its centre, so neighbouring rows of a page
    // touch without meeting.
    const double halfPitch = pitch / 2;
    // The top of the avatar row under a line whose last row is centred at the given y.
    const auto avatarTop = [&](double lastRowCentre) { return lastRowCentre + 0.8 * s + avatarGap; };

    // Only the bands of earlier pages hold this page's rows back: the rows of
    // one page are shown together.
    const size_t heldBefore = rowHolds.size();
    const double y0 = geometry.lowestCentre;
    // Counts up from the lowest row: with three rows, a pitch of 150, no avatars and the lowest
    // centre at 900, the top row is centred at 600.
    double top = y0 - (geometry.rowCount - 1) * pitch - geometry.avatarRoom;
    const qint64 firstStart = lines.front().startTime;
    if (settings.pagingMode == AssPagingMode::auto2Lines && geometry.rowCount == 1) {
        // The lower position (with the line's avatar row) is still in use: one row up.
        std::optional<qint64> held = heldUntil(rowHolds, heldBefore, top - halfPitch, top + halfPitch);
        // The avatar row lies below the text band and can still be blocked when the text band is
        // free, so the later of the two times decides.
        if (geometry.avatarHeights.front() > 0) {
            const double a = avatarTop(top);
            if (const auto avatarHeld = heldUntil(rowHolds, heldBefore, a, a + geometry.avatarHeights.front()))
                held = std::max(held.value_or(*avatarHeld), *avatarHeld);
        }
        // Only a hold that outlasts the wished show time matters. For a start at 10 s, a band in
        // use until 8 s moves the row up, and one in use until 6.5 s leaves it where it is.
        if (held && *held > firstStart - leadIn)
            top -= pitch;
    }

    // rowHolds still contains only earlier pages here; calling this after the row loop would make
    // the page wait for itself.
    const qint64 pageShow = _pageShowTime(firstStart, previousEnd, latestHold(rowHolds));
    const bool countdown = _hasCountdown(firstStart, previousEnd, pageShow, settings);
    // A page that would start above the frame (a single line taller than the
    // frame; paging keeps other pages within it) is moved down to the top.
    const double drawnTop = _pageDrawnTop(lines, geometry, top, countdown, settings, metrics);
    // Everything below is placed relative to top, so this one shift moves rows, dots and avatars
    // together. A drawn top of -20 moves the page down by 20.
    if (drawnTop < 0)
        top -= drawnTop;
    if (countdown)
        _writeCountdown(buffer, lines.front(), lineCount, slack, top, pageShow, settings, geometry.leadingSingers.front(),
                        metrics);

    // Runs on across the lines of the page, since the pitch counts rows from the top of the page.
    int rowIndex = 0;
    double avatarOffset = 0;
    for (int i = 0; i < lineCount; ++i) {
        const AssLineData &line = lines[i];
        const int alignment = alignmentOf(i, lineCount);
        std::vector<double> lefts, centres;
        std::vector<qint64> shows, hides;
        for (size_t j = 0; j < line.rows.size(); ++j) {
            const auto [start, end] = _rowSpan(line, j);
            qint64 show = start - leadIn;
            // The first row comes up together with the dots, even when its own first timed node
            // starts later than the line does.
            if (rowIndex == 0 && countdown && pageShow < show)
                show = pageShow;
            const qint64 hide = _rowHideTime(end);
            const double y = rowIndex * pitch + top + avatarOffset;
            // A row whose band meets one still in use waits until that row hides.
            if (const auto held = heldUntil(rowHolds, heldBefore, y - halfPitch, y + halfPitch); held && *held > show)
                show = *held;
            // A row sung at 2 s would ask for a show time of -1 s, so it appears at 0 instead.
            if (show < 0)
                show = 0;
            // The hide time already includes the 0.2 s hold, so a later row in the same place
            // appears only once this one is gone.
            rowHolds.push_back(RowHold{y - halfPitch, y + halfPitch, hide});
            lefts.push_back(rowLeft(alignment, line.rowWidths[j]));
            centres.push_back(y);
            shows.push_back(show);
            hides.push_back(hide);
            ++rowIndex;
        }
        _writeLine(buffer, line, lefts, centres, shows, hides, s, settings, geometry.leadingSingers[i], metrics);
        const double h = geometry.avatarHeights[i];
        // The test for rows protects the calls to front, back and min_element below, which need at
        // least one element.
        if (h > 0 && !line.rows.empty()) {
            const double avatarY = avatarTop(centres.back());
            const double gap = std::max(4.0, 0.06 * s);
            // Avatars appear with the line's first row and go with its last, unless an earlier
            // page still uses their strip.
            qint64 avatarShow = shows.front();
            if (const auto held = heldUntil(rowHolds, heldBefore, avatarY, avatarY + h); held && *held > avatarShow)
                avatarShow = *held;
            rowHolds.push_back(RowHold{avatarY, avatarY + h, hides.back()});
            _writeSingerAvatars(_avatarsForSinger(settings, geometry.leadingSingers[i], avatars), hides.back(),
                                avatarShow, buffer, gap, *std::min_element(lefts.begin(), lefts.end()), avatarY);
            // Inline singers' avatars share the strip, the times and the gap of the leading
            // singer's, and only their left edge differs.
            for (const InlineSingerMarkerPlacement &marker :
                 _inlineSingerMarkerPlacements(line, settings, lefts, metrics, s, spacing))
                _writeSingerAvatars(_avatarsForSinger(settings, marker.singerIndex, avatars), hides.back(), avatarShow,
                                    buffer, gap, marker.left, avatarY);
            avatarOffset += h + avatarGap;
        }
    }

    // A band that a later one covers and outlasts says nothing more.
    const auto covered = [&](size_t i) {
        for (size_t j = std::max(i + 1, heldBefore); j < rowHolds.size(); ++j)
            if (rowHolds[j].top <= rowHolds[i].top + 1e-6 && rowHolds[j].bottom >= rowHolds[i].bottom - 1e-6
                && rowHolds[j].until >= rowHolds[i].until)
                return true;
        return false;
    };
    // Called only for bands of earlier pages, covered compares them with this page's bands.
    // Dropping one changes no later answer: whatever would meet it also meets the wider band,
    // which is held at least as long. This keeps the map short over many pages.
    RowHoldMap kept;
    kept.reserve(rowHolds.size());
    for (size_t i = 0; i < rowHolds.size(); ++i)
        if (i >= heldBefore || !covered(i))
            kept.push_back(rowHolds[i]);
    rowHolds = std::move(kept);
}

// Draws three dots above the first row, each swept from unsung to sung in one second. The sweeps
// fill the time from pageShow to the line's start only if that is three seconds, which
// _hasCountdown checks beforehand.
void AssExporter::_writeCountdown(QString &buffer, const AssLineData &firstLine, int lineCount, double slack, double top,
                                  qint64 pageShow, const AssExportSettings &settings,
                                  std::optional<int> leadingSinger, const AssTextMetrics &metrics)
{
    const double c = settings.resolutionHeight / 1080.0;
    const double q = getPlayResX(settings);
    const double s = settings.fontSize;
    // A single line is centred, so its left edge follows from its width. With more lines the first
    // one is on the left side and starts at the margin plus the slack, as in _writeBlock.
    double x0 = lineCount == 1 ? q / 2 - (firstLine.rowWidths.empty() ? 0 : firstLine.rowWidths.front()) / 2
                               : settings.horizontalMargin + slack;
    // Start the dots where the first drawn glyph begins.
    const auto first = firstLine.rows.empty()
        ? std::nullopt
        : _firstVisibleAssPlacement(settings.letterSpacingEm, firstLine.rows.front(), settings.rubyFontSize, metrics, s,
                                    baseSpacingOf(settings));
    // visualLeft is an offset from the row's left edge. If nothing in the row is visible, the dots
    // start one outline width to the left of that edge.
    if (first)
        x0 += first->visualLeft;
    else
        x0 -= metrics.baseOutlineWidth;

    const QString scale = _formatAssNumber(100 * c);
    // \an5 places each dot by its centre, which the x and y below rely on, and \p1 makes the
    // renderer read the text as a drawing.
    const QString tags = QStringLiteral("\\an5\\fscx") + scale + QStringLiteral("\\fscy") + scale + QStringLiteral("\\bord")
        + _formatAssNumber(7 * c) + QStringLiteral("\\shad0\\blur0\\be0\\p1");
    const LineColours colours = coloursOf(settings, leadingSinger);
    const AssColorValue &unsungText = *colours.unsungText;
    const AssColorValue &unsungOutline = *colours.unsungOutline;
    const AssColorValue &sungText = *colours.sungText;
    const AssColorValue &sungOutline = *colours.sungOutline;
    // The dots disappear at the moment the first line begins.
    const qint64 hide = firstLine.startTime;
    const double y = top - 142.5 * c;
    for (int k = 0; k < 3; ++k) {
        // The first centre lies half a dot plus the border to the right of x0, so the border's
        // outer edge falls on x0. At a scale of 1 the centres are 29, 94 and 159 to the right of
        // x0.
        const double x = x0 + 22 * c + 7 * c + k * 65 * c;
        // Sweep times are milliseconds counted from the event's show time: 0 to 1000, 1000 to 2000
        // and 2000 to 3000.
        const qint64 from = k * 1000;
        const qint64 to = k * 1000 + 1000;
        _writeSyllableClip(tags, hide, pageShow, 0, unsungOutline, countdownDot, 51 * c, 7 * c, x, y, 65 * c,
                           x - 25.5 * c, buffer, QStringLiteral("CountdownVector"), to, from, unsungText, y, true, 1.0);
        _writeSyllableClip(tags, hide, pageShow, 0, sungOutline, countdownDot, 51 * c, 7 * c, x, y, 65 * c,
                           x - 25.5 * c, buffer, QStringLiteral("CountdownVector"), to, from, sungText, y, false, 1.0);
    }
}

// Writes the glow, text and ruby events of each row from left to right. The four vectors must have
// an entry for each row of the line, in the same order.
void AssExporter::_writeLine(QString &buffer, const AssLineData &line, const std::vector<double> &rowLefts,
                             const std::vector<double> &rowCentres, const std::vector<qint64> &showTimes,
                             const std::vector<qint64> &hideTimes, double fontSize, const AssExportSettings &settings,
                             std::optional<int> leadingSinger, const AssTextMetrics &metrics)
{
    const double s = fontSize;
    const double spacing = baseSpacingOf(settings);
    const double o = metrics.baseOutlineWidth;
    const double g = settings.outlineWidth;
    const double r = metrics.rubyFontSize;
    const double rubySpacing = rubySpacingOf(settings);
    const double ro = metrics.rubyOutlineWidth;
    const double rubyGlow = std::round(g * 5 / 7);
    const int passes = settings.blurLevel;
    const QString unsungStyle = QStringLiteral("DefaultUnsung");
    const QString sungStyle = QStringLiteral("DefaultSung");
    const QString rubyUnsungStyle = QStringLiteral("RubyUnsung");
    const QString rubySungStyle = QStringLiteral("RubySung");

    // Carries the latest known time from node to node and across rows. Nodes without their own
    // times fall back on it, so it must not be reset for each row.
    qint64 current = line.startTime;
    // Stays in force until the next marker, also across a row break, so a wrapped row keeps its
    // singer's colours.
    std::optional<int> singerIndex = leadingSinger;
    for (size_t rowIndex = 0; rowIndex < line.rows.size(); ++rowIndex) {
        const double y = rowCentres[rowIndex];
        const qint64 show = showTimes[rowIndex];
        const qint64 hide = hideTimes[rowIndex];
        double x = rowLefts[rowIndex];
        for (const LyricNode *node : line.rows[rowIndex]) {
            if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node)) {
                if (!tag->time.isEmpty())
                    current = _parseTime(tag->time);
                continue;
            }
            // No jump is needed here: a marker is neither text nor ruby, so the check below skips
            // it once the singer has changed.
            if (const auto *marker = dynamic_cast<const SingerMarkerNode *>(node))
                singerIndex = marker->singerIndex;
            const auto *text = dynamic_cast<const LyricText *>(node);
            const auto *ruby = dynamic_cast<const LyricRuby *>(node);
            if (!text && !ruby)
                continue;
            const LineColours colours = coloursOf(settings, singerIndex);
            const AssColorValue &sungText = *colours.sungText;
            const AssColorValue &sungOutline = *colours.sungOutline;
            const AssColorValue &sungDecoration = *colours.sungDecoration;
            const AssColorValue &unsungText = *colours.unsungText;
            const AssColorValue &unsungOutline = *colours.unsungOutline;
            const AssColorValue &unsungDecoration = *colours.unsungDecoration;

            // A node missing from both maps starts and ends at current and so gets a sweep of no
            // length.
            const qint64 start = lookup(line.nodeStartTimes, node).value_or(current);
            const qint64 end = lookup(line.nodeEndTimes, node).value_or(current);
            const double width = text ? metrics.layoutWidth(text->text, s, spacing)
                                      : _getRubyNodeWidth(*ruby, settings.letterSpacingEm, settings.rubyFontSize,
                                                          metrics, s, spacing);
            const double centre = x + width / 2;
            // Sweeps are timed relative to the row's own show time. With a show at 7 s and a node
            // from 10 s to 10.5 s, they run from 3000 to 3500.
            const qint64 startMs = (start - show) / 1000;
            const qint64 endMs = (end - show) / 1000;

            if (text) {
                // One text may be split into several placements. Each gets its own events, but all
                // share the node's times and its extent from x to x + width, so the sweep crosses
                // them as one.
                for (const AssTextPlacement &p : metrics.layoutText(text->text, centre, s, spacing)) {
                    _writeGlowLayers(p.alignmentTag, passes, unsungDecoration, hide, show, false, o, g, s, p.centerX, y,
                                     y, p.text, buffer, unsungStyle, endMs, startMs);
                    _writeGlowLayers(p.alignmentTag, passes, sungDecoration, hide, show, true, o, g, s, p.centerX, y, y,
                                     p.text, buffer, unsungStyle, endMs, startMs);
                    _writeSyllableClip(p.alignmentTag, hide, show, 1, unsungOutline, p.text, s, g + o, p.centerX, y,
                                       width, x, buffer, unsungStyle, endMs, startMs, unsungText, y, true);
                    _writeSyllableClip(p.alignmentTag, hide, show, 1, sungOutline, p.text, s, g + o, p.centerX, y,
                                       width, x, buffer, sungStyle, endMs, startMs, sungText, y, false);
                }
            } else {
                const QString &base = ruby->baseText;
                QString reading;
                for (const LyricNodePtr &readingNode : ruby->rubyNodes)
                    if (const auto *t = dynamic_cast<const LyricText *>(readingNode.get()))
                        reading += t->text;
                // Must happen before the reading is measured, or the invisible markers would widen
                // it and put it off centre.
                reading.remove(joinMarker);

                const auto basePlacements = metrics.layoutText(base, centre, s, spacing);
                for (const AssTextPlacement &p : basePlacements) {
                    _writeGlowLayers(p.alignmentTag, passes, unsungDecoration, hide, show, false, o, g, s, p.centerX, y,
                                     y, p.text, buffer, unsungStyle, endMs, startMs);
                    _writeGlowLayers(p.alignmentTag, passes, sungDecoration, hide, show, true, o, g, s, p.centerX, y, y,
                                     p.text, buffer, unsungStyle, endMs, startMs);
                }

                // The segments let the sweep move at a different speed in each part of the node,
                // following the time tags inside the reading.
                const std::vector<RubySegment> segments = _rubySegments(*ruby, start, end);
                const std::vector<double> weights = _rubySegmentWeights(segments, base, metrics, s, spacing, r, rubySpacing);
                const double readingWidth = metrics.layoutWidth(reading, r, rubySpacing);
                const double readingLeft = centre - readingWidth / 2;
                std::vector<WipeSegment> baseWipe;
                std::vector<WipeSegment> readingWipe;
                // Running share of the node already covered. With x 100, width 200 and weights
                // 0.25 and 0.75, the base sweeps 100 to 150 and then 150 to 300. A reading 80
                // wide, centred at 200, sweeps 160 to 180 and then 180 to 240 in the same times.
                double before = 0;
                for (size_t m = 0; m < segments.size(); ++m) {
                    const double d = weights[m];
                    const qint64 segStart = (segments[m].start - show) / 1000;
                    const qint64 segEnd = (segments[m].end - show) / 1000;
                    baseWipe.push_back({segStart, segEnd, x + width * before, x + width * (before + d)});
                    readingWipe.push_back(
                        {segStart, segEnd, readingLeft + readingWidth * before, readingLeft + readingWidth * (before + d)});
                    before += d;
                }
                // Widens the swept area on both sides so that it takes in the outline beyond the
                // text: with g 6 and o 4 it extends 40 past each edge.
                const double baseReach = 4 * (g + o);
                for (const AssTextPlacement &p : basePlacements) {
                    _writeGradientSweepDialogue(p.alignmentTag, hide, show, unsungOutline, p.text, true, s, x - baseReach,
                                                x + width + baseReach, x, p.centerX, y, buffer, baseWipe, unsungStyle,
                                                endMs, unsungText, y);
                    _writeGradientSweepDialogue(p.alignmentTag, hide, show, sungOutline, p.text, false, s, x - baseReach,
                                                x + width + baseReach, x, p.centerX, y, buffer, baseWipe, sungStyle, endMs,
                                                sungText, y);
                }
                if (!reading.isEmpty()) {
                    // The reading's bottom edge lies at the drawn top of the base text, raised by
                    // the optional gap. _pageDrawnTop uses the same sum to keep readings inside
                    // the frame.
                    const double bottom = metrics.drawBottomForAssCenter(y, s) - s - metrics._layoutEdgeWidth(s)
                        - settings.rubyBaseGap.value_or(0);
                    const double rubyY = metrics.assCenterYForDrawBottom(bottom, r);
                    const double reach = 4 * (ro + rubyGlow);
                    for (const AssTextPlacement &p : metrics.layoutText(reading, centre, r, rubySpacing)) {
                        _writeGlowLayers(p.alignmentTag, passes, unsungDecoration, hide, show, false, ro, rubyGlow, r,
                                         p.centerX, rubyY, rubyY, p.text, buffer, rubyUnsungStyle, endMs, startMs);
                        _writeGlowLayers(p.alignmentTag, passes, sungDecoration, hide, show, true, ro, rubyGlow, r,
                                         p.centerX, rubyY, rubyY, p.text, buffer, rubyUnsungStyle, endMs, startMs);
                        _writeGradientSweepDialogue(p.alignmentTag, hide, show, unsungOutline, p.text, true, r,
                                                    readingLeft - reach, readingLeft + readingWidth + reach, readingLeft,
                                                    p.centerX, rubyY, buffer, readingWipe, rubyUnsungStyle, endMs,
                                                    unsungText, rubyY);
                        _writeGradientSweepDialogue(p.alignmentTag, hide, show, sungOutline, p.text, false, r,
                                                    readingLeft - reach, readingLeft + readingWidth + reach, readingLeft,
                                                    p.centerX, rubyY, buffer, readingWipe, rubySungStyle, endMs, sungText,
                                                    rubyY);
                    }
                }
            }
            // The next node without a time of its own continues from where this one ended.
            current = end;
            // Advances by the layout width even if nothing was drawn, in step with
            // _firstVisibleAssPlacement.
            x += width;
        }
    }
}

// Cuts the reading at its time tags. With a tag at 1.0 s, か, a tag at 1.5 s and ん, the result is か
// from 1.0 to 1.5 and ん from 1.5 to end. There is at least one segment, even for a ruby without
// tags.
std::vector<AssExporter::RubySegment> AssExporter::_rubySegments(const LyricRuby &ruby, qint64 start, qint64 end)
{
    std::vector<RubySegment> segments;
    qint64 segmentStart = start;
    QString text;
    bool tagSeen = false;
    for (const LyricNodePtr &node : ruby.rubyNodes) {
        if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node.get())) {
            // An empty tag does not cut, so the text on both sides of it stays in one segment.
            if (tag->time.isEmpty())
                continue;
            const qint64 t = _parseTime(tag->time);
            // Text before the first tag forms a segment that begins at the node's start. Two tags
            // in a row give a segment without text, which keeps the time between them.
            if (tagSeen || !text.isEmpty() || !segments.empty()) {
                segments.push_back(RubySegment{segmentStart, t, text});
                text.clear();
            }
            // A first tag with nothing before it only moves the start.
            segmentStart = t;
            tagSeen = true;
        } else if (const auto *t = dynamic_cast<const LyricText *>(node.get())) {
            text += t->text;
        }
    }
    // The last segment runs to the node's end and is added even when its text is empty.
    segments.push_back(RubySegment{segmentStart, end, text});
    return segments;
}

// Gives each segment its share of the node's width, in the order of segments. For a non-empty list
// the shares add up to 1, apart from rounding, which lets _writeLine lay them end to end across
// both base and reading.
std::vector<double> AssExporter::_rubySegmentWeights(const std::vector<RubySegment> &segments, const QString &baseText,
                                                     const AssTextMetrics &metrics, double fontSize, double spacing,
                                                     double rubyFontSize, double rubySpacing)
{
    const size_t n = segments.size();
    std::vector<double> weights(n, 0.0);
    if (n == 0)
        return weights;

    // One segment per base grapheme: each grapheme's share of the base.
    const QStringList graphemes = AssTextMetrics::graphemes(baseText);
    // Matching counts are taken to mean one segment for each base character. Two graphemes of
    // widths 75 and 25 then get 0.75 and 0.25, whatever the length of their readings.
    if (static_cast<size_t>(graphemes.size()) == n) {
        std::vector<double> widths;
        double total = 0;
        for (const QString &g : graphemes) {
            widths.push_back(metrics.layoutWidth(g, fontSize, spacing));
            total += widths.back();
        }
        // A total of 0 would divide by zero, so such a base falls through to the measure by
        // reading.
        if (total > 0) {
            for (size_t m = 0; m < n; ++m)
                weights[m] = widths[m] / total;
            return weights;
        }
    }
    // Otherwise the share of each segment's reading, a join marker as wide as あ.
    std::vector<double> widths;
    double total = 0;
    // Segments whose readings measure 36 and 72 get one third and two thirds, and a segment
    // without text that measures 0 gets no share.
    for (const RubySegment &segment : segments) {
        QString text = segment.text;
        // Replaced rather than removed, so that a segment holding only a marker still gets a share
        // and the sweep does not jump past it.
        text.replace(joinMarker, QStringLiteral("\u3042"));
        widths.push_back(metrics.layoutWidth(text, rubyFontSize, rubySpacing));
        total += widths.back();
    }
    if (total > 0) {
        for (size_t m = 0; m < n; ++m)
            weights[m] = widths[m] / total;
        return weights;
    }
    // Nothing measurable: equal shares that together cover the node once.
    for (double &w : weights)
        w = 1.0 / static_cast<double>(n);
    return weights;
}
