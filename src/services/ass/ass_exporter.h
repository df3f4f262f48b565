#pragma once

#include "services/ass/ass_export_settings.h"
#include "services/ass/ass_avatar_drawing.h"
#include "services/ass/ass_line_layout.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QCoroTask>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "models/lyric_document.h"

class AssTextMetrics;
struct AssTextPlacement;
class OpenTypeFontFace;

// Sizes derived from the scaled settings that every part of the layout uses.
struct AssResolvedSizes {
    double baseFontSize = 0;          // S
    double baseLetterSpacing = 0;     // S x letterSpacingEm, or 0
    double rubyFontSize = 0;          // R
    double rubyLetterSpacing = 0;     // R x letterSpacingEm, or 0
    int baseOutlineWidth = 0;         // O
    int rubyOutlineWidth = 0;         // RO
    double baseLayoutEdgeWidth = 0;   // drawn extent of glyph edges at S
    double rubyLayoutEdgeWidth = 0;   // the same at R
    double avatarSize = 0;
};

// Turns a lyric document and export settings into the text of one ASS
// subtitle file. Stateless; the file is not written here.
class AssExporter {
public:
    AssExporter() = delete;

    // Loads the chosen face (the font service's failure passes through
    // unchanged) and yields the whole ASS text with "\n" line ends.
    // A resolutionHeight of 0 or below fails with ArgumentError.
    // Arguments are taken by value: the caller's objects are never read
    // after the call returns.
    static QCoro::Task<QString> generateAss(LyricDocument document, AssExportSettings settings);
    // The two-line ruby sample shown by the typography settings.
    static QCoro::Task<QString> generateTypographyPreviewAss(AssExportSettings settings);
    // generateAss without waiting: reads the font file and the avatar images
    // in place. The coroutine above is a thin wrapper around it.
    static QString generateAssNow(const LyricDocument &document, const AssExportSettings &settings);
    static QString generateTypographyPreviewAssNow(const AssExportSettings &settings);

    static int getPlayResX(const AssExportSettings &settings);
    static int getPlayResY(const AssExportSettings &settings);

private:
    friend struct AssExporterAccess;
    friend struct AssExporterLayoutAccess;
    friend class AssTextMetrics;

    using RowHold = ass_internal::RowHold;
    using RowHoldMap = ass_internal::RowHoldMap;
    using PageGeometry = ass_internal::PageGeometry;
    using LeadingSingerMap = ass_internal::LeadingSingerMap;
    using AvatarMap = ass_internal::AvatarMap;
    using GradientBand = ass_internal::GradientBand;
    using WipeSegment = ass_internal::WipeSegment;
    using RubySegment = ass_internal::RubySegment;
    using SingerPrefixMatch = ass_internal::SingerPrefixMatch;
    using ProcessedSingerLine = ass_internal::ProcessedSingerLine;
    using InlineSingerMarkerPlacement = ass_internal::InlineSingerMarkerPlacement;


    // The generator proper: synchronous; reads only the avatar images.
    static QString _generateAssText(const LyricDocument &document, const AssExportSettings &settings,
                                    const OpenTypeFontFace &face);

    static void _requireValidResolution(const AssExportSettings &settings);
    static AssExportSettings _scaleSettings(const AssExportSettings &settings, const QString &assFontName);
    static AssResolvedSizes _resolveSizes(const AssExportSettings &scaled);

    static void _writeHeader(QString &buffer, const AssExportSettings &scaled, const AssResolvedSizes &sizes,
                             int unitsPerEm, int ascent, int descent, bool withAvatarStyle);
    static QString _styleLine(const QString &name, const QString &font, const QString &size,
                              const AssColorValue &primary, const AssColorValue &outline, bool bold,
                              const QString &spacing, int width);
    static QString _styleFontSize(double size, int unitsPerEm, int ascent, int descent);
    // lastEnd: end of the page before; pauseMs: the pause before the next page.
    static void _writeInterludeNotice(QString &buffer, const AssExportSettings &scaled, qint64 lastEnd, qint64 pauseMs);

    static LyricDocument _typographySampleDocument(const std::optional<QString> &singerPrefix);
    static AssExportSettings _typographySampleSettings(const AssExportSettings &settings, bool &hasSampleSinger,
                                                       QString &samplePrefix);

    // Every event of one page: the one place where a page's events are written.
    static void _writeBlock(QString &buffer, const AssBlock &page, const AssExportSettings &settings,
                            RowHoldMap &rowHoldMap, qint64 lastEnd, const LeadingSingerMap &leadingSingers,
                            const AvatarMap &avatars, const AssTextMetrics &metrics);

