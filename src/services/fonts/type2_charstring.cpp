/*
 * Runs a Type 2 charstring to find how far its outline reaches horizontally, without rasterising
 * it. Numbers pile up on an operand stack until an operator consumes them; path operators turn
 * them into relative lines and curves, which the bounds builder maps to x and folds into a minimum
 * and maximum. The pen, stack, hint count and operation count belong to the interpreter, not to a
 * call level, so subroutines continue where their caller stood. A true result from _execute means
 * the glyph has ended and unwinds the whole call chain.
 */
#include "services/fonts/type2_charstring.h"

#include "services/fonts/open_type_font_exception.h"

#include <cmath>

namespace opentype_internal {

namespace {

[[noreturn]] void fail(const char *utf8) { throw OpenTypeFontException(QString::fromUtf8(utf8)); }

// Charstrings store subroutine numbers minus this bias, so small encodings cover both ends: with
// 100 subroutines, operand -107 selects number 0 and -8 selects number 99.
qint64 subroutineBias(qint64 count)
{
    if (count < 1240)
        return 107;
    if (count < 33900)
        return 1131;
    return 32768;
}

} // namespace

// ---- bounds builder ----

CffBoundsBuilder::CffBoundsBuilder(const CffMatrix &matrix, int unitsPerEm)
    : _xx(matrix[0] * unitsPerEm), _xy(matrix[2] * unitsPerEm), _x0(matrix[4] * unitsPerEm)
{
}

// Only the x row of the matrix is needed, but y still matters: a slanted matrix has a nonzero _xy
// term.
double CffBoundsBuilder::transformX(double x, double y) const { return _xx * x + _xy * y + _x0; }

void CffBoundsBuilder::include(double tx)
{
    // NaN compares false with everything, so without this check it would either vanish or, as the
    // first value, block all later updates.
    if (!std::isfinite(tx))
        fail("CFF グリフの座標が不正です。");
    // Both limits are set together, so a present _minX guarantees that _maxX can be dereferenced
    // below.
    if (!_minX) {
        _minX = tx;
        _maxX = tx;
        return;
    }
    if (tx < *_minX)
        _minX = tx;
    if (tx > *_maxX)
        _maxX = tx;
}

void CffBoundsBuilder::line(double x0, double y0, double x1, double y1)
{
    include(transformX(x0, y0));
    include(transformX(x1, y1));
}

// Control points may lie outside the curve, so only the end points and the interior turning points
// of x count. For x values 0, 100, 100, 0: a = 0, b = -200, c = 100, giving t = 0.5 and x = 75,
// not 100.
void CffBoundsBuilder::curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3)
{
    const double t0 = transformX(x0, y0);
    const double t1 = transformX(x1, y1);
    const double t2 = transformX(x2, y2);
    const double t3 = transformX(x3, y3);
    include(t0);
    include(t3);
    // The derivative divided by 3 is a·t² + b·t + c; its roots are the extrema.
    const double a = -t0 + 3 * t1 - 3 * t2 + t3;
    const double b = 2 * (t0 - 2 * t1 + t2);
    const double c = t1 - t0;
    const auto candidate = [&](double t) {
        // The end points are already included; the negated test also turns away a NaN root.
        if (!(t > 0 && t < 1))
            return;
        const double u = 1 - t;
        include(u * u * u * t0 + 3 * u * u * t * t1 + 3 * u * t * t * t2 + t * t * t * t3);
    };
    // A vanishing a would make the quadratic formula divide by zero, so the derivative is solved
    // as a line. If b vanishes too, x has no interior turning point to add.
    if (std::fabs(a) >= 1e-12) {
        const double discriminant = b * b - 4 * a * c;
        if (discriminant >= 0) {
            const double root = std::sqrt(discriminant);
            candidate((-b + root) / (2 * a));
            candidate((-b - root) / (2 * a));
        }
    } else if (std::fabs(b) > 1e-12) {
        candidate(-c / b);
    }
}

// ---- interpreter ----

