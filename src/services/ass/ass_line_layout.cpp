// Line timing by width, wrapping with scored breaks, and paging.
#include "services/ass/ass_exporter.h"
#include "services/ass/ass_line_layout.h"
#include "services/ass/ass_text_metrics.h"
#include "services/debug_log.h"

#include "models/text_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One unit of a line for timing and breaking.
struct Atom {
    // Not owned: it points into the source line, and all fragments cut from one text node share
    // the same pointer.
    const LyricNode *originalNode = nullptr;
    // The fragment of text it stands for when a text node was cut; empty
    // with hasTextChar false for a whole node.
    QString textChar;
    // Also decides what a wrapped row receives: a newly made text node for a fragment, or the
    // original node itself.
    bool hasTextChar = false;
    double width = 0;
    // Start and end in microseconds, filled in by shareSpan; both stay 0 until the atoms have been
    // timed.
    qint64 activeTime = 0;
    qint64 nextTime = 0;
    // Penalty for ending a row after this atom; lower is better. Whole nodes keep 10, while
    // fragments get 0, 10 or 20 in _layoutLine.
    int cost = 10;
    // Sum of widths from the line's first atom up to and including this one. It is filled in only
    // when the line has to wrap.
    double accumulatedWidth = 0;
};

Atom wholeNodeAtom(const LyricNode *node, double width)
{
    Atom atom;
    atom.originalNode = node;
    atom.width = width;
    return atom;
}

// Markers take no time, whatever their width.
double timingWidth(const Atom &atom)
{
    // The marker's real width stays in atom.width, so it still takes up room when rows are
    // measured and broken.
    return dynamic_cast<const SingerMarkerNode *>(atom.originalNode) ? 0.0 : atom.width;
}

// A time or an atom, in line order.
struct TimedItem {
    bool isTime = false;
    qint64 time = 0;
    // An index rather than a pointer, because the atom vector still grows, and may reallocate,
    // while the items are being collected.
    size_t atomIndex = 0;
};

qint64 wholeMillis(qint64 microseconds)
{
    // Integer division drops the fraction toward zero: 1999 gives 1 and -500 gives 0.
    return microseconds / 1000;
}

// The pending atoms share the span from `current` to `until` by timing width.
void shareSpan(std::vector<Atom> &atoms, const std::vector<size_t> &pending, qint64 current, qint64 until)
{
    // Working in whole milliseconds keeps each boundary a whole number of milliseconds away from
    // `current`. Times that run backwards give a span of 0, so the atoms collapse onto `current`
    // instead of getting negative lengths.
    qint64 d = wholeMillis(until - current);
    if (d < 0)
        d = 0;
    double sum = 0;
    for (const size_t i : pending)
        sum += timingWidth(atoms[i]);
    qint64 cursor = current;
    for (const size_t i : pending) {
        atoms[i].activeTime = cursor;
        // Each share is rounded on its own, so the last end can differ slightly from `until`:
        // three equal widths over 100 ms get 33 ms each and end at 99 ms. With a sum of 0, for
        // example markers alone, the cursor stays put and the division by zero is avoided.
        if (sum > 0)
            cursor += std::llround(timingWidth(atoms[i]) / sum * double(d)) * 1000;
        atoms[i].nextTime = cursor;
    }
}

// Walks times and atoms: each run of atoms between two times shares the span between them.
void timeAtoms(std::vector<Atom> &atoms, const std::vector<TimedItem> &items, qint64 lineStart, qint64 lineEnd)
{
    // When the first time item equals the line start, the atoms before it share an empty span and
    // get zero length.
    qint64 current = lineStart;
    std::vector<size_t> pending;
    for (const TimedItem &item : items) {
        if (!item.isTime) {
            pending.push_back(item.atomIndex);
            continue;
        }
        if (!pending.empty())
            shareSpan(atoms, pending, current, item.time);
        pending.clear();
        // Moves on even if no atom was waiting, so of several times in a row the last one starts
        // the next span.
        current = item.time;
    }
    // Atoms after the last time item run to the line end. That matters for a ruby closing the
    // line: its leading tag is an item, but a later tag inside it counts only through lineEnd, so
    // tags at 1 s and 2 s give the ruby the span from 1 s to 2 s.
    if (!pending.empty())
        shareSpan(atoms, pending, current, lineEnd);
}

