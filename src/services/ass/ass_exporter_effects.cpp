// Karaoke effect events: glow layers underneath, clip wipes and segmented
// sweeps on top; vertical gradients are drawn as horizontal bands.
//
// A song writes millions of characters of tags, so the writers append
// straight into the buffer instead of building temporary strings.
#include "services/ass/ass_exporter.h"

#include <QLatin1String>

#include <algorithm>
#include <cmath>

namespace {

// Digits come out lowest first, so they are collected in one array and copied backwards into a
// second, behind the sign. A quint64 has at most 20 digits, so both arrays have room to spare.
void appendInteger(QString &out, qint64 value)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating after the cast to unsigned also works for the smallest qint64, whose magnitude does
    // not fit the signed type.
    quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    // The body runs once even for 0, which is therefore written as "0" and not as an empty string.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char text[26];
    int length = 0;
    if (negative)
        text[length++] = '-';
    while (n > 0)
        text[length++] = digits[--n];
    out.append(QLatin1String(text, length));
}

// A fixed count of decimals, halves away from zero: round first, then print
// from integers so that no binary fraction leaks into the text. "-0.0" is
// written "0.0".
void appendFixed(QString &out, double value, int decimals)
{
    // The power of ten and the fraction array hold up to 18 decimals; beyond that the scale
    // overflows. The calls here use 1 and 3.
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const double scaledValue = value * static_cast<double>(scale);
    // std::llround has no defined result for NaN, infinity or values outside the qint64 range, so
    // those are written as zero. The bound 9.0e18 lies just under the type's limit.
    const qint64 scaled = std::isfinite(scaledValue) && std::fabs(scaledValue) < 9.0e18 ? std::llround(scaledValue) : 0;
    // The sign is taken from the rounded integer, not from value: -0.04 with one decimal scales to
    // -0.4, rounds to 0 and prints "0.0".
    const bool negative = scaled < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(scaled) : quint64(scaled);
    if (negative)
        out += u'-';
    appendInteger(out, static_cast<qint64>(magnitude / quint64(scale)));
    if (decimals > 0) {
        // Filling from the right keeps the zeros directly after the point. 1.05 with three
        // decimals scales to 1050, which splits into 1 and 50, and the 50 is written as "050".
        char fraction[20];
        quint64 rest = magnitude % quint64(scale);
        for (int i = decimals - 1; i >= 0; --i) {
            fraction[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        out += u'.';
        out.append(QLatin1String(fraction, decimals));
    }
}

// Writes value with one decimal into text (at most 24 characters); returns the length.
int writeOneDecimal(char *text, double value)
{
    const double scaledValue = value * 10.0;
    const qint64 scaled = std::isfinite(scaledValue) && std::fabs(scaledValue) < 9.0e18 ? std::llround(scaledValue) : 0;
    const bool negative = scaled < 0;
    quint64 magnitude = negative ? quint64(0) - quint64(scaled) : quint64(scaled);
    char digits[24];
    int n = 0;
    // The text is assembled back to front: decimal digit, point, whole digits. For -12.34 the
    // rounded value is -123, digits holds "3.21", and the reversing copy yields "-12.3".
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    digits[n++] = '.';
    magnitude /= 10;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (negative)
        text[length++] = '-';
    while (n > 0)
        text[length++] = digits[--n];
    return length;
}

// The whole tag is put together on the stack and appended once. Four numbers of at most 24
// characters plus the fixed characters come to 106, within the 128 available. Equal x1 and x2 give
// an empty rectangle, which the sweeps use to hide a copy.
void appendClip(QString &out, double x1, double top, double x2, double bottom)
{
    char text[128] = "\\clip(";
    int length = 6;
    length += writeOneDecimal(text + length, x1);
    text[length++] = ',';
    length += writeOneDecimal(text + length, top);
    text[length++] = ',';
    length += writeOneDecimal(text + length, x2);
    text[length++] = ',';
    length += writeOneDecimal(text + length, bottom);
    text[length++] = ')';
    out.append(QLatin1String(text, length));
}

// The colour formatter's form, "&H00" BBGGRR "&", written without temporaries:
// each channel rounded half away from zero and kept within 0..255.
void appendColour(QString &out, const QColor &value)
{
    // toRgb() hands back the colour itself when it is already RGB.
    const QColor colour = value.toRgb();
    static const char hex[] = "0123456789ABCDEF";
    const auto channel = [](double value) {
        const double rounded = std::round(value * 255.0);
        return rounded > 0 ? (rounded > 255 ? 255 : static_cast<int>(rounded)) : 0;
    };
    // The real-valued channels are read because _colorAt stores blends with 16 bits a channel; the
    // 8-bit getters would drop the fraction before the rounding. ASS wants blue first and red
    // last.
    const int b = channel(colour.blueF());
    const int g = channel(colour.greenF());
    const int r = channel(colour.redF());
    // The array has no terminating zero, so sizeof is exactly the 11 characters of the colour.
    const char text[] = {'&', 'H', '0', '0', hex[b >> 4], hex[b & 15], hex[g >> 4], hex[g & 15],
                         hex[r >> 4], hex[r & 15], '&'};
    out.append(QLatin1String(text, sizeof text));
}

// "\t(from,to," then the caller's tags, then ")".
void openTransform(QString &out, qint64 from, qint64 to)
{
    // ASS counts these times in milliseconds from the start of the event, unlike the show and hide
    // times of the event head, which are microseconds on the song's clock. The parenthesis stays
    // open, so each caller has to append the closing one.
    out += QLatin1String("\\t(");
    appendInteger(out, from);
    out += u',';
    appendInteger(out, to);
    out += u',';
}

}  // namespace

// "Dialogue: layer,show,hide,style,,0,0,0,,{" tag "\pos(x,y)"; the times are
// formatted afresh for every head, so nothing carries over between generations.
QString AssExporter::_eventHead(int layer, qint64 show, qint64 hide, const QString &style, const QString &tag,
                                double x, double y)
{
    // The override block is left open on purpose: the callers append colours, clips and
    // transforms, then the closing brace, the text and the line end.
    QString head;
    head.reserve(64 + style.size() + tag.size());
    head += QLatin1String("Dialogue: ");
    appendInteger(head, layer);
    head += u',';
    _appendTime(head, show);
    head += u',';
    _appendTime(head, hide);
    head += u',';
    head += style;
    head += QLatin1String(",,0,0,0,,{");
    head += tag;
    head += QLatin1String("\\pos(");
    appendFixed(head, x, 1);
    head += u',';
    appendFixed(head, y, 1);
    head += u')';
    return head;
}

namespace {

// The sweep tags of one band (see _buildSegmentedSweepTags); Segments is
// the exporter's list of wipe segments.
template <typename Segments>
void appendSweepTags(QString &out, bool reversed, const Segments &segments, qint64 endMs, double bandBottom,
                     double clipLeft, double clipRight, double wipeLeft, double bandTop)
{
    // The reversed form starts fully visible and loses its left part as the wipe moves right; the
    // other form starts hidden and grows to the right. Given the same segments and end time, their
    // moving edges coincide, so the two copies complement each other.
    if (reversed) {
        appendClip(out, clipLeft, bandTop, clipRight, bandBottom);
        // front() needs at least one segment. Without any, the band keeps its first clip until
        // endMs and then switches in one step.
        if (!segments.empty()) {
            openTransform(out, segments.front().start, segments.front().start + 1);
            appendClip(out, segments.front().left, bandTop, clipRight, bandBottom);
            out += u')';
        }
        // Each transform continues from the clip the previous one left, so the segments must be in
        // time order. In a pause between two segments the edge rests at the earlier one's right.
        // Only the first segment's left is used; later ones sweep on from where the edge stands.
        for (const auto &segment : segments) {
            openTransform(out, segment.start + 1, segment.end);
            appendClip(out, segment.right, bandTop, clipRight, bandBottom);
            out += u')';
        }
        // The strip between the last segment's right and clipRight is still showing here; the
        // empty clip removes it. The second parenthesis in the literal closes the transform.
        openTransform(out, endMs, endMs + 1);
        out += QLatin1String("\\clip(0,0,0,0))");
    } else {
        // Zero width keeps the copy invisible until the first segment starts.
        appendClip(out, wipeLeft, bandTop, wipeLeft, bandBottom);
        if (!segments.empty()) {
            // A one-millisecond step moves the left edge out to clipLeft, which uncovers what lies
            // left of the first segment. The sweep itself starts at start + 1, so the two
            // transforms do not overlap.
            openTransform(out, segments.front().start, segments.front().start + 1);
            appendClip(out, clipLeft, bandTop, segments.front().left, bandBottom);
            out += u')';
        }
        for (const auto &segment : segments) {
            openTransform(out, segment.start + 1, segment.end);
            appendClip(out, clipLeft, bandTop, segment.right, bandBottom);
            out += u')';
        }
        // The last segment ends at its own right edge; this step opens the remainder up to
        // clipRight once the wipe is over.
        openTransform(out, endMs, endMs + 1);
        appendClip(out, clipLeft, bandTop, clipRight, bandBottom);
        out += u')';
    }
}

}  // namespace

QString AssExporter::_formatOneDecimal(double value)
{
    QString text;
    appendFixed(text, value, 1);
    return text;
}

// For instance 0.0625 becomes 62.5 thousandths, rounds away from zero to 63 and prints "0.063".
QString AssExporter::_formatThreeDecimals(double value)
{
    QString text;
    appendFixed(text, value, 3);
    return text;
}

QString AssExporter::_colorAtToAss(const AssColorValue &value, double position)
{
    QString text;
    appendColour(text, _colorAt(value, position));
    return text;
}

// Cuts the inner height into 16 equal bands and stretches the first and last to the outer limits.
// With size 32 around y 100 and an outer reach of 1.5 sizes, the inner span is 84 to 116 and a
// band is 2 high, but the first runs from 52 to 86 and the last from 114 to 148. Note that bottoms
// come before tops in the parameters.
std::vector<AssExporter::GradientBand> AssExporter::_gradientBands(bool isGradient, double outerBottom, double outerTop,
                                                                   double innerBottom, double innerTop)
{
    std::vector<GradientBand> bands;
    // A gradient whose inner span has no height cannot be divided, so it falls back to the single
    // band with the colour halfway between both ends.
    if (isGradient && innerBottom > innerTop) {
        bands.reserve(16);
        for (int i = 0; i < 16; ++i) {
            GradientBand band;
            // One band's bottom and the next one's top come from the same formula, so neighbours
            // meet without a gap or an overlap. The stretched ends keep outlines and blur above
            // and below the text from being cut off.
            band.top = i == 0 ? outerTop : innerTop + i * (innerBottom - innerTop) / 16;
            band.bottom = i == 15 ? outerBottom : innerTop + (i + 1) * (innerBottom - innerTop) / 16;
            // Dividing by 15 rather than 16 lets the first band take exactly color0 and the last
            // exactly color100.
            band.position = i / 15.0;
            bands.push_back(band);
        }
    } else {
        bands.push_back(GradientBand{outerTop, outerBottom, 0.5});
    }
    return bands;
}

QColor AssExporter::_colorAt(const AssColorValue &value, double position)
{
    // A plain colour ignores the position, so callers can pass any band without checking first.
    if (!value.isGradient())
        return value.color0;
    // Sixteen bits a channel keep the blend's fraction for the formatter's rounding.
    const auto mix = [position](int a, int b) {
        const double v = std::clamp(a * (1.0 - position) + b * position, 0.0, 255.0);
        // Halfway between 0 and 255 is 127.5, stored as 32768 of 65535; the formatter then rounds
        // it to 128, written "80".
        return static_cast<quint16>(std::llround(v * 65535.0 / 255.0));
    };
    const QColor &a = value.color0;
    const QColor &b = value.color100;
    return QColor::fromRgba64(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                              mix(a.alpha(), b.alpha()));
}

// Writes one event for each pass and band, all at the same place and on layer 0, below the sweep
// events on layer 1. Only alpha is animated, between startMs and endMs; colour, border and blur
// stay fixed.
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
    // In ASS alpha, FF is transparent and 00 opaque. The sung glow therefore fades in and the
    // unsung one fades out over the same time.
    const QLatin1String a0 = sung ? QLatin1String("FF") : QLatin1String("00");
    const QLatin1String a1 = sung ? QLatin1String("00") : QLatin1String("FF");
    const QString head = _eventHead(0, show, hide, style, tag, x, y);
    QString fade;
    // This tail is the same for each event of the call, so it is built once. It closes the
    // transform and the override block and already contains the text and the line end.
    openTransform(fade, startMs, endMs);
    fade += QLatin1String("\\1a&H") + a1 + QLatin1String("&\\3a&H") + a1 + QLatin1String("&)}") + text + u'\n';
    std::vector<QString> colours;
    colours.reserve(bands.size());
    for (const GradientBand &band : bands)
        colours.push_back(_colorAtToAss(color, band.position));

    // Widest blur first; within a pass the bands top to bottom.
    const int passes = passCount + 1;
    for (int i = 0; i < passes; ++i) {
        // The blur shrinks in equal steps and never reaches zero. With glowWidth 8, passCount 3
        // and outlineWidth 2 there are four passes with blur 8, 6, 4, 2 and border 6, 5, 4, 3. A
        // passCount of 0 still draws one pass.
        const double blur = glowWidth - i * glowWidth / passes;
        const double border = blur / 2 + outlineWidth;
        for (size_t b = 0; b < bands.size(); ++b) {
            buffer += head;
            buffer += QLatin1String("\\1c");
            buffer += colours[b];
            buffer += QLatin1String("\\3c");
            buffer += colours[b];
            buffer += QLatin1String("\\1a&H") + a0 + QLatin1String("&\\3a&H") + a0 + QLatin1String("&\\bord");
            appendFixed(buffer, border, 1);
            buffer += QLatin1String("\\blur");
            appendFixed(buffer, blur, 1);
            // Only gradient bands need separating; a plain glow stays unclipped so that its blur
            // can spread freely. The clip's wide x range leaves the height as the limit that
            // matters.
            if (color.isGradient()) {
                buffer += QLatin1String("\\clip(0,");
                appendFixed(buffer, bands[b].top, 1);
                buffer += QLatin1String(",10000,");
                appendFixed(buffer, bands[b].bottom, 1);
                buffer += u')';
            }
            buffer += fade;
        }
    }
}