Type2Interpreter::Type2Interpreter(CffBoundsBuilder &bounds, const FontByteReader &data, const CffIndex &globalSubrs,
                                   bool isCff2, const CffIndex *localSubrs, int defaultVsIndex,
                                   std::function<int(qint64)> regionCount)
    : _bounds(bounds), _data(data), _globalSubrs(globalSubrs), _localSubrs(localSubrs), _isCff2(isCff2),
      _stackLimit(isCff2 ? kCff2StackLimit : kCffStackLimit), _vsIndex(defaultVsIndex), _regionCount(std::move(regionCount))
{
}

// Resets nothing: a second run on the same object would continue with the pen, hints and operation
// count left by the first.
void Type2Interpreter::run(qint64 start, qint64 end) { _execute(start, end, 0); }

// Both checks precede the write, which keeps _size within the limit and every stacked value
// finite.
void Type2Interpreter::push(double value)
{
    if (!std::isfinite(value))
        fail("CFF charstring の計算結果が数値になりません。");
    if (_size >= _stackLimit)
        fail("CFF charstring の引数スタックがあふれました。");
    _stack[std::size_t(_size++)] = value;
}

// Underflow yields 0 rather than an error, so operators short of operands carry on with zeros.
double Type2Interpreter::pop()
{
    if (_size == 0)
        return 0;
    return _stack[std::size_t(--_size)];
}

void Type2Interpreter::dropBottom(int n)
{
    if (n <= 0 || n > _size)
        return;
    for (int i = n; i < _size; ++i)
        _stack[std::size_t(i - n)] = _stack[std::size_t(i)];
    _size -= n;
}

// Stems come in pairs, so an odd operand is the glyph width at the bottom: five operands mean one
// width and two stems. The total must stay exact because it sets the length of later hint masks.
void Type2Interpreter::countStems()
{
    if (_size % 2 != 0)
        dropBottom(1);
    _hintCount += _size / 2;
    clear();
}

void Type2Interpreter::lineBy(double dx, double dy)
{
    const double nx = _x + dx;
    const double ny = _y + dy;
    _bounds.line(_x, _y, nx, ny);
    _x = nx;
    _y = ny;
}

// Each pair is relative to the point before it, not to the pen, and the pen ends on the last
// point.
void Type2Interpreter::curveBy(double dxa, double dya, double dxb, double dyb, double dxc, double dyc)
{
    const double x1 = _x + dxa, y1 = _y + dya;
    const double x2 = x1 + dxb, y2 = y1 + dyb;
    const double x3 = x2 + dxc, y3 = y2 + dyc;
    _bounds.curve(_x, _y, x1, y1, x2, y2, x3, y3);
    _x = x3;
    _y = y3;
}

// An unusable index is consumed and ignored; the false result lets the caller continue with its
// next operator.
bool Type2Interpreter::callSubroutine(const CffIndex &subrs, int depth)
{
    const auto index = cffRound(pop());
    if (!index)
        return false;
    const qint64 biased = *index + subroutineBias(subrs.count);
    if (biased < 0 || biased >= subrs.count)
        return false;
    const auto [start, end] = subrs.objectRange(_data, biased);
    return _execute(start, end, depth + 1);
}

// The deltas are discarded unapplied, so the bounds are those of the default instance.
void Type2Interpreter::blend()
{
    // n default values lie below their n × k region deltas, with the count on
    // top; the defaults stay in place and everything below them is kept.
    if (_size == 0)
        fail("CFF2 blend のオペランドが不足しています。");
    const auto n = cffRound(pop());
    if (!n || *n < 0)
        fail("CFF2 blend のオペランドが不足しています。");
    if (*n == 0)
        return;
    // Limiting n by the stack size first also keeps the product below from overflowing.
    if (*n > _size)
        fail("CFF2 blend のオペランドが不足しています。");
    const qint64 k = _regionCount ? _regionCount(_vsIndex) : 0;
    const qint64 needed = *n * (k + 1);
    if (needed > _size)
        fail("CFF2 blend のオペランドが不足しています。");
    // With n = 2 and k = 3, eight values are needed; dropping the top six leaves the two defaults.
    _size = int(_size - needed + *n);
}