// The time of a non-empty time tag, or none.
std::optional<qint64> tagTime(const LyricNode *node, qint64 (*parse)(const QString &))
{
    // Null nodes and nodes of other types fail the cast and give no time, so callers can pass any
    // node without checking its type first.
    const auto *tag = dynamic_cast<const LyricTimeTag *>(node);
    if (!tag || tag->time.isEmpty())
        return std::nullopt;
    return parse(tag->time);
}

const QString &kinsokuSet()
{
    static const QString set = QString::fromUtf8(
        "ぁぃぅぇぉっゃゅょゎ゛゜ゝゞァィゥェォッャュョヮヵヶ・ーヽヾ！％），．：；？］｝｡｣､･、。々〉》」』】〕!%),.:;?]}");
    return set;
}

} // namespace

bool AssExporter::_isWideGrapheme(const QString &grapheme)
{
    if (grapheme.isEmpty())
        return false;
    // Two UTF-16 units are enough to hold one code point, even one above U+FFFF. Only that first
    // code point is judged, so the function also works on a whole run from _splitAssTextRuns,
    // which is either one wide grapheme or entirely narrow.
    const char32_t c = AssTextMetrics::codePoints(grapheme.left(2)).front();
    return (c >= 0x3000 && c < 0xA000) || (c >= 0xF900 && c < 0xFB00) || (c >= 0xFF00 && c < 0xFFF0)
        || (c >= 0x1F000 && c < 0x1FB00) || (c >= 0x20000 && c <= 0x3FFFF) || c == 0x25CF;
}

double AssExporter::_trailingSpacing(const QString &text, double spacing)
{
    if (text.isEmpty())
        return 0;
    const QStringList graphemes = AssTextMetrics::graphemes(text);
    // Letter spacing after the last grapheme is counted only when that grapheme is wide; after a
    // narrow one it is taken as 0.
    return _isWideGrapheme(graphemes.last()) ? spacing : 0.0;
}

double AssExporter::_getTextContentWidth(const QString &text, const AssTextMetrics &metrics, double size,
                                         double spacing)
{
    if (text.isEmpty())
        return 0;
    // Gives the width without the spacing that follows a wide last grapheme. Callers that need the
    // full advance add _trailingSpacing back, as _getRubyNodeWidth does.
    return metrics.layoutWidth(text, size, spacing) - _trailingSpacing(text, spacing);
}

double AssExporter::_getRubyNodeWidth(const LyricRuby &ruby, std::optional<double> letterSpacingEm,
                                      std::optional<int> rubyFontSize, const AssTextMetrics &metrics,
                                      double fontSize, double baseSpacing)
{
    const QString &baseText = ruby.baseText;
    double base = _getTextContentWidth(baseText, metrics, fontSize, baseSpacing);
    // Without an explicit ruby size the reading is set at 36/75 of the base size, rounded: a font
    // size of 75 gives 36, and 100 gives 48.
    const double rubySize = rubyFontSize ? double(*rubyFontSize) : std::round(fontSize * 36.0 / 75.0);
    const double rubySpacing = letterSpacingEm ? rubySize * *letterSpacingEm : 0.0;
    QString reading;
    for (const LyricNodePtr &node : ruby.rubyNodes) {
        if (const auto *text = dynamic_cast<const LyricText *>(node.get())) {
            QString part = text->text;
            // Full-width plus signs (U+FF0B) in the reading take no part in its width. Time tags
            // among the ruby nodes are skipped by the cast above.
            part.remove(QChar(0xFF0B));
            reading += part;
        }
    }
    double readingWidth = _getTextContentWidth(reading, metrics, rubySize, rubySpacing);
    // The trailing spacing returns only if there is content, so an empty base or reading stays at
    // exactly 0 instead of gaining a stray gap.
    base = base > 0 ? base + _trailingSpacing(baseText, baseSpacing) : 0.0;
    readingWidth = readingWidth > 0 ? readingWidth + _trailingSpacing(reading, rubySpacing) : 0.0;

    // One wide grapheme is enough to let the reading widen the node: a wide base of 75 under a
    // reading of 108 gives 108, while a purely narrow base of 75 stays 75. An empty base has no
    // wide grapheme and so gives 0 whatever its reading.
    bool anyWide = false;
    for (const QString &g : AssTextMetrics::graphemes(baseText))
        anyWide = anyWide || _isWideGrapheme(g);
    // A Latin base never widens for its reading.
    if (!anyWide || base > readingWidth)
        return base;
    return readingWidth;
}

