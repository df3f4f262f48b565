// Singer prefixes: marker nodes that switch colours, and the avatar drawings
// of the singers they name.
#include "services/ass/ass_exporter.h"

#include "models/text_rules.h"
#include "services/ass/ass_text_metrics.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The names of a prefix such as "A / B": split at "/", trimmed, no empty
// names, no repeats, in prefix order.
QStringList singerNames(const QString &prefix)
{
    QStringList names;
    for (const QString &part : prefix.split(u'/')) {
        const QString name = TextRules::trimmed(part);
        if (!name.isEmpty() && !names.contains(name))
            names.push_back(name);
    }
    return names;
}

}  // namespace

// Copies the line with each prefix cut out of its text and a SingerMarkerNode put in its place.
// Both result indices start as the carried singer, so a line without prefixes keeps the singer
// from before. Nodes are cloned or newly made, and the input line is left unchanged.
AssExporter::ProcessedSingerLine AssExporter::_replaceSingerPrefixes(std::optional<int> carriedSingerIndex,
                                                                      bool showPrefixes,
                                                                      const std::vector<SingerPrefixMatch> &matches,
                                                                      const LyricLine &line)
{
    ProcessedSingerLine result;
    result.leadingSingerIndex = carriedSingerIndex;
    result.trailingSingerIndex = carriedSingerIndex;
    // Turns true at the first sung text or ruby. Time tags do not count, so a prefix behind a time
    // tag still leads the line.
    bool contentSeen = false;
    LyricNodeList nodes;
    for (const LyricNodePtr &node : line.nodes) {
        const auto *text = dynamic_cast<const LyricText *>(node.get());
        if (!text || matches.empty()) {
            if (dynamic_cast<const LyricRuby *>(node.get()))
                contentSeen = true;
            nodes.push_back(node->clone());
            continue;
        }
        const QString &value = text->text;
        qsizetype p = 0;
        while (p < value.size()) {
            qsizetype bestAt = -1;
            const SingerPrefixMatch *best = nullptr;
            for (const SingerPrefixMatch &match : matches) {
                const qsizetype at = value.indexOf(match.singer.prefix, p, Qt::CaseSensitive);
                // The earliest prefix wins. The strict comparison keeps the first of several at
                // one position, and _singerPrefixMatches puts longer ones first: with prefixes "A"
                // and "A/B", the text "A/Bla" matches "A/B".
                if (at >= 0 && (bestAt < 0 || at < bestAt)) {
                    bestAt = at;
                    best = &match;
                }
            }
            if (!best) {
                nodes.push_back(std::make_unique<LyricText>(value.mid(p)));
                contentSeen = true;
                break;
            }
            if (bestAt > p) {
                nodes.push_back(std::make_unique<LyricText>(value.mid(p, bestAt - p)));
                contentSeen = true;
            }
            // When several prefixes stand before any content, each overwrites the one before, so
            // the last of them leads the line.
            if (!contentSeen)
                result.leadingSingerIndex = best->singerIndex;
            // A hidden prefix leaves a marker with empty text, because the marker still has to
            // carry the singer index to the later steps.
            nodes.push_back(std::make_unique<SingerMarkerNode>(showPrefixes ? best->singer.prefix : QString(),
                                                                best->singerIndex, !contentSeen));
            result.trailingSingerIndex = best->singerIndex;
            p = bestAt + best->singer.prefix.size();
        }
    }
    result.line = LyricLine(std::move(nodes));
    return result;
}

// Returns the drawings in prefix order. They are pointers into `avatars`, so that map must outlive
// the result. A name without a drawing is skipped: "A / B" with only B loaded gives one entry.
std::vector<const AssAvatarDrawing *> AssExporter::_avatarsForSinger(const AssExportSettings &settings,
                                                                     std::optional<int> singerIndex,
                                                                     const AvatarMap &avatars)
{
    std::vector<const AssAvatarDrawing *> found;
    if (!singerIndex || *singerIndex < 0 || *singerIndex >= static_cast<int>(settings.singerColors.size()))
        return found;
    for (const QString &name : singerNames(settings.singerColors[static_cast<size_t>(*singerIndex)].prefix)) {
        const auto it = avatars.find(name);
        if (it != avatars.end())
            found.push_back(&it->second);
    }
    return found;
}

// Decodes just the pictures whose name occurs in some prefix. A file that cannot be read or
// decoded gets no entry, and _avatarsForSinger then passes over that name.
AssExporter::AvatarMap AssExporter::_loadSingerAvatarDrawings(const AssExportSettings &settings)
{
    AvatarMap drawings;
    if (settings.singerAvatarPaths.empty())
        return drawings;
    QStringList names;
    for (const SingerColorInfo &singer : settings.singerColors)
        for (const QString &name : singerNames(singer.prefix))
            if (!names.contains(name))
                names.push_back(name);
    // Without a set size an avatar is 0.6 of the font size, for example 45 for a font size of 75.
    const double size = settings.singerAvatarSize ? *settings.singerAvatarSize : settings.fontSize * 0.6;
    for (const auto &[name, path] : settings.singerAvatarPaths) {
        if (!names.contains(name))
            continue;
        std::optional<AssAvatarDrawing> drawing = _decodeAvatarDrawing(path, size);
        if (drawing)
            drawings.insert_or_assign(name, std::move(*drawing));
    }
    return drawings;
}

