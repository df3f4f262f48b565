/*
 * Turns text into pixel geometry: how wide a row is, where each inked grapheme is centred, and how
 * the bottom of drawn text relates to its \an5 centre. Text is split into graphemes, each is
 * measured from the face's glyph metrics, and both the row width and the placements advance by the
 * same sum of geometry width, layout edge and spacing, so the two agree. Const methods fill two
 * caches, one per grapheme and one per whole text, and no call order is required.
 */
#include "services/ass/ass_text_metrics.h"

#include "services/ass/ass_exporter.h"

#include "models/text_rules.h"

#include <cmath>
#include <memory>

namespace {

// "Which size is meant": the ruby size wins over the base size when both match.
double valueAtSize(double size, double rubySize, double rubyValue, double baseSize, double baseValue)
{
    if (std::fabs(size - rubySize) <= 0.01)
        return rubyValue;
    // A base size that is not positive would make the ratio below meaningless, so the base value
    // is used as it is. Other sizes scale linearly: base size 80 with value 4 gives 2 at size 40.
    if (std::fabs(size - baseSize) <= 0.01 || !(baseSize > 0))
        return baseValue;
    return baseValue * size / baseSize;
}

} // namespace

// The face and all sizes are const after this, which is why cached results never need to be
// invalidated.
AssTextMetrics::AssTextMetrics(OpenTypeFontFace fontFace, double baseFontSize, double baseOutlineWidth,
                               double baseLayoutEdgeWidth, double rubyFontSize, double rubyOutlineWidth,
                               double rubyLayoutEdgeWidth)
    : fontFace(std::move(fontFace))
    , baseFontSize(baseFontSize)
    , baseOutlineWidth(baseOutlineWidth)
    , baseLayoutEdgeWidth(baseLayoutEdgeWidth)
    , rubyFontSize(rubyFontSize)
    , rubyOutlineWidth(rubyOutlineWidth)
    , rubyLayoutEdgeWidth(rubyLayoutEdgeWidth)
{
}

QStringList AssTextMetrics::graphemes(const QString &text)
{
    return TextRules::graphemeClusters(text);
}