qint64 AssExporter::_getLineStartTime(const LyricLine &line)
{
    // Takes the first non-empty tag in reading order, looking inside rubies too, so a line that
    // opens with a timed ruby starts with that ruby. A line without times starts at 0.
    for (const LyricNodePtr &node : line.nodes) {
        if (const auto t = tagTime(node.get(), &_parseTime))
            return *t;
        if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get())) {
            for (const LyricNodePtr &inner : ruby->rubyNodes) {
                if (const auto t = tagTime(inner.get(), &_parseTime))
                    return *t;
            }
        }
    }
    return 0;
}

qint64 AssExporter::_getLineEndTime(const LyricLine &line, qint64 defaultTime)
{
    // Keeps the last tag in reading order, not the largest time; `last` is overwritten even when a
    // later tag holds an earlier time.
    std::optional<qint64> last;
    for (const LyricNodePtr &node : line.nodes) {
        if (const auto t = tagTime(node.get(), &_parseTime))
            last = t;
        if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get())) {
            for (const LyricNodePtr &inner : ruby->rubyNodes) {
                if (const auto t = tagTime(inner.get(), &_parseTime))
                    last = t;
            }
        }
    }
    return last.value_or(defaultTime);
}

double AssExporter::_getLineWidth(const LyricLine &line, std::optional<double> letterSpacingEm,
                                  std::optional<int> rubyFontSize, const AssTextMetrics &metrics, double size,
                                  double spacing)
{
    double width = 0;
    // Nodes that are neither text nor ruby, such as time tags, add nothing. _layoutLine compares
    // this sum with the row limit to decide whether to wrap at all.
    for (const LyricNodePtr &node : line.nodes) {
        if (const auto *text = dynamic_cast<const LyricText *>(node.get()))
            width += metrics.layoutWidth(text->text, size, spacing);
        else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get()))
            width += _getRubyNodeWidth(*ruby, letterSpacingEm, rubyFontSize, metrics, size, spacing);
    }
    return width;
}

QStringList AssExporter::_splitAssTextRuns(const QString &text)
{
    QStringList runs;
    QString narrow;
    // Each wide grapheme becomes a run of its own, and neighbouring narrow ones are gathered:
    // "aあいb c" gives "a", "あ", "い", "b c". Joining the runs restores the text, which lets the
    // callers rebuild it from pieces.
    for (const QString &g : AssTextMetrics::graphemes(text)) {
        if (_isWideGrapheme(g)) {
            if (!narrow.isEmpty()) {
                runs.append(narrow);
                narrow.clear();
            }
            runs.append(g);
        } else {
            narrow += g;
        }
    }
    if (!narrow.isEmpty())
        runs.append(narrow);
    return runs;
}

bool AssExporter::_isKinsoku(const QString &grapheme)
{
    // The empty check is needed because a string search reports the empty string as contained in
    // any string.
    return !grapheme.isEmpty() && kinsokuSet().contains(grapheme);
}