std::optional<AssAvatarDrawing> AssExporter::_decodeAvatarDrawing(const QString &path, double avatarSize)
{
    // A missing path or a directory ends here with no drawing, as does a file that fails to open
    // below.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return AssAvatarDrawings::decodeBytes(file.readAll(), avatarSize);
}

std::vector<AssExporter::SingerPrefixMatch> AssExporter::_singerPrefixMatches(const AssExportSettings &settings)
{
    std::vector<SingerPrefixMatch> matches;
    for (size_t i = 0; i < settings.singerColors.size(); ++i)
        if (!settings.singerColors[i].prefix.isEmpty())
            matches.push_back(SingerPrefixMatch{static_cast<int>(i), settings.singerColors[i]});
    // Longest first, so that a prefix which begins another cannot win over it. The stable sort
    // keeps equal lengths in settings order.
    std::stable_sort(matches.begin(), matches.end(), [](const SingerPrefixMatch &a, const SingerPrefixMatch &b) {
        return a.singer.prefix.size() > b.singer.prefix.size();
    });
    return matches;
}

quint32 AssExporter::_quantizedAvatarColorKey(int red, int green, int blue, int alpha)
{
    return AssAvatarDrawings::quantizedColorKey(red, green, blue, alpha);
}

// Writes one event per layer, all layers of an avatar at the same top left corner, so they stack
// into one picture. Note the parameter order: `hide` comes before `show`.
void AssExporter::_writeSingerAvatars(const std::vector<const AssAvatarDrawing *> &drawings, qint64 hide, qint64 show,
                                      QString &buffer, double gap, double x, double y)
{
    const QString times = _formatTime(show) + u',' + _formatTime(hide);
    for (const AssAvatarDrawing *drawing : drawings) {
        const QString scale = _formatThreeDecimals(drawing->drawingScale * 100);
        for (const AssAvatarLayer &layer : drawing->layers) {
            // ASS alpha runs opposite to opacity: opacity 255 gives 00, opacity 200 gives 55,
            // written as 37 in hex.
            const int alpha = std::clamp(255 - layer.opacity, 0, 255);
            buffer += QStringLiteral("Dialogue: 2,") + times + QStringLiteral(",SingerAvatar,,0,0,0,,{\\an7\\pos(")
                + _formatOneDecimal(x) + u',' + _formatOneDecimal(y) + QStringLiteral(")\\p1\\fscx") + scale
                + QStringLiteral("\\fscy") + scale + QStringLiteral("\\bord0\\shad0\\blur0\\1c") + _colorToAss(layer.color)
                + QStringLiteral("\\1a&H") + QStringLiteral("%1").arg(alpha, 2, 16, QLatin1Char('0')).toUpper()
                + QStringLiteral("&}") + layer.drawing + u'\n';
        }
        // Moves on only after all layers of one avatar. At x 100 with width 40 and gap 5, the next
        // avatar starts at 145.
        x += drawing->width + gap;
    }
}

std::vector<AssExporter::InlineSingerMarkerPlacement> AssExporter::_inlineSingerMarkerPlacements(
    const AssLineData &line, const AssExportSettings &settings, const std::vector<double> &rowLefts,
    const AssTextMetrics &metrics, double fontSize, double spacing)
{
    std::vector<InlineSingerMarkerPlacement> placements;
    for (size_t i = 0; i < line.rows.size(); ++i) {
        double x = i < rowLefts.size() ? rowLefts[i] : 0.0;
        for (const LyricNode *node : line.rows[i]) {
            // Records x before the marker's own width is added, so the placement is where the
            // prefix begins. Leading markers are left out here.
            if (const auto *marker = dynamic_cast<const SingerMarkerNode *>(node); marker && !marker->isLeading)
                placements.push_back(InlineSingerMarkerPlacement{marker->singerIndex, x});
            // A marker is a LyricText too, so a shown prefix pushes the following nodes to the
            // right, while a hidden one has empty text to measure.
            if (const auto *text = dynamic_cast<const LyricText *>(node))
                x += metrics.layoutWidth(text->text, fontSize, spacing);
            else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node))
                x += _getRubyNodeWidth(*ruby, settings.letterSpacingEm, settings.rubyFontSize, metrics, fontSize,
                                       spacing);
        }
    }
    return placements;
}
