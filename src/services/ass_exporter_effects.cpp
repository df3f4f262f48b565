// Karaoke effect events: glow layers underneath, clip wipes and segmented
// sweeps on top; vertical gradients are drawn as horizontal bands.
#include "services/ass_exporter.h"

#include <algorithm>
#include <cmath>

namespace {

// A fixed count of decimals, halves away from zero: round first, then print
// from integers so that no binary fraction leaks into the text.
QString fixedDecimals(double value, int decimals)
{
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const qint64 scaled = std::llround(value * static_cast<double>(scale));
    // The sign comes from the rounded integer: -0.5 keeps its minus although its whole part is 0,
    // while -0.04 at one decimal rounds to 0 and prints as "0.0", not "-0.0".
    const bool negative = scaled < 0;
    const qint64 magnitude = negative ? -scaled : scaled;
    QString text = QString::number(magnitude / scale);
    // The remainder is padded with zeros to the full count of decimals, so 1005 at scale 1000
    // prints as "1.005" and not "1.5".
    if (decimals > 0)
        text += u'.' + QStringLiteral("%1").arg(magnitude % scale, decimals, 10, QLatin1Char('0'));
    return negative ? u'-' + text : text;
}

// Equal x1 and x2 make an empty rectangle, which the wipes use as their state before anything is
// sung.
QString clipTag(double x1, double top, double x2, double bottom)
{
    return QStringLiteral("\\clip(") + fixedDecimals(x1, 1) + u',' + fixedDecimals(top, 1) + u',' + fixedDecimals(x2, 1)
        + u',' + fixedDecimals(bottom, 1) + u')';
}

}  // namespace

QString AssExporter::_formatOneDecimal(double value)
{
    return fixedDecimals(value, 1);
}

QString AssExporter::_formatThreeDecimals(double value)
{
    return fixedDecimals(value, 3);
}

QString AssExporter::_colorAtToAss(const AssColorValue &value, double position)
{
    const QColor c = _colorAt(value, position);
    // The float channels carry the sixteen-bit fraction through to the formatter; the integer
    // getters would already have cut it to eight bits.
    return _colorToAss(c.redF() * 255.0, c.greenF() * 255.0, c.blueF() * 255.0);
}

// The inner range carries the gradient and is cut into 16 equal bands; the outer range only
// stretches the first and last band so that outlines and glow beyond the text are still covered.
// Note that each bottom is passed before its top.
std::vector<AssExporter::GradientBand> AssExporter::_gradientBands(bool isGradient, double outerBottom, double outerTop,
                                                                    double innerBottom, double innerTop)
{
    std::vector<GradientBand> bands;
    if (isGradient && innerBottom > innerTop) {
        bands.reserve(16);
        for (int i = 0; i < 16; ++i) {
            GradientBand band;
            // An inner range of 100 to 180 gives bands 5 high, so band 1 spans 105 to 110.
            // Neighbours compute their shared edge with the same expression and therefore leave no
            // gap.
            band.top = i == 0 ? outerTop : innerTop + i * (innerBottom - innerTop) / 16;
            band.bottom = i == 15 ? outerBottom : innerTop + (i + 1) * (innerBottom - innerTop) / 16;
            // Dividing by 15 rather than 16 makes the first band exactly the top colour and the
            // last exactly the bottom colour.
            band.position = i / 15.0;
            bands.push_back(band);
        }
    } else {
        // One band is enough for plain colours. A gradient over an empty inner range also lands
        // here and takes its midpoint blend.
        bands.push_back(GradientBand{outerTop, outerBottom, 0.5});
    }
    return bands;
}

QColor AssExporter::_colorAt(const AssColorValue &value, double position)
{
    if (!value.isGradient())
        return value.color0;
    // Sixteen bits a channel keep the blend's fraction for the formatter's rounding.
    const auto mix = [position](int a, int b) {
        // Blending 0 and 100 at position 1/15 gives 6.67, stored as 1713 of 65535, where an
        // eight-bit channel would hold 7.
        const double v = std::clamp(a * (1.0 - position) + b * position, 0.0, 255.0);
        return static_cast<quint16>(std::llround(v * 65535.0 / 255.0));
    };
    const QColor &a = value.color0;
    const QColor &b = value.color100;
    return QColor::fromRgba64(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                              mix(a.alpha(), b.alpha()));
}