    // Page geometry, shared by the placement and by the paging that keeps
    // pages within the frame.
    static PageGeometry _pageGeometry(const std::vector<AssLineData> &lines, const AssExportSettings &settings,
                                      const LeadingSingerMap &leadingSingers, const AvatarMap &avatars,
                                      const AssTextMetrics &metrics);
    // The smallest y that the page's text, rubies and count-down draw at when
    // its top row is centred at topRowCentre.
    static double _pageDrawnTop(const std::vector<AssLineData> &lines, const PageGeometry &geometry,
                                double topRowCentre, bool countdown, const AssExportSettings &settings,
                                const AssTextMetrics &metrics);
    // When a row starts and ends being sung.
    static std::pair<qint64, qint64> _rowSpan(const AssLineData &line, size_t rowIndex);
    static qint64 _rowHideTime(qint64 rowEnd);
    // The page's show time: its lead-in, raised to the page before's end and
    // to the latest row hold.
    static qint64 _pageShowTime(qint64 firstStart, qint64 previousEnd, std::optional<qint64> latestHold);
    static bool _hasCountdown(qint64 firstStart, qint64 previousEnd, qint64 pageShow,
                              const AssExportSettings &settings);

    // Measuring.
    static bool _isWideGrapheme(const QString &grapheme);
    static double _trailingSpacing(const QString &text, double spacing);
    static double _getTextContentWidth(const QString &text, const AssTextMetrics &metrics, double size,
                                       double spacing);
    static double _getRubyNodeWidth(const LyricRuby &ruby, std::optional<double> letterSpacingEm,
                                    std::optional<int> rubyFontSize, const AssTextMetrics &metrics, double fontSize,
                                    double baseSpacing);

    // Line timing, wrapping and paging. The blocks refer to the document's
    // lines, so the document must outlive them.
    static std::vector<AssBlock> _groupLinesIntoBlocks(const LyricDocument &document,
                                                       const AssExportSettings &settings,
                                                       const AssTextMetrics &metrics,
                                                       const LeadingSingerMap &leadingSingers,
                                                       const AvatarMap &avatars);
    // Whether a page's text, rubies and count-down start within the frame,
    // given the end of the page before and the latest row hold.
    static bool _pageFitsFrame(const std::vector<AssLineData> &lines, const AssExportSettings &settings,
                               const LeadingSingerMap &leadingSingers, const AvatarMap &avatars,
                               const AssTextMetrics &metrics, qint64 previousEnd, std::optional<qint64> latestHide);
    static std::optional<AssLineData> _layoutLine(const LyricLine &line, const AssExportSettings &settings,
                                                  const AssTextMetrics &metrics);
    static qint64 _getLineStartTime(const LyricLine &line);
    static qint64 _getLineEndTime(const LyricLine &line, qint64 defaultTime);
    static double _getLineWidth(const LyricLine &line, std::optional<double> letterSpacingEm,
                                std::optional<int> rubyFontSize, const AssTextMetrics &metrics, double size,
                                double spacing);
    static QStringList _splitAssTextRuns(const QString &text);
    static QStringList _splitTextForLineWrap(const QString &text, const AssTextMetrics &metrics);
    static bool _isKinsoku(const QString &grapheme);
    // The parts of a fragment too wide for one row: single graphemes, with the
    // graphemes that may not begin a row kept on the part before them as long
    // as the part stays within frameWidth.
    static QStringList _breakFragmentBetweenGraphemes(const QString &fragment, const AssTextMetrics &metrics,
                                                      double size, double spacing, double frameWidth);
    static std::vector<const LyricNode *> _splitTextNodesForAssGrid(const std::vector<const LyricNode *> &rowNodes,
                                                                    AssLineData &line,
                                                                    const AssTextMetrics &metrics, double size,
                                                                    double spacing);

    // Formatters shared by every writer of the exporter.
    // H:MM:SS.CC from microseconds.
    static QString _formatTime(qint64 microseconds);
    // The same appended in place: the event writers format two times an event.
    static void _appendTime(QString &out, qint64 microseconds);
    // "&H00" BBGGRR "&"; alpha is not written.
    static QString _colorToAss(const QColor &color);
    // The same from channels held as reals (0..255), rounded and clamped.
    static QString _colorToAss(double red, double green, double blue);
    // Integers as integers, else up to four decimals.
    static QString _formatAssNumber(double value);
    // Integers as integers, else up to two decimals.
    static QString _formatNumber(double value);
    // Shortest decimal form that reads back as the same number, ".0" on whole numbers.
    static QString _formatShortestReal(double value);
    // A tag's time text in microseconds; anything unreadable is zero.
    static qint64 _parseTime(const QString &text);
    // Karaoke effect events (glow layers, clip wipes, segmented sweeps),
    // vertical gradients drawn as bands.
    friend struct AssExporterEventsAccess;