QStringList AssExporter::_splitTextForLineWrap(const QString &text, const AssTextMetrics &metrics)
{
    // Fragments are the smallest pieces a row may normally end after. For "はい。」" they are "は" and
    // "い。」", since both closing marks join the kana before them. A mark with nothing before it in
    // this text becomes a fragment itself.
    QStringList fragments;
    for (const QString &run : _splitAssTextRuns(text)) {
        if (_isWideGrapheme(run)) {
            // A closing mark or small kana may not begin a row: it stays with the fragment before.
            if (_isKinsoku(run) && !fragments.isEmpty())
                fragments.last() += run;
            else
                fragments.append(run);
            continue;
        }
        for (const AssNarrowToken &token : metrics.tokenize(run)) {
            // Only a word token made up entirely of such marks, for example "!?", is attached to
            // the fragment before it. A word that merely contains one, or a token that is not a
            // word, stands alone.
            bool allKinsoku = token.isWord;
            if (allKinsoku) {
                for (const QString &g : AssTextMetrics::graphemes(token.text))
                    allKinsoku = allKinsoku && _isKinsoku(g);
            }
            if (allKinsoku && !fragments.isEmpty())
                fragments.last() += token.text;
            else
                fragments.append(token.text);
        }
    }
    return fragments;
}

QStringList AssExporter::_breakFragmentBetweenGraphemes(const QString &fragment, const AssTextMetrics &metrics,
                                                        double size, double spacing, double frameWidth)
{
    QStringList parts;
    double partWidth = 0;
    for (const QString &g : AssTextMetrics::graphemes(fragment)) {
        // Graphemes are measured one at a time, so partWidth is a sum of single widths;
        // _layoutLine measures the finished parts again.
        const double width = metrics.layoutWidth(g, size, spacing);
        // A grapheme that may not begin a row stays with the one before it,
        // even past the row limit (the part then makes a row of its own);
        // only a part that would no longer fit in the frame is cut before it.
        if (!parts.isEmpty() && _isKinsoku(g) && partWidth + width <= frameWidth) {
            parts.last() += g;
            partWidth += width;
        } else {
            // An ordinary grapheme starts a new part, so "abc" comes back as three parts. Filling
            // the rows is left to the break search in _layoutLine, which may end a row after any
            // of them.
            parts.append(g);
            partWidth = width;
        }
    }
    return parts;
}

std::vector<const LyricNode *> AssExporter::_splitTextNodesForAssGrid(const std::vector<const LyricNode *> &rowNodes,
                                                                      AssLineData &line,
                                                                      const AssTextMetrics &metrics, double size,
                                                                      double spacing)
{
    // Replaces text nodes by one node per run, so that each wide grapheme can be placed
    // separately. Rubies, markers and time tags pass through unchanged and keep their order.
    std::vector<const LyricNode *> result;
    for (const LyricNode *node : rowNodes) {
        const auto *text = dynamic_cast<const LyricText *>(node);
        if (!text || dynamic_cast<const SingerMarkerNode *>(node)) {
            result.push_back(node);
            continue;
        }
        const QStringList runs = _splitAssTextRuns(text->text);
        // Text with a single run, or none, keeps its node and with it the entries already stored
        // in the time maps.
        if (runs.size() < 2) {
            result.push_back(node);
            continue;
        }
        std::vector<double> widths;
        double sum = 0;
        for (const QString &run : runs) {
            widths.push_back(metrics.layoutWidth(run, size, spacing));
            sum += widths.back();
        }
        const auto start = line.nodeStartTimes.find(node);
        const auto end = line.nodeEndTimes.find(node);
        // A node missing from either map, or with no width to divide by, is still split, but its
        // pieces get no time entries.
        const bool timed = start != line.nodeStartTimes.end() && end != line.nodeEndTimes.end() && sum > 0;
        qint64 s = 0;
        qint64 d = 0;
        if (timed) {
            // Start and length are copied out here, before the loop below adds entries to the same
            // maps.
            s = start->second;
            d = wholeMillis(end->second - s);
            if (d < 0)
                d = 0;
        }
        double before = 0;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            auto piece = std::make_unique<LyricText>(runs[i]);
            const LyricNode *raw = piece.get();
            if (timed) {
                // Boundaries come from the width before the run, not from adding rounded shares,
                // so rounding errors do not build up and each run starts exactly where the last
                // one ended. Widths 50, 50 and 25 over 1000 ms give boundaries at 0, 400, 800 and
                // 1000 ms.
                const qint64 runStart = s + std::llround(double(d) * before / sum) * 1000;
                const qint64 runEnd = i + 1 == runs.size()
                    ? s + d * 1000
                    : s + std::llround(double(d) * (before + widths[size_t(i)]) / sum) * 1000;
                line.nodeStartTimes[raw] = runStart;
                line.nodeEndTimes[raw] = runEnd;
            }
            before += widths[size_t(i)];
            // Moving the unique_ptr does not move the node, so `raw` stays valid as a map key and
            // row entry for as long as the line keeps its ownedNodes.
            line.ownedNodes.push_back(std::move(piece));
            result.push_back(raw);
        }
    }
    return result;
}

