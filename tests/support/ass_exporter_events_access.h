/*
 * Opens the private static functions of AssExporter to tests through thin static wrappers that add
 * almost no logic. A test usually scales the settings for a face first, builds the text metrics
 * from those scaled settings, and then passes both to the writers, which append to the caller's
 * buffer. The struct keeps no state: maps, holds and buffers belong to the test and travel through
 * the arguments. Argument orders follow the exporter's own, which are sometimes unusual, so check
 * them at each call.
 */
#pragma once

#include "services/ass/ass_exporter.h"
#include "services/ass/ass_text_metrics.h"
#include "services/fonts/open_type_font.h"

#include <memory>

// Lets the tests of the karaoke events reach the exporter's private writers.
struct AssExporterEventsAccess {
    using GradientBand = AssExporter::GradientBand;
    using WipeSegment = AssExporter::WipeSegment;
    using RowHoldMap = AssExporter::RowHoldMap;
    using LeadingSingerMap = AssExporter::LeadingSingerMap;
    using AvatarMap = AssExporter::AvatarMap;
    using SingerPrefixMatch = AssExporter::SingerPrefixMatch;
    using ProcessedSingerLine = AssExporter::ProcessedSingerLine;

    // The settings as a generation scales them for the face.
    static AssExportSettings scaleSettings(const AssExportSettings &settings, const OpenTypeFontFace &face)
    {
        // The scaling depends on the face through its ASS font name alone; the glyph data plays no
        // part in this call.
        return AssExporter::_scaleSettings(settings, face.info.assFontName());
    }
    static std::unique_ptr<AssTextMetrics> metricsFor(const AssExportSettings &scaled, const OpenTypeFontFace &face)
    {
        // Expects settings that already went through scaleSettings, since the sizes are resolved
        // from the values as given.
        const AssResolvedSizes sizes = AssExporter::_resolveSizes(scaled);
        // The first three sizes are for the base text and the last three for the ruby, each as
        // font size, outline width, layout edge width.
        return std::make_unique<AssTextMetrics>(face, sizes.baseFontSize, sizes.baseOutlineWidth,
                                                sizes.baseLayoutEdgeWidth, sizes.rubyFontSize, sizes.rubyOutlineWidth,
                                                sizes.rubyLayoutEdgeWidth);
    }
    // The buffer and the holds are taken by non-const reference: pass the same pair for successive
    // pages of one export so that what one page records reaches the next.
    static void writeBlock(QString &buffer, const AssBlock &page, const AssExportSettings &scaled, RowHoldMap &holds,
                           qint64 lastEnd, const LeadingSingerMap &leading, const AvatarMap &avatars,
                           const AssTextMetrics &metrics)
    {
        AssExporter::_writeBlock(buffer, page, scaled, holds, lastEnd, leading, avatars, metrics);
    }
    static std::optional<AssTextPlacement> firstVisiblePlacement(const AssExportSettings &scaled,
                                                                 const std::vector<const LyricNode *> &row,
                                                                 const AssTextMetrics &metrics)
    {
        // Letter spacing is given in em, so it grows with the font: 0.05 em at a font size of 80
        // gives 4. The optional itself is passed on as well, which keeps "not set" distinct from a
        // spacing of 0.
        const double spacing = scaled.letterSpacingEm ? scaled.fontSize * *scaled.letterSpacingEm : 0.0;
        return AssExporter::_firstVisibleAssPlacement(scaled.letterSpacingEm, row, scaled.rubyFontSize, metrics,
                                                      scaled.fontSize, spacing);
    }
    static std::vector<SingerPrefixMatch> prefixMatches(const AssExportSettings &settings)
    {
        return AssExporter::_singerPrefixMatches(settings);
    }
    static ProcessedSingerLine replaceSingerPrefixes(std::optional<int> carried, bool show,
                                                     const std::vector<SingerPrefixMatch> &matches, const LyricLine &line)
    {
        return AssExporter::_replaceSingerPrefixes(carried, show, matches, line);
    }
    // The result holds raw pointers that own nothing, so keep the avatar map alive and unchanged
    // while they are in use.
    static std::vector<const AssAvatarDrawing *> avatarsForSinger(const AssExportSettings &settings,
                                                                  std::optional<int> index, const AvatarMap &avatars)
    {
        return AssExporter::_avatarsForSinger(settings, index, avatars);
    }
    static AvatarMap loadSingerAvatarDrawings(const AssExportSettings &settings)
    {
        return AssExporter::_loadSingerAvatarDrawings(settings);
    }
    // The hide time comes before the show time here. Both are qint64, so swapped arguments still
    // compile.
    static void writeSingerAvatars(const std::vector<const AssAvatarDrawing *> &drawings, qint64 hide, qint64 show,
                                   QString &buffer, double gap, double x, double y)
    {
        AssExporter::_writeSingerAvatars(drawings, hide, show, buffer, gap, x, y);
    }

    // Bottom edges come before top edges, the outer pair before the inner pair; four doubles in a
    // row give no compile error when mixed up.
    static std::vector<GradientBand> gradientBands(bool isGradient, double outerBottom, double outerTop,
                                                   double innerBottom, double innerTop)
    {
        return AssExporter::_gradientBands(isGradient, outerBottom, outerTop, innerBottom, innerTop);
    }
    static QColor colorAt(const AssColorValue &value, double position) { return AssExporter::_colorAt(value, position); }
    static QString colorAtToAss(const AssColorValue &value, double position)
    {
        return AssExporter::_colorAtToAss(value, position);
    }
    // Forwards whatever it is given, so the signature to follow is the exporter's. A braced list
    // cannot be deduced through the pack; name its type at the call.
    template <typename... Args>
    static void writeGlowLayers(Args &&...args)
    {
        AssExporter::_writeGlowLayers(std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void writeSyllableClip(Args &&...args)
    {
        AssExporter::_writeSyllableClip(std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void writeGradientSweepDialogue(Args &&...args)
    {
        AssExporter::_writeGradientSweepDialogue(std::forward<Args>(args)...);
    }
    // The band's bottom and top are not neighbours in this list: the clip and wipe positions stand
    // between them.
    static QString buildSegmentedSweepTags(bool reversed, const std::vector<WipeSegment> &segments, qint64 endMs,
                                           double bandBottom, double clipLeft, double clipRight, double wipeLeft,
                                           double bandTop)
    {
        return AssExporter::_buildSegmentedSweepTags(reversed, segments, endMs, bandBottom, clipLeft, clipRight,
                                                     wipeLeft, bandTop);
    }
};
