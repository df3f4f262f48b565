/*
 * Forwards calls from tests to the underscore-named static steps of the exporter and to the text
 * metrics, without logic of its own beyond supplying buffers and a few derived arguments. The
 * first struct covers number, time and colour formatting, scaling and header output; the second
 * covers measuring, line breaking and whole documents; the third covers glyph metrics. The steps
 * that take scaled settings expect the result of scaleSettings, so a test calls that first.
 */
#pragma once

#include "services/ass/ass_exporter.h"

// Lets the exporter's tests reach its private steps.
struct AssExporterAccess {
    static QString formatTime(qint64 t) { return AssExporter::_formatTime(t); }
    static QString colorToAss(const QColor &c) { return AssExporter::_colorToAss(c); }
    static QString colorToAss(double r, double g, double b) { return AssExporter::_colorToAss(r, g, b); }
    static QString formatAssNumber(double v) { return AssExporter::_formatAssNumber(v); }
    static QString formatNumber(double v) { return AssExporter::_formatNumber(v); }
    static QString formatShortestReal(double v) { return AssExporter::_formatShortestReal(v); }
    static qint64 parseTime(const QString &text) { return AssExporter::_parseTime(text); }
    static AssExportSettings scaleSettings(const AssExportSettings &s, const QString &font)
    {
        return AssExporter::_scaleSettings(s, font);
    }
    static AssResolvedSizes resolveSizes(const AssExportSettings &scaled) { return AssExporter::_resolveSizes(scaled); }
    // Sizes are resolved here from the same scaled settings that are passed on, so the header
    // cannot be given sizes that disagree with them. The exporter writes into a buffer that starts
    // empty, and the caller gets just the header text.
    static QString header(const AssExportSettings &scaled, int unitsPerEm, int ascent, int descent, bool avatars)
    {
        QString buffer;
        AssExporter::_writeHeader(buffer, scaled, AssExporter::_resolveSizes(scaled), unitsPerEm, ascent, descent,
                                  avatars);
        return buffer;
    }
    // Uses a fresh buffer as well, so the result holds only what this one call wrote.
    static QString interludeNotice(const AssExportSettings &scaled, qint64 lastEnd, qint64 pauseMs)
    {
        QString buffer;
        AssExporter::_writeInterludeNotice(buffer, scaled, lastEnd, pauseMs);
        return buffer;
    }
};

#include "services/ass/ass_text_metrics.h"

struct AssExporterLayoutAccess {
    static bool isWideGrapheme(const QString &g) { return AssExporter::_isWideGrapheme(g); }
    static double trailingSpacing(const QString &t, double p) { return AssExporter::_trailingSpacing(t, p); }
    static double textContentWidth(const QString &t, const AssTextMetrics &m, double s, double p)
    {
        return AssExporter::_getTextContentWidth(t, m, s, p);
    }
    static double rubyNodeWidth(const LyricRuby &r, std::optional<double> em, std::optional<int> rubySize,
                                const AssTextMetrics &m, double s, double p)
    {
        return AssExporter::_getRubyNodeWidth(r, em, rubySize, m, s, p);
    }
    // The last two arguments are always passed empty, so grouping that depends on them cannot be
    // tested through this function.
    static std::vector<AssBlock> groupLinesIntoBlocks(const LyricDocument &d, const AssExportSettings &s,
                                                      const AssTextMetrics &m)
    {
        return AssExporter::_groupLinesIntoBlocks(d, s, m, {}, {});
    }
    // Measures at the font size in the settings and turns letter spacing from em into the same
    // unit: size 80 with 0.1 em gives 8. With no spacing set, 0 is passed.
    static double lineWidth(const LyricLine &l, const AssExportSettings &s, const AssTextMetrics &m)
    {
        const double size = s.fontSize;
        return AssExporter::_getLineWidth(l, s.letterSpacingEm, s.rubyFontSize, m, size,
                                          s.letterSpacingEm ? size * *s.letterSpacingEm : 0.0);
    }
    static qint64 lineStartTime(const LyricLine &l) { return AssExporter::_getLineStartTime(l); }
    static qint64 lineEndTime(const LyricLine &l, qint64 d) { return AssExporter::_getLineEndTime(l, d); }
    static QStringList splitAssTextRuns(const QString &t) { return AssExporter::_splitAssTextRuns(t); }
    static QStringList splitTextForLineWrap(const QString &t, const AssTextMetrics &m)
    {
        return AssExporter::_splitTextForLineWrap(t, m);
    }
    static bool isKinsoku(const QString &g) { return AssExporter::_isKinsoku(g); }
    static QString generateAssText(const LyricDocument &d, const AssExportSettings &s, const OpenTypeFontFace &f)
    {
        return AssExporter::_generateAssText(d, s, f);
    }
    // Besides the returned settings, has and prefix are passed by non-const reference, so the
    // caller must supply both variables and can read them afterwards.
    static AssExportSettings typographySampleSettings(const AssExportSettings &s, bool &has, QString &prefix)
    {
        return AssExporter::_typographySampleSettings(s, has, prefix);
    }
    static LyricDocument typographySampleDocument(const std::optional<QString> &prefix)
    {
        return AssExporter::_typographySampleDocument(prefix);
    }
};

// Each function takes the font size per call, so one metrics object can be checked at several
// sizes.
struct AssTextMetricsAccess {
    static double layoutEdgeWidth(const AssTextMetrics &m, double size) { return m._layoutEdgeWidth(size); }
    static double outlineWidthAt(const AssTextMetrics &m, double size) { return m._outlineWidthAt(size); }
    static N3GlyphLayout glyphLayout(const AssTextMetrics &m, const QString &g, double size)
    {
        return m._glyphLayout(g, size);
    }
};