std::optional<AssLineData> AssExporter::_layoutLine(const LyricLine &line, const AssExportSettings &settings,
                                                    const AssTextMetrics &metrics)
{
    // No layout for a line that is empty or only whitespace; _groupLinesIntoBlocks takes this
    // result as a blank line.
    if (line.nodes.empty() || TextRules::trimmed(line.toLrcString()).isEmpty())
        return std::nullopt;

    const double s = double(settings.fontSize);
    const double spacing = settings.letterSpacingEm ? s * *settings.letterSpacingEm : 0.0;
    const auto rubyWidth = [&](const LyricRuby &ruby) {
        return _getRubyNodeWidth(ruby, settings.letterSpacingEm, settings.rubyFontSize, metrics, s, spacing);
    };

    AssLineData data;
    // Only a pointer is kept, and rows also refer to nodes of this line, so the document must
    // outlive the returned data.
    data.astLine = &line;
    data.startTime = _getLineStartTime(line);
    // The start must be known first, because it is the fallback end: a line without any time gets
    // zero length.
    data.endTime = _getLineEndTime(line, data.startTime);
    const double width = _getLineWidth(line, settings.letterSpacingEm, settings.rubyFontSize, metrics, s, spacing);

    // The widest row, M; the margins do not enter it.
    const double maxWidth = 1800.0 * double(settings.resolutionHeight) / 1080.0;
    // The widest a part that cannot be broken without a kinsoku grapheme at
    // a row's head may be: a left or right row starts at the margin, so
    // wider than this its ink would leave the frame.
    const double frameWidth = std::max(maxWidth, double(getPlayResX(settings)) - settings.horizontalMargin);

    // Builds the sequence of times and atoms; with fragments, plain text
    // nodes become one atom per break fragment.
    const auto buildAtoms = [&](bool fragments, std::vector<Atom> &atoms, std::vector<TimedItem> &items) {
        for (const LyricNodePtr &nodePtr : line.nodes) {
            const LyricNode *node = nodePtr.get();
            if (const auto t = tagTime(node, &_parseTime)) {
                items.push_back({true, *t, 0});
            } else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node)) {
                // Only a tag in first position inside a ruby becomes a time item. Later tags
                // within it do not split the ruby, which stays one atom.
                if (!ruby->rubyNodes.empty()) {
                    if (const auto t = tagTime(ruby->rubyNodes.front().get(), &_parseTime))
                        items.push_back({true, *t, 0});
                }
                atoms.push_back(wholeNodeAtom(node, rubyWidth(*ruby)));
                items.push_back({false, 0, atoms.size() - 1});
            } else if (const auto *text = dynamic_cast<const LyricText *>(node)) {
                const bool marker = dynamic_cast<const SingerMarkerNode *>(node) != nullptr;
                if (!fragments || marker) {
                    atoms.push_back(wholeNodeAtom(node, metrics.layoutWidth(text->text, s, spacing)));
                    items.push_back({false, 0, atoms.size() - 1});
                    continue;
                }
                // Text that yields no fragments adds no atom here and is therefore absent from
                // wrapped rows.
                const QStringList pieces = _splitTextForLineWrap(text->text, metrics);
                for (qsizetype i = 0; i < pieces.size(); ++i) {
                    const QString &piece = pieces[i];
                    // Ending a row inside a text costs 20, after a space (plain or U+3000) 0, and
                    // at the end of the node 10. The last piece gets 10 even if it ends in a
                    // space, because that test comes first.
                    int cost = 20;
                    if (i + 1 == pieces.size())
                        cost = 10;
                    else if (piece.endsWith(u' ') || piece.endsWith(QChar(0x3000)))
                        cost = 0;
                    const double pieceWidth = metrics.layoutWidth(piece, s, spacing);
                    // A fragment wider than a row is broken between its graphemes;
                    // only its last part keeps the fragment's own cost.
                    const QStringList parts = pieceWidth > maxWidth
                        ? _breakFragmentBetweenGraphemes(piece, metrics, s, spacing, frameWidth)
                        : QStringList{piece};
                    for (qsizetype j = 0; j < parts.size(); ++j) {
                        Atom atom = wholeNodeAtom(
                            node, parts.size() == 1 ? pieceWidth : metrics.layoutWidth(parts[j], s, spacing));
                        atom.textChar = parts[j];
                        atom.hasTextChar = true;
                        // Cuts between graphemes cost as much as any other cut inside a text, so
                        // the search prefers a nearby space or node end.
                        atom.cost = j + 1 == parts.size() ? cost : 20;
                        atoms.push_back(std::move(atom));
                        items.push_back({false, 0, atoms.size() - 1});
                    }
                }
            }
        }
    };

    {
        // Whole nodes are timed whether or not the line wraps. Rubies and markers enter wrapped
        // rows as original nodes and rely on these entries; the wrapping pass below adds times for
        // the new text pieces only.
        std::vector<Atom> atoms;
        std::vector<TimedItem> items;
        buildAtoms(false, atoms, items);
        timeAtoms(atoms, items, data.startTime, data.endTime);
        for (const Atom &atom : atoms) {
            data.nodeStartTimes[atom.originalNode] = atom.activeTime;
            data.nodeEndTimes[atom.originalNode] = atom.nextTime;
        }
    }

    std::vector<std::vector<const LyricNode *>> rows;
    // A line exactly as wide as the limit stays in one row, which keeps all its nodes, time tags
    // included.
    if (!(width > maxWidth)) {
        std::vector<const LyricNode *> row;
        for (const LyricNodePtr &node : line.nodes)
            row.push_back(node.get());
        rows.push_back(std::move(row));
        data.rowWidths.push_back(width);
    } else {
        std::vector<Atom> atoms;
        std::vector<TimedItem> items;
        buildAtoms(true, atoms, items);
        timeAtoms(atoms, items, data.startTime, data.endTime);
        // With running totals, the width of any stretch of atoms is a single subtraction, which
        // the search below uses for each candidate break.
        double running = 0;
        for (Atom &atom : atoms) {
            running += atom.width;
            atom.accumulatedWidth = running;
        }

        size_t first = 0;
        // Each pass builds one row from `first` to `lastInRow`. Since lastInRow is never below
        // first, the loop always moves forward and ends.
        while (first < atoms.size()) {
            const double offset = atoms[first].accumulatedWidth - atoms[first].width;
            const double total = atoms.back().accumulatedWidth - offset;
            size_t lastInRow = atoms.size() - 1;
            if (!(total <= maxWidth)) {
                // The remaining width is divided evenly over the rows it still needs, so that the
                // last row is not left very short. With a limit of 1800 and 4000 remaining, n is 3
                // and the target about 1333. This is worked out again for each row from what is
                // left.
                double n = std::ceil(total / maxWidth);
                if (!(n > 1))
                    n = 2;
                const double target = total / n;
                std::optional<size_t> best;
                double bestScore = std::numeric_limits<double>::infinity();
                // The last atom is not a candidate, since a break after it would leave nothing for
                // the next row.
                for (size_t i = first; i + 1 < atoms.size(); ++i) {
                    const double before = atoms[i].accumulatedWidth - offset;
                    if (!(before > 0 && before <= maxWidth))
                        continue;
                    // Five units of distance from the target weigh as much as one point of cost.
                    // With a target of 1333, a cut inside a word at 1320 scores about 22.7, while
                    // a space at 1280 scores about 10.7 and wins.
                    const double score = atoms[i].cost + 0.2 * std::fabs(before - target);
                    debugLog(QStringLiteral("Atom text: "),
                             (atoms[i].hasTextChar ? atoms[i].textChar : atoms[i].originalNode->toString())
                                 + QStringLiteral(", cost: ") + QString::number(atoms[i].cost)
                                 + QStringLiteral(", widthBefore: ") + QString::number(before)
                                 + QStringLiteral(", score: ") + QString::number(score)
                                 + QStringLiteral(", targetW: ") + QString::number(target));
                    // The strict comparison lets the earliest of equally scored breaks win.
                    if (score < bestScore) {
                        bestScore = score;
                        best = i;
                    }
                }
                debugLog(QStringLiteral("Selected bestIndex: "),
                         QString::number(best ? qint64(*best) : qint64(-1)) + QStringLiteral(", bestScore: ")
                             + QString::number(bestScore));
                if (best) {
                    lastInRow = *best;
                } else {
                    // No break fits: as many atoms as stay within the width, at least one.
                    lastInRow = first;
                    // If the first atom alone is wider than the limit, such as a very wide ruby,
                    // it gets a row to itself and sticks out past the limit.
                    while (lastInRow + 1 < atoms.size()
                           && atoms[lastInRow + 1].accumulatedWidth - offset <= maxWidth)
                        ++lastInRow;
                }
            }

            std::vector<const LyricNode *> row;
            const Atom &head = atoms[first];
            // Wrapped rows are built from atoms, so the line's own time tags are not carried over.
            // The first row gets no tag here, nor does a row headed by a marker.
            if (!rows.empty() && (head.hasTextChar || dynamic_cast<const LyricRuby *>(head.originalNode))) {
                // A later row starts with its own time so that it is shown from its first syllable.
                auto tag = std::make_unique<LyricTimeTag>(std::nullopt, _formatTime(head.activeTime));
                row.push_back(tag.get());
                data.ownedNodes.push_back(std::move(tag));
            }
            for (size_t i = first; i <= lastInRow; ++i) {
                const Atom &atom = atoms[i];
                if (!atom.hasTextChar) {
                    row.push_back(atom.originalNode);
                    continue;
                }
                auto piece = std::make_unique<LyricText>(atom.textChar);
                // Times are stored under the new piece, because the row refers to it and
                // _splitTextNodesForAssGrid looks them up by that pointer.
                data.nodeStartTimes[piece.get()] = atom.activeTime;
                data.nodeEndTimes[piece.get()] = atom.nextTime;
                row.push_back(piece.get());
                data.ownedNodes.push_back(std::move(piece));
            }
            rows.push_back(std::move(row));
            // One width is added per row in the same order, so rowWidths and the final rows share
            // their indices.
            data.rowWidths.push_back(atoms[lastInRow].accumulatedWidth - offset);
            first = lastInRow + 1;
        }
    }

    // Has to come after all row nodes are timed: the split divides each node's stored span among
    // its runs.
    for (auto &row : rows)
        data.rows.push_back(_splitTextNodesForAssGrid(row, data, metrics, s, spacing));
    return data;
}