// Wipes one stretch of text at even speed from startMs to endMs, with one event per band.
// reverseClip picks the copy that disappears; otherwise it is the copy that appears. Called once
// each way with the same times and geometry, the two hand over at one moving edge.
void AssExporter::_writeSyllableClip(const QString &tag, qint64 hide, qint64 show, int layer,
                                     const AssColorValue &outlineColor, const QString &text, double size, double edge,
                                     double x, double y, double wipeWidth, double wipeLeft, QString &buffer,
                                     const QString &style, qint64 endMs, qint64 startMs, const AssColorValue &fillColor,
                                     double bandCenterY, bool reverseClip, double clipHeightFactor)
{
    // One gradient is enough to need bands; the other colour, if plain, simply repeats in all of
    // them.
    const bool gradient = fillColor.isGradient() || outlineColor.isGradient();
    const std::vector<GradientBand> bands =
        _gradientBands(gradient, bandCenterY + clipHeightFactor * size, bandCenterY - clipHeightFactor * size,
                       bandCenterY + size / 2, bandCenterY - size / 2);
    const double l = wipeLeft;
    // The margin of four edge widths leaves room for outline drawn outside the wiped span. With
    // wipeLeft 100, wipeWidth 40 and edge 2, the wipe runs from 100 to 140 and the clip reaches
    // from 92 to 148.
    const double l0 = wipeLeft - 4 * edge;
    const double r = wipeLeft + wipeWidth;
    const double r4 = r + 4 * edge;
    const qint64 f = startMs;
    const qint64 t = endMs;
    const QString head = _eventHead(layer, show, hide, style, tag, x, y);
    for (const GradientBand &band : bands) {
        buffer += head;
        buffer += QLatin1String("\\1c");
        appendColour(buffer, _colorAt(fillColor, band.position));
        buffer += QLatin1String("\\3c");
        appendColour(buffer, _colorAt(outlineColor, band.position));
        if (reverseClip) {
            // The unsung copy: the outline's overhang and the wiped part vanish.
            appendClip(buffer, l0, band.top, r4, band.bottom);
            // The three transforms follow one another without overlapping: with f 500 and t 900
            // they cover 500 to 501, 501 to 900 and 900 to 901. The first cuts off the left
            // margin, the second moves the edge to r, the third removes the right margin.
            openTransform(buffer, f, f + 1);
            appendClip(buffer, l, band.top, r4, band.bottom);
            buffer += u')';
            openTransform(buffer, f + 1, t);
            appendClip(buffer, r, band.top, r4, band.bottom);
            buffer += u')';
            openTransform(buffer, t, t + 1);
            buffer += QLatin1String("\\clip(0,0,0,0))");
        } else {
            // The sung copy grows from the left.
            appendClip(buffer, l, band.top, l, band.bottom);
            // The left margin appears in one step when the wipe starts, not earlier, since until
            // then the reversed copy still shows it.
            openTransform(buffer, f, f + 1);
            appendClip(buffer, l0, band.top, l, band.bottom);
            buffer += u')';
            openTransform(buffer, f + 1, t);
            appendClip(buffer, l0, band.top, r, band.bottom);
            buffer += u')';
            // The right margin is held back until the wipe has arrived at r; opening it sooner
            // would show outline ahead of the moving edge.
            openTransform(buffer, t, t + 1);
            appendClip(buffer, l0, band.top, r4, band.bottom);
            buffer += u')';
        }
        buffer += u'}';
        buffer += text;
        buffer += u'\n';
    }
}