// Counts from the top of the stack, so a width below the four operands is skipped. All four must
// be read before the base is drawn, since that reuses the stack. The base sits at the origin, the
// accent at (adx, ady).
void Type2Interpreter::composeAccented(int depth)
{
    const int first = _size - 4;
    const double adx = _stack[std::size_t(first)];
    const double ady = _stack[std::size_t(first + 1)];
    const auto baseCode = cffRound(_stack[std::size_t(first + 2)]);
    const auto accentCode = cffRound(_stack[std::size_t(first + 3)]);
    _inComponent = true;
    if (baseCode)
        drawComponent(*baseCode, 0, 0, depth);
    if (accentCode)
        drawComponent(*accentCode, adx, ady, depth);
    _inComponent = false;
}

void Type2Interpreter::drawComponent(qint64 code, double dx, double dy, int depth)
{
    // A component the font does not hold draws nothing.
    const auto range = _components(code);
    if (!range)
        return;
    // Each component is a charstring of its own: its own stack, hints and origin.
    clear();
    // Stale hints from the previous component would make a hint mask skip too many bytes.
    _hintCount = 0;
    _x = dx;
    _y = dy;
    // The result is dropped on purpose: endchar in the base must not stop the accent. The
    // operation count is not reset, so components share one budget.
    _execute(range->first, range->second, depth + 1);
}