bool AssExporter::_pageFitsFrame(const std::vector<AssLineData> &lines, const AssExportSettings &settings,
                                 const LeadingSingerMap &leadingSingers, const AvatarMap &avatars,
                                 const AssTextMetrics &metrics, qint64 previousEnd,
                                 std::optional<qint64> latestHide)
{
    const PageGeometry geometry = _pageGeometry(lines, settings, leadingSingers, avatars, metrics);
    // Vertical positions grow downward, so the top row lies rowCount - 1 pitches above the lowest
    // one: a centre of 900, a pitch of 150 and four rows give 450, less the avatar room.
    const double top = geometry.lowestCentre - (geometry.rowCount - 1) * geometry.pitch - geometry.avatarRoom;
    // Needs at least one line, as front() on an empty vector is undefined.
    const qint64 firstStart = lines.front().startTime;
    // Whether a countdown is shown affects how high the page reaches, and it depends on the page
    // before. The caller must therefore pass the end and hide times of pages already closed.
    const bool countdown =
        _hasCountdown(firstStart, previousEnd, _pageShowTime(firstStart, previousEnd, latestHide), settings);
    // A page whose highest drawn point is exactly at 0 still fits.
    return !(_pageDrawnTop(lines, geometry, top, countdown, settings, metrics) < 0);
}