// The counterpart of _writeSyllableClip for a wipe made of several timed segments. The caller
// supplies the outer clip limits directly instead of an edge width, and the layer is fixed at 1.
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
    const QString head = _eventHead(1, show, hide, style, tag, x, y);
    for (const GradientBand &band : bands) {
        buffer += head;
        buffer += QLatin1String("\\1c");
        appendColour(buffer, _colorAt(fillColor, band.position));
        buffer += QLatin1String("\\3c");
        appendColour(buffer, _colorAt(outlineColor, band.position));
        appendSweepTags(buffer, reversed, segments, endMs, band.bottom, clipLeft, clipRight, wipeLeft, band.top);
        buffer += u'}';
        buffer += text;
        buffer += u'\n';
    }
}

// Returns the same tags _writeGradientSweepDialogue puts into a band, without event head, colours
// or closing brace; the caller must place them inside an open override block.
QString AssExporter::_buildSegmentedSweepTags(bool reversed, const std::vector<WipeSegment> &segments, qint64 endMs,
                                              double bandBottom, double clipLeft, double clipRight, double wipeLeft,
                                              double bandTop)
{
    QString tags;
    appendSweepTags(tags, reversed, segments, endMs, bandBottom, clipLeft, clipRight, wipeLeft, bandTop);
    return tags;
}
