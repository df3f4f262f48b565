#pragma once

#include "services/fonts/cff_font.h"

#include <functional>
#include <optional>

namespace opentype_internal {

// Collects the smallest and largest x of a glyph's outline after the font matrix.
class CffBoundsBuilder {
public:
    CffBoundsBuilder(const CffMatrix &matrix, int unitsPerEm);

    void line(double x0, double y0, double x1, double y1);
    void curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);

    std::optional<double> minX() const { return _minX; }
    std::optional<double> maxX() const { return _maxX; }

private:
    double transformX(double x, double y) const;
    void include(double tx);

    // The matrix's x row with the scale to font units folded in first, so
    // integral coordinates stay integral for a 1000-unit face.
    double _xx;
    double _xy;
    double _x0;
    std::optional<double> _minX;
    std::optional<double> _maxX;
};

// Runs a Type 2 charstring and feeds every line and curve to a bounds builder.
class Type2Interpreter {
public:
    static constexpr int kMaxSubroutineDepth = 32;
    static constexpr int kCffStackLimit = 48;
    static constexpr int kCff2StackLimit = 513;
    static constexpr qint64 kOperationBudget = 200000;

    // regionCount gives the CFF2 variation store's region count for a vsindex.
    Type2Interpreter(CffBoundsBuilder &bounds, const FontByteReader &data, const CffIndex &globalSubrs, bool isCff2,
                     const CffIndex *localSubrs, int defaultVsIndex = 0,
                     std::function<int(qint64)> regionCount = {});

    void run(qint64 start, qint64 end);

    // The charstring range of the glyph a Standard Encoding code names, or
    // none; with it, a CFF endchar with four operands draws the base and the
    // accent glyph (the accent moved by adx, ady), as the deprecated seac did.
    using ComponentLookup = std::function<std::optional<std::pair<qint64, qint64>>(qint64 code)>;
    void setAccentComponents(ComponentLookup lookup) { _components = std::move(lookup); }

private:
    // True when endchar ended the glyph.
    bool _execute(qint64 start, qint64 end, int depth);
    void push(double value);
    double pop();
    void clear() { _size = 0; }
    void dropBottom(int n);
    void countStems();
    void lineBy(double dx, double dy);
    void curveBy(double dxa, double dya, double dxb, double dyb, double dxc, double dyc);
    bool callSubroutine(const CffIndex &subrs, int depth);
    void blend();
    void escape(int op);
    void composeAccented(int depth);
    void drawComponent(qint64 code, double dx, double dy, int depth);

    CffBoundsBuilder &_bounds;
    const FontByteReader &_data;
    const CffIndex &_globalSubrs;
    const CffIndex *_localSubrs;
    bool _isCff2;
    int _stackLimit;
    std::array<double, kCff2StackLimit> _stack{};
    int _size = 0;
    std::array<double, 32> _transient{};
    double _x = 0;
    double _y = 0;
    qint64 _hintCount = 0;
    qint64 _operations = 0;
    qint64 _vsIndex = 0;
    std::function<int(qint64)> _regionCount;
    ComponentLookup _components;
    bool _inComponent = false;
};

} // namespace opentype_internal
