#pragma once

#include "services/ass_exporter.h"

// Lets the tests of the karaoke events reach the exporter's private writers.
struct AssExporterEventsAccess {
    using GradientBand = AssExporter::GradientBand;
    using WipeSegment = AssExporter::WipeSegment;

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
    static QString buildSegmentedSweepTags(bool reversed, const std::vector<WipeSegment> &segments, qint64 endMs,
                                           double bandBottom, double clipLeft, double clipRight, double wipeLeft,
                                           double bandTop)
    {
        return AssExporter::_buildSegmentedSweepTags(reversed, segments, endMs, bandBottom, clipLeft, clipRight,
                                                     wipeLeft, bandTop);
    }
};