std::vector<AssBlock> AssExporter::_groupLinesIntoBlocks(const LyricDocument &document,
                                                         const AssExportSettings &settings,
                                                         const AssTextMetrics &metrics,
                                                         const LeadingSingerMap &leadingSingers,
                                                         const AvatarMap &avatars)
{
    std::vector<AssBlock> blocks;
    AssBlock page;
    const bool auto2 = settings.pagingMode == AssPagingMode::auto2Lines;
    // Both limits are in milliseconds, to match the whole-millisecond pause measured below.
    const qint64 pauseLimitMs = auto2 ? 4000 : qint64(settings.interludeThresholdSeconds) * 1000;
    const size_t pageSize = auto2 ? 2 : 4;
    // What the placement will know when it comes to the next page: the end
    // of the page before it and the latest time a row was held until.
    qint64 previousEnd = 0;
    std::optional<qint64> latestHide;
    // Safe to call on an empty page, which adds no block and leaves the two times alone, so the
    // callers below need not check first.
    const auto closePage = [&] {
        if (!page.lines.empty()) {
            // previousEnd is worked out afresh for each page, as the latest end among its lines,
            // whereas latestHide keeps growing over all pages.
            previousEnd = 0;
            for (const AssLineData &line : page.lines) {
                previousEnd = std::max(previousEnd, line.endTime);
                for (size_t row = 0; row < line.rows.size(); ++row) {
                    const qint64 hide = _rowHideTime(_rowSpan(line, row).second);
                    latestHide = std::max(latestHide.value_or(hide), hide);
                }
            }
            blocks.push_back(std::move(page));
        }
        page = AssBlock{};
    };
    for (const LyricLine &line : document.lines) {
        std::optional<AssLineData> data = _layoutLine(line, settings, metrics);
        if (!data) {
            // A blank line ends the page only outside the two-line mode; there it is ignored and
            // the lines around it may share a page.
            if (!auto2)
                closePage();
            continue;
        }
        // Tested before the line is added, against the last line on the page. In the two-line mode
        // a gap of exactly 4000 ms starts a new page, while 3999.5 ms is cut to 3999 and does not.
        if (!page.lines.empty() && wholeMillis(data->startTime - page.lines.back().endTime) >= pauseLimitMs)
            closePage();
        page.lines.push_back(std::move(*data));
        // A page whose rows would start above the frame ends before the line
        // that does not fit, which starts the next page.
        if (page.lines.size() > 1
            && !_pageFitsFrame(page.lines, settings, leadingSingers, avatars, metrics, previousEnd, latestHide)) {
            // The line is taken out before the page closes, so that its times do not enter
            // previousEnd and latestHide. A page with a single line is never tested, so a line too
            // tall for the frame still gets placed.
            AssLineData last = std::move(page.lines.back());
            page.lines.pop_back();
            closePage();
            page.lines.push_back(std::move(last));
        }
        // The page size counts lyric lines, not rows, so wrapped lines can give a page more rows
        // than this.
        if (page.lines.size() == pageSize)
            closePage();
    }
    // The last page is usually not full and would otherwise be lost.
    closePage();
    return blocks;
}