// Writes one event per pass and band, so three passes of a gradient make 48 events. The time pairs
// arrive end first: hide before show and endMs before startMs. show and hide bound the event,
// while startMs and endMs count from the event's start, as \t requires.
void AssExporter::_writeGlowLayers(const QString &tag, int passCount, const AssColorValue &color, qint64 hide, qint64 show,
                                   bool sung, double outlineWidth, double glowWidth, double size, double x, double y,
                                   double bandCenterY, const QString &text, QString &buffer, const QString &style,
                                   qint64 endMs, qint64 startMs)
{
    if (glowWidth <= 0)
        return;
    const std::vector<GradientBand> bands = _gradientBands(color.isGradient(), bandCenterY + 1.5 * size,
                                                            bandCenterY - 1.5 * size, bandCenterY + 0.5 * size,
                                                            bandCenterY - 0.5 * size);
    // ASS alpha runs from 00, opaque, to FF, transparent. The sung glow therefore fades in over
    // the transform and the unsung glow fades out.
    const QString a0 = sung ? QStringLiteral("FF") : QStringLiteral("00");
    const QString a1 = sung ? QStringLiteral("00") : QStringLiteral("FF");
    const QString head = QStringLiteral("Dialogue: 0,") + _formatTime(show) + u',' + _formatTime(hide) + u',' + style
        + QStringLiteral(",,0,0,0,,{") + tag + QStringLiteral("\\pos(") + fixedDecimals(x, 1) + u',' + fixedDecimals(y, 1)
        + u')';
    // This piece closes the override block that head opens, so the tags of each pass and band must
    // be appended between the two.
    const QString fade = QStringLiteral("\\t(") + QString::number(startMs) + u',' + QString::number(endMs)
        + QStringLiteral(",\\1a&H") + a1 + QStringLiteral("&\\3a&H") + a1 + QStringLiteral("&)}") + text + u'\n';
    // The extra pass means that a passCount of 0 still draws one glow layer.
    const int passes = passCount + 1;
    for (int i = 0; i < passes; ++i) {
        // The passes go from wide to narrow: glow width 12 with three passes gives blurs of 12, 8
        // and 4, and with outline width 3 borders of 9, 7 and 5.
        const double blur = glowWidth - i * glowWidth / passes;
        const double border = blur / 2 + outlineWidth;
        for (const GradientBand &band : bands) {
            const QString c = _colorAtToAss(color, band.position);
            buffer += head;
            buffer += QStringLiteral("\\1c") + c + QStringLiteral("\\3c") + c + QStringLiteral("\\1a&H") + a0
                + QStringLiteral("&\\3a&H") + a0 + QStringLiteral("&\\bord") + fixedDecimals(border, 1)
                + QStringLiteral("\\blur") + fixedDecimals(blur, 1);
            // Bands need clipping or each would paint the whole text in its own colour; a plain
            // glow is left unclipped so that its blur is not cut off.
            if (color.isGradient())
                buffer += QStringLiteral("\\clip(0,") + fixedDecimals(band.top, 1) + QStringLiteral(",10000,")
                    + fixedDecimals(band.bottom, 1) + u')';
            buffer += fade;
        }
    }
}

void AssExporter::_writeSyllableClip(const QString &tag, qint64 hide, qint64 show, int layer,
                                     const AssColorValue &outlineColor, const QString &text, double size, double edge,
                                     double x, double y, double wipeWidth, double wipeLeft, QString &buffer,
                                     const QString &style, qint64 endMs, qint64 startMs, const AssColorValue &fillColor,
                                     double bandCenterY, bool reverseClip, double clipHeightFactor)
{
    // A gradient in either colour splits both into bands; the plain one resolves to the same
    // colour in every band.
    const bool gradient = fillColor.isGradient() || outlineColor.isGradient();
    const std::vector<GradientBand> bands =
        _gradientBands(gradient, bandCenterY + clipHeightFactor * size, bandCenterY - clipHeightFactor * size,
                       bandCenterY + size / 2, bandCenterY - size / 2);
    const double l = wipeLeft;
    // The clip reaches four edge widths past the syllable on both sides to take in its outline.
    // With wipeLeft 100, width 50 and edge 3, the four positions are l0 88, l 100, r 150 and r4
    // 162.
    const double l0 = wipeLeft - 4 * edge;
    const double r = wipeLeft + wipeWidth;
    const double r4 = r + 4 * edge;
    const QString f = QString::number(startMs);
    // The one-millisecond transforms act as jumps. They move the clip across the side margins at
    // once, so the timed part sweeps only the syllable's own width.
    const QString f1 = QString::number(startMs + 1);
    const QString t = QString::number(endMs);
    const QString t1 = QString::number(endMs + 1);
    const QString head = QStringLiteral("Dialogue: ") + QString::number(layer) + u',' + _formatTime(show) + u','
        + _formatTime(hide) + u',' + style + QStringLiteral(",,0,0,0,,{") + tag + QStringLiteral("\\pos(")
        + fixedDecimals(x, 1) + u',' + fixedDecimals(y, 1) + u')';
    for (const GradientBand &band : bands) {
        const auto clip = [&band](double x1, double x2) { return clipTag(x1, band.top, x2, band.bottom); };
        buffer += head;
        buffer += QStringLiteral("\\1c") + _colorAtToAss(fillColor, band.position) + QStringLiteral("\\3c")
            + _colorAtToAss(outlineColor, band.position);
        // The reversed clip shows what is not yet sung. It starts at 88 to 162, its left side
        // jumps to 100 at startMs and travels to 150 by endMs, and the zero rectangle then removes
        // the remaining right margin.
        if (reverseClip) {
            buffer += clip(l0, r4) + QStringLiteral("\\t(") + f + u',' + f1 + u',' + clip(l, r4) + u')'
                + QStringLiteral("\\t(") + f1 + u',' + t + u',' + clip(r, r4) + u')' + QStringLiteral("\\t(") + t + u','
                + t1 + QStringLiteral(",\\clip(0,0,0,0))");
        } else {
            // The normal clip starts empty at 100, opens to 88 at startMs, grows to 150 by endMs
            // and then jumps to 162 to reveal the right outline. Each \t continues from the state
            // the one before it left, so their order matters.
            buffer += clip(l, l) + QStringLiteral("\\t(") + f + u',' + f1 + u',' + clip(l0, l) + u')'
                + QStringLiteral("\\t(") + f1 + u',' + t + u',' + clip(l0, r) + u')' + QStringLiteral("\\t(") + t + u','
                + t1 + u',' + clip(l0, r4) + u')';
        }
        buffer += u'}' + text + u'\n';
    }
}

