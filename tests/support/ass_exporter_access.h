#pragma once

#include "services/ass_exporter.h"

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
    static QString header(const AssExportSettings &scaled, int unitsPerEm, int ascent, int descent, bool avatars)
    {
        QString buffer;
        AssExporter::_writeHeader(buffer, scaled, AssExporter::_resolveSizes(scaled), unitsPerEm, ascent, descent,
                                  avatars);
        return buffer;
    }
    static QString interludeNotice(const AssExportSettings &scaled, qint64 lastEnd, qint64 pauseMs)
    {
        QString buffer;
        AssExporter::_writeInterludeNotice(buffer, scaled, lastEnd, pauseMs);
        return buffer;
    }
};