std::vector<char32_t> AssTextMetrics::codePoints(const QString &text)
{
    std::vector<char32_t> result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // The bounds check lets a high surrogate at the very end fall through as a lone unit.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            result.push_back(QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

bool AssTextMetrics::_isWhitespace(const QString &grapheme)
{
    // Only these two count as white space. An ideographic space is measured through the font
    // instead and joins words in tokenize.
    return grapheme == QLatin1String(" ") || grapheme == QLatin1String("\t");
}

QString AssTextMetrics::_formatNumber(double value)
{
    return AssExporter::_formatNumber(value);
}

double AssTextMetrics::_layoutEdgeWidth(double size) const
{
    return valueAtSize(size, rubyFontSize, rubyLayoutEdgeWidth, baseFontSize, baseLayoutEdgeWidth);
}

double AssTextMetrics::_outlineWidthAt(double size) const
{
    return valueAtSize(size, rubyFontSize, rubyOutlineWidth, baseFontSize, baseOutlineWidth);
}

// The returned reference stays valid while later graphemes are added, because std::map does not
// move its elements. A glyph lookup that throws leaves no entry behind.
const N3GlyphLayout &AssTextMetrics::_glyphLayout(const QString &grapheme, double size) const
{
    const auto key = std::make_pair(size, grapheme);
    if (const auto found = _glyphLayoutCache.find(key); found != _glyphLayoutCache.end())
        return found->second;

    N3GlyphLayout layout;
    layout.edgeSize = _layoutEdgeWidth(size);
    if (grapheme == QLatin1String(" ")) {
        layout.geometryWidth = 0.2 * size;
    } else if (grapheme == QLatin1String("\t")) {
        layout.geometryWidth = 0.5 * size;
    } else {
        const double k = size / double(fontFace.unitsPerEm);
        double pen = 0;
        double total = 0;
        bool inked = false;
        for (const char32_t cp : codePoints(grapheme)) {
            const OpenTypeGlyphMetrics &m = fontFace.metricsForCodePoint(qint64(cp));
            const double a = m.advanceWidth;
            // Code points without a positive advance, such as many combining marks, add no width
            // here, which also keeps the divisions by the advance valid.
            if (m.hasOutline && a > 0) {
                // Whole pixels of ink, as the renderer rasterises them.
                const double ink = std::trunc((m.xMax - m.xMin) * k);
                const double l = m.leftSideBearing < 0 ? 0.0 : m.leftSideBearing;
                const double r = m.rightSideBearing < 0 ? 0.0 : m.rightSideBearing;
                // With k 0.1, ink from 50 to 550, advance 600 and both bearings 50, ink is 50
                // pixels, the width is trunc(700 * 50 / 600) = 58 and the left offset trunc(4.17)
                // = 4.
                total += std::trunc((l + a + r) * ink / a);
                if (!inked) {
                    layout.xMin = m.xMin * k + pen;
                    layout.geometryLeftOffset = std::trunc(ink * l / a);
                    inked = true;
                }
            }
            pen += a * k;
        }
        if (inked) {
            layout.geometryWidth = total;
            layout.advanceWidth = pen;
            layout.hasOutline = true;
        } else {
            layout.geometryWidth = 0.5 * size;
        }
    }
    return _glyphLayoutCache.emplace(key, layout).first->second;
}

double AssTextMetrics::layoutWidth(const QString &text, double size, double spacing) const
{
    if (text.isEmpty())
        return 0;
    auto key = std::make_tuple(size, spacing, text);
    if (const auto found = _widthCache.find(key); found != _widthCache.end())
        return found->second;
    double width = 0;
    for (const QString &g : graphemes(text)) {
        const N3GlyphLayout &layout = _glyphLayout(g, size);
        width += layout.geometryWidth + layout.edgeSize + spacing;
    }
    _widthCache.emplace(std::move(key), width);
    return width;
}

std::vector<AssTextPlacement> AssTextMetrics::layoutText(const QString &text, double centerX, double size,
                                                         double spacing) const
{
    std::vector<AssTextPlacement> placements;
    const double width = layoutWidth(text, size, spacing);
    const double a = fontFace.ascent;
    const double d = fontFace.descent;
    const double u = fontFace.unitsPerEm;
    // \fs measures ascent plus descent rather than the em, so the size is converted: ascent 900
    // and descent 300 on 1000 units turn 100 into 120.
    const double assSize = (u > 0 && a + d > 0) ? size * (a + d) / u : size;
    const QString alignmentTag = QStringLiteral("\\fsp0\\fs") + _formatNumber(assSize) + QStringLiteral("\\an5");
    const double outline = _outlineWidthAt(size);
    double pen = 0;
    for (const QString &g : graphemes(text)) {
        const N3GlyphLayout &layout = _glyphLayout(g, size);
        if (!_isWhitespace(g) && layout.hasOutline) {
            // For a row 200 wide centred on 500, the first slot starts at 400; offset 4 and edge 6
            // put the ink at 407. With xMin 5 and advance 60 the pen origin is 402 and the \an5
            // centre 432.
            const double left = centerX - width / 2 + pen + layout.geometryLeftOffset + layout.edgeSize / 2;
            placements.push_back(AssTextPlacement{
                .text = g,
                .centerX = left - layout.xMin + layout.advanceWidth / 2,
                .visualLeft = left - outline,
                .alignmentTag = alignmentTag,
            });
        }
        pen += layout.geometryWidth + layout.edgeSize + spacing;
    }
    return placements;
}

double AssTextMetrics::assCenterYForDrawBottom(double bottomY, double size) const
{
    const double a = fontFace.ascent;
    const double d = fontFace.descent;
    const double u = fontFace.unitsPerEm;
    const double e = _layoutEdgeWidth(size);
    // When ascent plus descent equals the em, this gives the same result as the fallback: 800 and
    // 200 on 1000 units, size 100, edge 4 and bottom 500 give 448 either way.
    if (u > 0 && a + d > 0)
        return bottomY - d * size / (a + d) - e / 2 - (a - d) * size / (2 * u);
    return bottomY - size / 2 - e / 2;
}

double AssTextMetrics::drawBottomForAssCenter(double centerY, double size) const
{
    // The bottom enters the forward formula only as an added term, so its result for 0 is the
    // negated offset: 448 - (-52) = 500.
    return centerY - assCenterYForDrawBottom(0, size);
}

std::vector<AssNarrowToken> AssTextMetrics::tokenize(const QString &text)
{
    std::vector<AssNarrowToken> tokens;
    QString current;
    bool currentIsWhitespace = false;
    for (const QString &g : graphemes(text)) {
        const bool ws = _isWhitespace(g);
        // A change of kind closes the run, so "a  b" gives "a", two spaces and "b"; joining the
        // tokens restores the text.
        if (!current.isEmpty() && ws != currentIsWhitespace) {
            tokens.push_back({current, !currentIsWhitespace, currentIsWhitespace});
            current.clear();
        }
        currentIsWhitespace = ws;
        current += g;
    }
    if (!current.isEmpty())
        tokens.push_back({current, !currentIsWhitespace, currentIsWhitespace});
    return tokens;
}