// Operands are popped last first, hence b before a in the two-operand cases.
void Type2Interpreter::escape(int op)
{
    const auto &s = _stack;
    switch (op) {
    case 3: { // and
        const double b = pop(), a = pop();
        push(a != 0 && b != 0 ? 1 : 0);
        break;
    }
    case 4: { // or
        const double b = pop(), a = pop();
        push(a != 0 || b != 0 ? 1 : 0);
        break;
    }
    case 5: push(pop() == 0 ? 1 : 0); break; // not
    case 9: push(std::fabs(pop())); break;   // abs
    case 10: { // add
        const double b = pop(), a = pop();
        push(a + b);
        break;
    }
    case 11: { // sub
        const double b = pop(), a = pop();
        push(a - b);
        break;
    }
    case 12: { // div
        const double b = pop(), a = pop();
        // Dividing by zero gives 0; an infinity or NaN would make push fail the glyph.
        push(b == 0 ? 0 : a / b);
        break;
    }
    case 14: push(-pop()); break; // neg
    case 15: { // eq
        const double b = pop(), a = pop();
        push(a == b ? 1 : 0);
        break;
    }
    case 18: // drop
        if (_size > 0)
            --_size;
        break;
    case 20: { // put
        const auto i = cffRound(pop());
        const double v = pop();
        // Slots outside 0 to 31 are ignored here and read as 0 by get.
        if (i && *i >= 0 && *i < 32)
            _transient[std::size_t(*i)] = v;
        break;
    }
    case 21: { // get
        const auto i = cffRound(pop());
        push(i && *i >= 0 && *i < 32 ? _transient[std::size_t(*i)] : 0);
        break;
    }
    case 22: { // ifelse
        const double b2 = pop(), b1 = pop(), c2 = pop(), c1 = pop();
        push(b1 <= b2 ? c1 : c2);
        break;
    }
    // A constant keeps the bounds of a glyph repeatable.
    case 23: push(0.5); break; // random
    case 24: { // mul
        const double b = pop(), a = pop();
        push(a * b);
        break;
    }
    case 26: { // sqrt
        const double a = pop();
        push(a > 0 ? std::sqrt(a) : 0);
        break;
    }
    case 27: // dup
        if (_size > 0)
            push(s[std::size_t(_size - 1)]);
        break;
    case 28: // exch
        if (_size >= 2)
            std::swap(_stack[std::size_t(_size - 1)], _stack[std::size_t(_size - 2)]);
        break;
    case 29: { // index
        // Index 0 is the top: with 10 20 30 stacked, index 1 copies 20. Out-of-range values are
        // clamped, negative ones to the top and large ones to the bottom.
        const double raw = pop();
        if (_size == 0) {
            push(0);
            break;
        }
        const auto i = cffRound(raw);
        if (!i)
            push(raw > 0 ? s[0] : s[std::size_t(_size - 1)]);
        else if (*i < 0)
            push(s[std::size_t(_size - 1)]);
        else if (*i >= _size)
            push(s[0]);
        else
            push(s[std::size_t(_size - 1 - *i)]);
        break;
    }
    case 30: { // roll
        const auto j = cffRound(pop());
        const auto n = cffRound(pop());
        if (!j || !n || *n < 1 || *n > _size)
            break;
        const qint64 count = *n;
        // The second modulo makes negative shifts positive: for count 3 and j = -1 the shift is 2,
        // turning a b c into b c a.
        const qint64 shift = ((*j % count) + count) % count;
        std::array<double, kCff2StackLimit> group{};
        const qint64 base = _size - count;
        for (qint64 k = 0; k < count; ++k)
            group[std::size_t((k + shift) % count)] = _stack[std::size_t(base + k)];
        for (qint64 k = 0; k < count; ++k)
            _stack[std::size_t(base + k)] = group[std::size_t(k)];
        break;
    }
    case 34: // hflex
        if (_size >= 7) {
            curveBy(s[0], 0, s[1], s[2], s[3], 0);
            // Negating s[2] brings the second curve back to the starting height.
            curveBy(s[4], 0, s[5], -s[2], s[6], 0);
        }
        clear();
        break;
    case 35: // flex
        // The thirteenth operand, the flex depth, is required but unused, because both curves are
        // drawn whatever its value.
        if (_size >= 13) {
            curveBy(s[0], s[1], s[2], s[3], s[4], s[5]);
            curveBy(s[6], s[7], s[8], s[9], s[10], s[11]);
        }
        clear();
        break;
    case 36: // hflex1
        if (_size >= 9) {
            curveBy(s[0], s[1], s[2], s[3], s[4], 0);
            // The last dy cancels the earlier ones, so the pair ends at its starting y.
            curveBy(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
        }
        clear();
        break;
    case 37: // flex1
        if (_size >= 11) {
            const double dx = s[0] + s[2] + s[4] + s[6] + s[8];
            const double dy = s[1] + s[3] + s[5] + s[7] + s[9];
            curveBy(s[0], s[1], s[2], s[3], s[4], s[5]);
            // The last operand runs along the longer axis while the other axis returns to its
            // start: for dx = 100 and dy = 8 the final step is (s[10], -8).
            if (std::fabs(dx) > std::fabs(dy))
                curveBy(s[6], s[7], s[8], s[9], s[10], -dy);
            else
                curveBy(s[6], s[7], s[8], s[9], -dx, s[10]);
        }
        clear();
        break;
    default: clear(); break;
    }
}

bool Type2Interpreter::_execute(qint64 start, qint64 end, int depth)
{
    if (depth > kMaxSubroutineDepth)
        fail("CFF サブルーチンの再帰が深すぎます。");
    const auto &s = _stack;
    qint64 pos = start;
    while (pos < end) {
        // Counts numbers and operators across all call levels; the depth limit alone would not
        // stop nested subroutines from multiplying the work.
        if (++_operations > kOperationBudget)
            fail("CFF グリフの処理量が上限を超えました。");
        const int b = _data.u8(pos);
        // These lead bytes start a number, and the reader needs pos still on that byte, so pos
        // advances only afterwards for operators.
        if (b == 28 || b >= 32) {
            const CffNumber number = readCffNumber(_data, pos, end, false);
            push(number.value);
            pos = number.next;
            continue;
        }
        ++pos;
        switch (b) {
        case 1:
        case 3:
        case 18:
        case 23: countStems(); break;
        case 19:
        case 20: {
            // Operands still waiting here are stems, so they must be counted before the mask is
            // sized: nine hints take (9 + 7) / 8 = 2 bytes.
            countStems();
            const qint64 skip = (_hintCount + 7) / 8;
            pos = std::min(pos + skip, end);
            break;
        }
        case 21: // rmoveto
            // A third operand is the width. The move itself adds nothing to the bounds; its point
            // counts once a line or curve starts there.
            if (_size >= 3)
                dropBottom(1);
            if (_size >= 2) {
                _x += s[std::size_t(_size - 2)];
                _y += s[std::size_t(_size - 1)];
            }
            clear();
            break;
        case 22: // hmoveto
        case 4:  // vmoveto
            if (_size >= 2)
                dropBottom(1);
            if (_size > 0)
                (b == 22 ? _x : _y) += s[std::size_t(_size - 1)];
            clear();
            break;
        case 5: // rlineto
            for (int i = 0; i + 1 < _size; i += 2)
                lineBy(s[std::size_t(i)], s[std::size_t(i + 1)]);
            clear();
            break;
        case 6:   // hlineto
        case 7: { // vlineto
            bool horizontal = b == 6;
            // The axis flips after each operand: 10 20 30 under hlineto goes across 10, up 20,
            // across 30.
            for (int i = 0; i < _size; ++i) {
                const double v = s[std::size_t(i)];
                horizontal ? lineBy(v, 0) : lineBy(0, v);
                horizontal = !horizontal;
            }
            clear();
            break;
        }
        case 8: // rrcurveto
            for (int i = 0; _size - i >= 6; i += 6)
                curveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            clear();
            break;
        case 24: { // rcurveline
            int i = 0;
            while (_size - i > 2) {
                // Curves take six operands and the closing line two, so three to five left over
                // are rejected, unlike the leftovers other path operators ignore.
                if (_size - i < 6)
                    FontByteReader::throwRangeError();
                curveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                i += 6;
            }
            if (_size - i >= 2)
                lineBy(s[i], s[i + 1]);
            clear();
            break;
        }
        case 25: { // rlinecurve
            int i = 0;
            // Lines are drawn until six operands remain for the curve: ten operands give two lines
            // and one curve.
            while (_size - i > 6) {
                lineBy(s[i], s[i + 1]);
                i += 2;
            }
            if (_size - i >= 6)
                curveBy(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            clear();
            break;
        }
        case 26:   // vvcurveto
        case 27: { // hhcurveto
            int i = 0;
            double first = 0;
            // An odd count puts a cross-axis start delta first; it applies to the first curve only
            // and is then zeroed.
            if (_size % 2 != 0) {
                first = s[0];
                i = 1;
            }
            for (; _size - i >= 4; i += 4) {
                if (b == 26)
                    curveBy(first, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
                else
                    curveBy(s[i], first, s[i + 1], s[i + 2], s[i + 3], 0);
                first = 0;
            }
            clear();
            break;
        }
        case 30:   // vhcurveto
        case 31: { // hvcurveto
            bool vertical = b == 30;
            int i = 0;
            while (_size - i >= 4) {
                // Curves alternate their starting axis and end at right angles to it. A fifth
                // operand on the last one frees its end tangent: nine operands split into four and
                // five.
                const bool lastWithF = _size - i == 5;
                const double f = lastWithF ? s[i + 4] : 0;
                if (vertical)
                    curveBy(0, s[i], s[i + 1], s[i + 2], s[i + 3], f);
                else
                    curveBy(s[i], 0, s[i + 1], s[i + 2], f, s[i + 3]);
                i += lastWithF ? 5 : 4;
                vertical = !vertical;
            }
            clear();
            break;
        }
        case 10: // callsubr
            // Without local subroutines the operand stays on the stack.
            if (_size > 0 && _localSubrs && callSubroutine(*_localSubrs, depth))
                return true;
            break;
        case 29: // callgsubr
            if (_size > 0 && callSubroutine(_globalSubrs, depth))
                return true;
            break;
        case 11: return false; // return
        case 14: // endchar
            // Four operands (five with a width) compose an accented glyph;
            // components do not compose further.
            if (!_isCff2 && _components && !_inComponent && (_size == 4 || _size == 5))
                composeAccented(depth);
            clear();
            return true;
        case 12:
            if (pos >= end)
                return false;
            escape(_data.u8(pos));
            ++pos;
            break;
        case 15: // vsindex
            if (_size > 0) {
                // Popped even outside CFF2, where the value has no effect. A later blend takes its
                // region count from the index stored here.
                const double v = pop();
                if (_isCff2) {
                    const auto index = cffRound(v);
                    if (!index || *index < 0)
                        fail("CFF2 の vsindex が不正です。");
                    _vsIndex = *index;
                }
            }
            break;
        case 16: // blend
            if (_isCff2)
                blend();
            break;
        default: clear(); break; // reserved
        }
    }
    return false;
}

} // namespace opentype_internal