void AssExporter::_writeGradientSweepDialogue(const QString &tag, qint64 hide, qint64 show,
                                              const AssColorValue &outlineColor, const QString &text, bool reversed,
                                              double size, double clipLeft, double clipRight, double wipeLeft, double x,
                                              double y, QString &buffer, const std::vector<WipeSegment> &segments,
                                              const QString &style, qint64 endMs, const AssColorValue &fillColor,
                                              double bandCenterY)
{
    const bool gradient = fillColor.isGradient() || outlineColor.isGradient();
    const std::vector<GradientBand> bands = _gradientBands(gradient, bandCenterY + 1.5 * size,
                                                            bandCenterY - 1.5 * size, bandCenterY + 0.5 * size,
                                                            bandCenterY - 0.5 * size);
    const QString head = QStringLiteral("Dialogue: 1,") + _formatTime(show) + u',' + _formatTime(hide) + u',' + style
        + QStringLiteral(",,0,0,0,,{") + tag + QStringLiteral("\\pos(") + fixedDecimals(x, 1) + u',' + fixedDecimals(y, 1)
        + u')';
    for (const GradientBand &band : bands) {
        buffer += head;
        buffer += QStringLiteral("\\1c") + _colorAtToAss(fillColor, band.position) + QStringLiteral("\\3c")
            + _colorAtToAss(outlineColor, band.position);
        // Every band gets the same horizontal motion and differs only in top and bottom, so the
        // sweep edge stays one straight vertical line across the gradient.
        buffer += _buildSegmentedSweepTags(reversed, segments, endMs, band.bottom, clipLeft, clipRight, wipeLeft, band.top);
        buffer += u'}' + text + u'\n';
    }
}

// Builds the clip and its chain of transforms for one band from segments that must be in time
// order. Only the first segment's left is read; later ones continue from the right edge reached
// before, and the clip rests during gaps between them. Without segments the initial clip holds
// until endMs.
QString AssExporter::_buildSegmentedSweepTags(bool reversed, const std::vector<WipeSegment> &segments, qint64 endMs,
                                              double bandBottom, double clipLeft, double clipRight, double wipeLeft,
                                              double bandTop)
{
    const auto clip = [&](double x1, double x2) { return clipTag(x1, bandTop, x2, bandBottom); };
    const auto transform = [](qint64 from, qint64 to, const QString &tags) {
        return QStringLiteral("\\t(") + QString::number(from) + u',' + QString::number(to) + u',' + tags + u')';
    };
    QString tags;
    if (reversed) {
        tags += clip(clipLeft, clipRight);
        if (!segments.empty())
            tags += transform(segments.front().start, segments.front().start + 1, clip(segments.front().left, clipRight));
        // Starting one millisecond late leaves room for the opening jump, which occupies the first
        // millisecond of the first segment.
        for (const WipeSegment &segment : segments)
            tags += transform(segment.start + 1, segment.end, clip(segment.right, clipRight));
        tags += transform(endMs, endMs + 1, QStringLiteral("\\clip(0,0,0,0)"));
    } else {
        tags += clip(wipeLeft, wipeLeft);
        if (!segments.empty())
            tags += transform(segments.front().start, segments.front().start + 1, clip(clipLeft, segments.front().left));
        // With clipLeft 90, segments 0 to 300 ending at x 120 and 300 to 800 ending at x 180 give
        // a right edge that reaches 120 at 300 and moves on from 301 to reach 180 at 800.
        for (const WipeSegment &segment : segments)
            tags += transform(segment.start + 1, segment.end, clip(clipLeft, segment.right));
        // The last jump widens the clip to clipRight, past the last segment's right edge, and is
        // timed by endMs rather than by that segment's end.
        tags += transform(endMs, endMs + 1, clip(clipLeft, clipRight));
    }
    return tags;
}
