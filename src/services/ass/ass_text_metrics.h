#pragma once

#include "services/fonts/open_type_font.h"

#include <QString>
#include <QStringList>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

// The measured geometry of one grapheme at one size, in output pixels.
struct N3GlyphLayout {
    // Width the grapheme takes in a row, without its edge.
    double geometryWidth = 0;
    // From the grapheme's slot start to the left of its ink.
    double geometryLeftOffset = 0;
    // Layout edge width at this size (added once per grapheme in a row).
    double edgeSize = 0;
    // Left of the first inked glyph, from the grapheme's pen origin.
    double xMin = 0;
    // Sum of the advances of the grapheme's code points.
    double advanceWidth = 0;
    // Whether any code point of the grapheme has ink.
    bool hasOutline = false;
};

// One placed grapheme: an "\an5" event at centerX draws it where the row
// layout put it.
struct AssTextPlacement {
    QString text;
    double centerX = 0;
    // Left of the ink minus the outline width: where the drawn form begins.
    double visualLeft = 0;
    // The override tags the event needs before its position.
    QString alignmentTag;
};

// A run of narrow text: either a word or white space.
struct AssNarrowToken {
    QString text;
    bool isWord = false;
    bool isWhitespace = false;
};

// Widths and glyph positions of subtitle text as libass draws it in the
// chosen face, from the face's own glyph metrics. One per generation; the
// caches carry the generation, since timing, wrapping and placement measure
// the same texts again and again. Not for use from several threads.
class AssTextMetrics {
public:
    AssTextMetrics(OpenTypeFontFace fontFace, double baseFontSize, double baseOutlineWidth, double baseLayoutEdgeWidth,
                   double rubyFontSize, double rubyOutlineWidth, double rubyLayoutEdgeWidth);

    const OpenTypeFontFace fontFace;
    const double baseFontSize;
    const double baseOutlineWidth;
    const double baseLayoutEdgeWidth;
    const double rubyFontSize;
    const double rubyOutlineWidth;
    const double rubyLayoutEdgeWidth;

    // Width of the text laid out grapheme by grapheme, the spacing counted
    // after every grapheme. A failing glyph lookup throws OpenTypeFontException.
    double layoutWidth(const QString &text, double size, double spacing) const;
    // The inked graphemes of the text centred on centerX.
    std::vector<AssTextPlacement> layoutText(const QString &text, double centerX, double size, double spacing) const;
    // The y of an "\an5" event whose drawn text ends at bottomY, and back.
    double assCenterYForDrawBottom(double bottomY, double size) const;
    double drawBottomForAssCenter(double centerY, double size) const;

    // Runs of white space and of other graphemes.
    static std::vector<AssNarrowToken> tokenize(const QString &text);
    // Extended grapheme clusters (ICU).
    static QStringList graphemes(const QString &text);
    // Code points of a text, surrogate pairs joined; a lone surrogate stands for itself.
    static std::vector<char32_t> codePoints(const QString &text);

private:
    friend class AssExporter;
    friend struct AssTextMetricsAccess;

    double _layoutEdgeWidth(double size) const;
    double _outlineWidthAt(double size) const;
    const N3GlyphLayout &_glyphLayout(const QString &grapheme, double size) const;
    static bool _isWhitespace(const QString &grapheme);
    static QString _formatNumber(double value);

    mutable std::map<std::tuple<double, double, QString>, double> _widthCache;
    mutable std::map<std::pair<double, QString>, N3GlyphLayout> _glyphLayoutCache;
};