    static std::vector<GradientBand> _gradientBands(bool isGradient, double outerBottom, double outerTop,
                                                    double innerBottom, double innerTop);
    static QColor _colorAt(const AssColorValue &value, double position);
    static void _writeGlowLayers(const QString &tag, int passCount, const AssColorValue &color, qint64 hide,
                                 qint64 show, bool sung, double outlineWidth, double glowWidth, double size, double x,
                                 double y, double bandCenterY, const QString &text, QString &buffer,
                                 const QString &style, qint64 endMs, qint64 startMs);
    static void _writeSyllableClip(const QString &tag, qint64 hide, qint64 show, int layer,
                                   const AssColorValue &outlineColor, const QString &text, double size, double edge,
                                   double x, double y, double wipeWidth, double wipeLeft, QString &buffer,
                                   const QString &style, qint64 endMs, qint64 startMs, const AssColorValue &fillColor,
                                   double bandCenterY, bool reverseClip = false, double clipHeightFactor = 1.5);
    static void _writeGradientSweepDialogue(const QString &tag, qint64 hide, qint64 show,
                                            const AssColorValue &outlineColor, const QString &text, bool reversed,
                                            double size, double clipLeft, double clipRight, double wipeLeft, double x,
                                            double y, QString &buffer, const std::vector<WipeSegment> &segments,
                                            const QString &style, qint64 endMs, const AssColorValue &fillColor,
                                            double bandCenterY);
    static QString _buildSegmentedSweepTags(bool reversed, const std::vector<WipeSegment> &segments, qint64 endMs,
                                            double bandBottom, double clipLeft, double clipRight, double wipeLeft,
                                            double bandTop);
    // "Dialogue: " layer "," show "," hide "," style ",,0,0,0,,{" tag "\pos(" x "," y ")".
    static QString _eventHead(int layer, qint64 show, qint64 hide, const QString &style, const QString &tag, double x,
                              double y);
    // Fixed decimals, halves away from zero (positions, clips, borders; avatar scales).
    static QString _formatOneDecimal(double value);
    static QString _formatThreeDecimals(double value);
    // The colour tag of a colour value at a band position.
    static QString _colorAtToAss(const AssColorValue &value, double position);

    // Placement and line events of a page, singer markers and avatars.


    // Placement and line events.
    static void _writeLine(QString &buffer, const AssLineData &line, const std::vector<double> &rowLefts,
                           const std::vector<double> &rowCentres, const std::vector<qint64> &showTimes,
                           const std::vector<qint64> &hideTimes, double fontSize, const AssExportSettings &settings,
                           std::optional<int> leadingSingerIndex, const AssTextMetrics &metrics);
    static std::optional<AssTextPlacement> _firstVisibleAssPlacement(std::optional<double> letterSpacingEm,
                                                                     const std::vector<const LyricNode *> &rowNodes,
                                                                     std::optional<int> rubyFontSize,
                                                                     const AssTextMetrics &metrics, double fontSize,
                                                                     double spacing);
    static void _writeCountdown(QString &buffer, const AssLineData &firstLine, int lineCount, double slack,
                                double topRowCentre, qint64 pageShow, const AssExportSettings &settings,
                                std::optional<int> leadingSingerIndex, const AssTextMetrics &metrics);
    static std::vector<RubySegment> _rubySegments(const LyricRuby &ruby, qint64 start, qint64 end);
    static std::vector<double> _rubySegmentWeights(const std::vector<RubySegment> &segments, const QString &baseText,
                                                   const AssTextMetrics &metrics, double fontSize, double spacing,
                                                   double rubyFontSize, double rubySpacing);

    // Singers and avatars.
    static ProcessedSingerLine _replaceSingerPrefixes(std::optional<int> carriedSingerIndex, bool showPrefixes,
                                                      const std::vector<SingerPrefixMatch> &matches,
                                                      const LyricLine &line);
    // Avatars named by the singers' prefixes, decoded one after another; an
    // image that cannot be read is left out.
    static AvatarMap _loadSingerAvatarDrawings(const AssExportSettings &settings);
    static std::optional<AssAvatarDrawing> _decodeAvatarDrawing(const QString &path, double avatarSize);
    // The singers with a prefix, longest prefix first (list order on equal lengths).
    static std::vector<SingerPrefixMatch> _singerPrefixMatches(const AssExportSettings &settings);
    static quint32 _quantizedAvatarColorKey(int red, int green, int blue, int alpha);
    static std::vector<const AssAvatarDrawing *> _avatarsForSinger(const AssExportSettings &settings,
                                                                   std::optional<int> singerIndex,
                                                                   const AvatarMap &avatars);
    static std::vector<InlineSingerMarkerPlacement> _inlineSingerMarkerPlacements(const AssLineData &line,
                                                                                  const AssExportSettings &settings,
                                                                                  const std::vector<double> &rowLefts,
                                                                                  const AssTextMetrics &metrics,
                                                                                  double fontSize, double spacing);
    static void _writeSingerAvatars(const std::vector<const AssAvatarDrawing *> &drawings, qint64 hide, qint64 show,
                                    QString &buffer, double gap, double x, double y);
};
