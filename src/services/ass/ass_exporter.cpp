/*
 * Builds the text of an ASS karaoke subtitle from a lyric document and export settings.
 * generateAssNow loads the font face and calls _generateAssText, which scales the settings to the
 * output height, resolves automatic sizes, writes the header, turns singer prefixes into markers,
 * groups lines into pages and writes the pages in order. generateAss does the same on a worker
 * thread, and the preview functions feed a built-in two-line sample through the same path. Times
 * are held in microseconds. After scaling, the steps must work from the scaled copy, as scaling
 * twice would shrink or enlarge every length again.
 */
#include "services/ass/ass_exporter.h"

#include "models/text_rules.h"
#include "services/ass/ass_text_metrics.h"
#include "services/fonts/font_service.h"
#include "services/service_errors.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <QStringList>

#include <algorithm>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Half away from zero.
double roundHalfAway(double value)
{
    return std::round(value);
}

int roundToInt(double value)
{
    return static_cast<int>(std::llround(value));
}

// Keeps "automatic" apart from 0: an empty value stays empty, so _resolveSizes can still choose
// its default from the scaled font size.
std::optional<int> scaledOptional(const std::optional<int> &value, double k)
{
    if (!value)
        return std::nullopt;
    return roundToInt(*value * k);
}

// The decimal digits of value (a "-" first when negative), padded on the
// left with zeros to at least minimumWidth characters; returns the length.
int writeDecimal(char *text, qint64 value, int minimumWidth)
{
    // Enough for the 19 digits of the largest qint64 and a sign. Digits are collected lowest first
    // and copied out in reverse.
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic also works for the smallest qint64, whose positive
    // counterpart does not fit in the signed type.
    quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[n++] = '-';
    int length = 0;
    for (int pad = minimumWidth - n; pad > 0; --pad)
        text[length++] = '0';
    while (n > 0)
        text[length++] = digits[--n];
    return length;
}

QString hexByte(int value)
{
    return QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

int channelByte(double value)
{
    const double rounded = roundHalfAway(value);
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
    if (!(rounded > 0))
        return 0;
    if (rounded > 255)
        return 255;
    return static_cast<int>(rounded);
}

// value rounded to the given count of decimals (halves away from zero),
// trailing zeros and a trailing "." removed; a whole value as an integer.
QString formatDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // The bound stays below the qint64 limit of about 9.22e18, so the cast cannot overflow.
    if (value == roundHalfAway(value) && std::fabs(value) < 9.0e18)
        return QString::number(static_cast<qint64>(value));
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Works on a whole number of the smallest decimal steps. With 4 decimals, -1.25 becomes
    // -12500, split into "1" and "2500", then trimmed to "-1.25".
    const qint64 scaled = std::llround(value * double(scale));
    const bool negative = scaled < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(scaled) : quint64(scaled);
    QString text = QString::number(magnitude / quint64(scale));
    // The padding keeps zeros right after the point: 0.05 with 2 decimals has remainder 5, which
    // must read "05" and not "5".
    QString fraction = QString::number(magnitude % quint64(scale)).rightJustified(decimals, u'0');
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += u'.' + fraction;
    if (negative && text != QLatin1String("0"))
        text.prepend(u'-');
    return text;
}

// Digits only: no sign, no blanks; a value too large for qint64 is none.
std::optional<qint64> readDigits(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Both steps are checked before the result is used, so a long digit string ends as none
        // instead of wrapping round.
        if (__builtin_mul_overflow(value, qint64(10), &value)
            || __builtin_add_overflow(value, qint64(c.unicode() - u'0'), &value))
            return std::nullopt;
    }
    return value;
}

} // namespace

int AssExporter::getPlayResX(const AssExportSettings &settings)
{
    // The width follows from a 16:9 picture: 720 lines give 1280 columns.
    return roundToInt(double(settings.resolutionHeight) / 1080.0 * 1920.0);
}

int AssExporter::getPlayResY(const AssExportSettings &settings)
{
    return settings.resolutionHeight;
}

void AssExporter::_requireValidResolution(const AssExportSettings &settings)
{
    // Every length is scaled by resolutionHeight / 1080; a picture without
    // lines has no layout.
    if (settings.resolutionHeight <= 0)
        throw ArgumentError(QStringLiteral("resolutionHeight must be greater than 0: ")
                            + QString::number(settings.resolutionHeight));
}

AssExportSettings AssExporter::_scaleSettings(const AssExportSettings &settings, const QString &assFontName)
{
    const double k = double(settings.resolutionHeight) / 1080.0;
    // Starting from a full copy carries over what must not scale, such as the interlude threshold,
    // blur level and em-based letter spacing. resolutionHeight also stays, so getPlayResX works on
    // the scaled copy. At 720 lines k is 2/3, and a font size of 75 becomes 50.
    AssExportSettings scaled = settings;
    scaled.fontName = assFontName;
    scaled.fontSize = roundToInt(settings.fontSize * k);
    scaled.horizontalMargin = roundToInt(settings.horizontalMargin * k);
    scaled.outlineWidth = roundToInt(settings.outlineWidth * k);
    scaled.lyricsBottomMargin = roundToInt(settings.lyricsBottomMargin * k);
    scaled.singerAvatarGap = roundToInt(settings.singerAvatarGap * k);
    scaled.fontOutlineWidth = scaledOptional(settings.fontOutlineWidth, k);
    scaled.rubyFontSize = scaledOptional(settings.rubyFontSize, k);
    scaled.rubyOutlineWidth = scaledOptional(settings.rubyOutlineWidth, k);
    scaled.rubyBaseGap = scaledOptional(settings.rubyBaseGap, k);
    scaled.lineSpacing = scaledOptional(settings.lineSpacing, k);
    scaled.singerAvatarSize = scaledOptional(settings.singerAvatarSize, k);
    return scaled;
}

AssResolvedSizes AssExporter::_resolveSizes(const AssExportSettings &scaled)
{
    AssResolvedSizes sizes;
    const double s = double(scaled.fontSize);
    // The automatic ruby size is 48% of the font size: 75 gives 36 and 50 gives 24. It is kept
    // even when a ruby size is set, because the ruby outline below is measured against it.
    const double defaultRuby = roundHalfAway(s * 36.0 / 75.0);
    sizes.baseFontSize = s;
    sizes.rubyFontSize = scaled.rubyFontSize ? double(*scaled.rubyFontSize) : defaultRuby;
    sizes.baseLetterSpacing = scaled.letterSpacingEm ? s * *scaled.letterSpacingEm : 0.0;
    sizes.rubyLetterSpacing = scaled.letterSpacingEm ? sizes.rubyFontSize * *scaled.letterSpacingEm : 0.0;

    // The automatic outline is 7 pixels at font size 85, and 4 at size 50. The minimum of 1 is
    // applied before the ruby outline is derived from it.
    int o = scaled.fontOutlineWidth ? *scaled.fontOutlineWidth : roundToInt(s * 7.0 / 85.0);
    if (o < 1)
        o = 1;
    sizes.baseOutlineWidth = o;

    int ro = 0;
    if (scaled.rubyOutlineWidth) {
        ro = *scaled.rubyOutlineWidth;
    } else if (defaultRuby > 0) {
        // Five sevenths of the base outline, adjusted for a ruby size other than the default. With
        // a base outline of 7, a default-sized ruby gets 5 and one twice as large gets 10. The
        // next branch avoids dividing by a default that rounded to 0, as it does at font size 1.
        ro = roundToInt(double(o) * 5.0 / 7.0 * sizes.rubyFontSize / defaultRuby);
    } else {
        ro = roundToInt(double(o) * 5.0 / 7.0);
    }
    if (ro < 1)
        ro = 1;
    sizes.rubyOutlineWidth = ro;

    // Layout edges have their own proportions when the outline is automatic: at font size 85 the
    // edge is 13, not twice the outline of 7. A chosen outline width counts on both sides instead,
    // hence the factor 2.
    sizes.baseLayoutEdgeWidth = scaled.fontOutlineWidth ? 2.0 * o : roundHalfAway(13.0 * s / 85.0);
    sizes.rubyLayoutEdgeWidth = scaled.rubyOutlineWidth ? 2.0 * ro : roundHalfAway(10.0 * sizes.rubyFontSize / 40.0);
    sizes.avatarSize = scaled.singerAvatarSize ? double(*scaled.singerAvatarSize) : s * 0.6;
    return sizes;
}

QString AssExporter::_styleFontSize(double size, int unitsPerEm, int ascent, int descent)
{
    // One em of the face comes out at `size` pixels: ASS font sizes measure
    // ascent plus descent.
    if (unitsPerEm < 1 || ascent + descent < 1)
        return _formatAssNumber(size);
    // A face with 1000 units per em, ascent 880 and descent 320 needs a style size of 60 for a 50
    // pixel em.
    return _formatAssNumber(size * double(ascent + descent) / double(unitsPerEm));
}

// The fields must follow the order of the Format line in _writeHeader. A style holds one flat
// colour per field, so a gradient contributes only its color0 here. ASS writes true as -1 for
// bold, and alignment 5 anchors text at its centre.
QString AssExporter::_styleLine(const QString &name, const QString &font, const QString &size,
                                const AssColorValue &primary, const AssColorValue &outline, bool bold,
                                const QString &spacing, int width)
{
    return QStringLiteral("Style: ") + name + u',' + font + u',' + size + u',' + _colorToAss(primary.color0)
        + QStringLiteral(",&H00FFFFFF,") + _colorToAss(outline.color0) + QStringLiteral(",&H80000000,")
        + (bold ? QStringLiteral("-1") : QStringLiteral("0")) + QStringLiteral(",0,0,0,100,100,") + spacing
        + QStringLiteral(",0,1,") + QString::number(width) + QStringLiteral(",0,5,0,0,0,1\n");
}

void AssExporter::_writeHeader(QString &buffer, const AssExportSettings &scaled, const AssResolvedSizes &sizes,
                               int unitsPerEm, int ascent, int descent, bool withAvatarStyle)
{
    buffer += QStringLiteral("[Script Info]\n");
    buffer += QStringLiteral("ScriptType: v4.00+\n");
    buffer += QStringLiteral("PlayResX: ") + QString::number(getPlayResX(scaled)) + u'\n';
    buffer += QStringLiteral("PlayResY: ") + QString::number(scaled.resolutionHeight) + u'\n';
    buffer += QStringLiteral("WrapStyle: 0\n");
    buffer += QStringLiteral("ScaledBorderAndShadow: yes\n");
    buffer += u'\n';
    buffer += QStringLiteral("[V4+ Styles]\n");
    buffer += QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                             "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                             "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n");

    const QString &font = scaled.fontName;
    const double rubySize = roundHalfAway(sizes.rubyFontSize);
    const QString baseSize = _styleFontSize(sizes.baseFontSize, unitsPerEm, ascent, descent);
    const QString rubySizeText = _styleFontSize(rubySize, unitsPerEm, ascent, descent);
    const QString baseSpacing = _formatAssNumber(sizes.baseLetterSpacing);
    // Spacing is stored in pixels, not em, so the ruby styles need their own value: 0.1 em is 5
    // pixels at size 50 but 2.4 at size 24.
    const QString rubySpacing = _formatAssNumber(scaled.letterSpacingEm ? rubySize * *scaled.letterSpacingEm : 0.0);
    const int o = sizes.baseOutlineWidth;
    const int ro = sizes.rubyOutlineWidth;
    const bool bold = scaled.isBold;

    buffer += _styleLine(QStringLiteral("DefaultUnsung"), font, baseSize, scaled.unsungTextColor,
                         scaled.unsungOutlineColor, bold, baseSpacing, o);
    buffer += _styleLine(QStringLiteral("DefaultSung"), font, baseSize, scaled.sungTextColor, scaled.sungOutlineColor,
                         bold, baseSpacing, o);
    buffer += _styleLine(QStringLiteral("RubyUnsung"), font, rubySizeText, scaled.unsungTextColor,
                         scaled.unsungOutlineColor, bold, rubySpacing, ro);
    buffer += _styleLine(QStringLiteral("RubySung"), font, rubySizeText, scaled.sungTextColor, scaled.sungOutlineColor,
                         bold, rubySpacing, ro);
    buffer += _styleLine(QStringLiteral("Interlude"), font, baseSize, scaled.sungTextColor, scaled.unsungOutlineColor,
                         bold, QStringLiteral("0"), o);
    buffer += QStringLiteral("Style: CountdownVector,Arial,1,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,"
                             "100,100,0,0,1,0,0,5,0,0,0,1\n");
    // Written only when at least one avatar was loaded. Alignment 7 anchors the drawing at its top
    // left corner, while the countdown style above is anchored at its centre. Both have no outline
    // or shadow.
    if (withAvatarStyle)
        buffer += QStringLiteral("Style: SingerAvatar,Arial,1,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,"
                                 "100,100,0,0,1,0,0,7,0,0,0,1\n");
    buffer += u'\n';
    // This section has to come last in the header, because dialogue lines are appended straight
    // after its Format line.
    buffer += QStringLiteral("[Events]\n");
    buffer += QStringLiteral("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
}

void AssExporter::_writeInterludeNotice(QString &buffer, const AssExportSettings &scaled, qint64 lastEnd,
                                        qint64 pauseMs)
{
    // The notice appears 1.2 seconds after the last line ends and stays for 3 seconds, including
    // half a second of fading at each end.
    const qint64 start = lastEnd + 1'200'000;
    const qint64 end = lastEnd + 4'200'000;
    const double x = double(getPlayResX(scaled)) / 2.0;
    const double y = double(scaled.resolutionHeight) * 0.9;
    // Whole seconds plus one, so a pause of 12400 ms is announced as 13 seconds, and so is one of
    // exactly 12000 ms.
    const qint64 seconds = pauseMs / 1000 + 1;
    // DefaultUnsung supplies the font and outline, while the inline \c tag makes the fill white
    // whatever colours are set. In a 1280 x 720 picture the centre lies at 640.0, 648.0.
    buffer += QStringLiteral("Dialogue: 0,") + _formatTime(start) + u',' + _formatTime(end)
        + QStringLiteral(",DefaultUnsung,,0,0,0,,{\\an5\\pos(") + _formatShortestReal(x) + u','
        + _formatShortestReal(y) + QStringLiteral(")\\fad(500,500)\\c&HFFFFFF&}") + QStringLiteral("間奏 ")
        + QString::number(seconds) + QStringLiteral(" 秒") + u'\n';
}

QString AssExporter::_formatTime(qint64 t)
{
    QString text;
    _appendTime(text, t);
    return text;
}

void AssExporter::_appendTime(QString &out, qint64 t)
{
    // Each unit is the total count less what the larger units already hold, and centiseconds are
    // cut off, not rounded. For t = 3725678900 that is 1 hour, 62 - 60 = 2 minutes, 3725 - 3720 =
    // 5 seconds and 678 / 10 = 67, written as "1:02:05.67".
    const qint64 hours = t / 3'600'000'000;
    const qint64 minutes = t / 60'000'000 - hours * 60;
    const qint64 seconds = t / 1'000'000 - (t / 60'000'000) * 60;
    const qint64 centiseconds = (t / 1000 - (t / 1'000'000) * 1000) / 10;
    char text[96];
    int length = writeDecimal(text, hours, 1);
    text[length++] = ':';
    length += writeDecimal(text + length, minutes, 2);
    text[length++] = ':';
    length += writeDecimal(text + length, seconds, 2);
    text[length++] = '.';
    length += writeDecimal(text + length, centiseconds, 2);
    // writeDecimal adds no terminating zero, so the length has to be passed along.
    out.append(QLatin1String(text, length));
}

QString AssExporter::_colorToAss(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Alpha is dropped here. Rounding in channelByte absorbs the small floating-point error of
    // going to 0..1 and back.
    return _colorToAss(rgb.redF() * 255.0, rgb.greenF() * 255.0, rgb.blueF() * 255.0);
}

QString AssExporter::_colorToAss(double red, double green, double blue)
{
    // ASS orders the channels blue, green, red, and its leading 00 means fully opaque. Red 255,
    // green 128, blue 0 becomes "&H000080FF&".
    return QStringLiteral("&H00") + hexByte(channelByte(blue)) + hexByte(channelByte(green))
        + hexByte(channelByte(red)) + u'&';
}

QString AssExporter::_formatAssNumber(double value)
{
    // Four decimals, so 1.23456 becomes "1.2346"; _formatNumber keeps two and gives "1.23".
    return formatDecimals(value, 4);
}

QString AssExporter::_formatNumber(double value)
{
    return formatDecimals(value, 2);
}

QString AssExporter::_formatShortestReal(double value)
{
    char chars[64];
    // Gives the shortest digits that read back as the same double, independent of the locale.
    const auto result = std::to_chars(chars, chars + sizeof chars, value);
    QString text = QString::fromLatin1(chars, result.ptr - chars);
    // Whole values keep a decimal part, so 640 is written "640.0". Text with an exponent is left
    // alone, since ".0" after it would not be a number.
    if (std::isfinite(value) && value == std::trunc(value) && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

qint64 AssExporter::_parseTime(const QString &text)
{
    // Accepts minutes:seconds, minutes:seconds:fraction and hours:minutes:seconds:fraction, with
    // "." and ":" treated alike. Three parts never mean hours. Unreadable text gives 0, which
    // callers cannot tell from a real time of zero.
    QString normalized = text;
    normalized.replace(u'.', u':');
    const QStringList parts = normalized.split(u':');
    const qsizetype count = parts.size();
    if (count < 2 || count > 4)
        return 0;
    // Checking every part first is what allows the later readDigits results to be dereferenced
    // without a test. Empty parts are refused too, so the fraction has at least one digit.
    for (const QString &part : parts) {
        if (!readDigits(part))
            return 0;
    }
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 millis = 0;
    qsizetype i = 0;
    if (count == 4)
        hours = *readDigits(parts[i++]);
    minutes = *readDigits(parts[i++]);
    seconds = *readDigits(parts[i++]);
    if (count >= 3) {
        const QString &fraction = parts[i];
        const qint64 head = *readDigits(QStringView(fraction).left(3));
        // The digits count as decimals of a second: "5" is 500 ms, "05" is 50 ms, and "1234" is
        // cut to 123 ms.
        switch (fraction.size()) {
        case 1: millis = head * 100; break;
        case 2: millis = head * 10; break;
        default: millis = head; break;
        }
    }
    // Out of range as a whole counts like any other unreadable time.
    qint64 total = 0;
    // Builds the total from the largest unit down and stops at the first overflow. For 1:02:03.5
    // it goes through 62 minutes, 3723 seconds and 3723500 ms to 3723500000 microseconds. Minutes
    // or seconds above 59 are simply added in.
    if (__builtin_mul_overflow(hours, qint64(60), &total) || __builtin_add_overflow(total, minutes, &total)
        || __builtin_mul_overflow(total, qint64(60), &total) || __builtin_add_overflow(total, seconds, &total)
        || __builtin_mul_overflow(total, qint64(1000), &total) || __builtin_add_overflow(total, millis, &total)
        || __builtin_mul_overflow(total, qint64(1000), &total))
        return 0;
    return total;
}

QString AssExporter::_generateAssText(const LyricDocument &document, const AssExportSettings &settings,
                                      const OpenTypeFontFace &face)
{
    // Must come before scaling, since a height of 0 would turn every length into 0.
    _requireValidResolution(settings);
    const AssExportSettings scaled = _scaleSettings(settings, face.info.assFontName());
    const AssResolvedSizes sizes = _resolveSizes(scaled);
    const AssTextMetrics metrics(face, sizes.baseFontSize, sizes.baseOutlineWidth, sizes.baseLayoutEdgeWidth,
                                 sizes.rubyFontSize, sizes.rubyOutlineWidth, sizes.rubyLayoutEdgeWidth);

    // Loaded before the header is written, because the header needs to know whether any avatar
    // exists.
    const AvatarMap avatars = _loadSingerAvatarDrawings(scaled);

    QString buffer;
    _writeHeader(buffer, scaled, sizes, face.unitsPerEm, face.ascent, face.descent, !avatars.empty());

    // Singer prefixes become marker nodes; a singer stays in effect across
    // lines until the next prefix.
    const std::vector<SingerPrefixMatch> matches = _singerPrefixMatches(scaled);
    LyricDocument processed;
    processed.lines.reserve(document.lines.size());
    std::vector<std::optional<int>> leadingIndices;
    leadingIndices.reserve(document.lines.size());
    std::optional<int> carried;
    for (const LyricLine &line : document.lines) {
        ProcessedSingerLine result = _replaceSingerPrefixes(carried, scaled.showSingerPrefixesInAss, matches, line);
        carried = result.trailingSingerIndex;
        leadingIndices.push_back(result.leadingSingerIndex);
        processed.lines.push_back(std::move(result.line));
    }
    // The keys are addresses of lines inside processed, so the map is built only once that vector
    // is complete. Adding, removing or moving lines after this point would leave the keys
    // dangling. Lines without a leading singer get no entry.
    LeadingSingerMap leadingSingers;
    for (size_t i = 0; i < processed.lines.size(); ++i)
        if (leadingIndices[i])
            leadingSingers.emplace(&processed.lines[i], *leadingIndices[i]);

    const std::vector<AssBlock> pages = _groupLinesIntoBlocks(processed, scaled, metrics, leadingSingers, avatars);
    qint64 lastEnd = 0;
    RowHoldMap rowHoldMap;
    for (const AssBlock &page : pages) {
        // A lastEnd of 0 means no page with lines has ended yet, so no notice precedes the first
        // page.
        if (lastEnd != 0 && !page.lines.empty()) {
            const qint64 pauseMs = (page.lines.front().startTime - lastEnd) / 1000;
            // The pause must be longer than the threshold: with 10 seconds, 10000 ms gives no
            // notice and 10001 ms does.
            if (pauseMs > qint64(scaled.interludeThresholdSeconds) * 1000)
                _writeInterludeNotice(buffer, scaled, lastEnd, pauseMs);
        }
        // Runs before lastEnd is updated, so it receives the end of the previous page. The same
        // rowHoldMap is passed for every page.
        _writeBlock(buffer, page, scaled, rowHoldMap, lastEnd, leadingSingers, avatars, metrics);
        if (!page.lines.empty()) {
            qint64 latest = 0;
            // Takes the maximum because the last line of a page need not be the last to end. An
            // empty page leaves lastEnd as it was.
            for (const AssLineData &line : page.lines)
                latest = std::max(latest, line.endTime);
            lastEnd = latest;
        }
    }
    return buffer;
}

QString AssExporter::generateAssNow(const LyricDocument &document, const AssExportSettings &settings)
{
    FontService fonts;
    // The face is loaded anew for each call, and a failure thrown here or in the generation passes
    // to the caller.
    const OpenTypeFontFace face = fonts.loadSelectedFaceSync(settings.fontFaceIndex, settings.customFontPath);
    return _generateAssText(document, settings, face);
}

// Both arguments are taken by value and moved into the job, so the caller's objects may change or
// disappear while the worker runs.
QCoro::Task<QString> AssExporter::generateAss(LyricDocument document, AssExportSettings settings)
{
    // On a worker thread, so that a long song does not stall the interface.
    // A failure comes back as a value: QFuture keeps only QException types.
    using Outcome = std::pair<QString, std::exception_ptr>;
    QFuture<Outcome> future = QtConcurrent::run([document = std::move(document), settings = std::move(settings)]() -> Outcome {
        try {
            return {generateAssNow(document, settings), nullptr};
        } catch (...) {
            return {QString(), std::current_exception()};
        }
    });
    Outcome outcome = co_await future;
    // Throws the worker's original exception again in the awaiting coroutine, so callers can catch
    // the same types as with generateAssNow.
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}

LyricDocument AssExporter::_typographySampleDocument(const std::optional<QString> &singerPrefix)
{
    const auto tag = [](const char *time) {
        return std::make_unique<LyricTimeTag>(std::nullopt, QString::fromLatin1(time));
    };
    const auto text = [](const char *value) { return std::make_unique<LyricText>(QString::fromUtf8(value)); };
    const auto ruby = [&](const char *base, const char *reading, const char *time) {
        LyricNodeList nodes;
        nodes.push_back(tag(time));
        nodes.push_back(text(reading));
        return std::make_unique<LyricRuby>(QString::fromUtf8(base), std::move(nodes));
    };

    LyricNodeList first;
    first.push_back(tag("00:02:00"));
    // Only the first line carries the prefix; _generateAssText carries the singer over to the
    // second. It comes after the opening time tag, as ordinary lyric text.
    if (singerPrefix)
        first.push_back(std::make_unique<LyricText>(*singerPrefix));
    first.push_back(ruby("明日", "あした", "00:02:00"));
    first.push_back(text("の"));
    first.push_back(ruby("街道", "かいどう", "00:03:00"));
    first.push_back(tag("00:04:00"));

    LyricNodeList second;
    second.push_back(tag("00:02:10"));
    second.push_back(ruby("未来", "みらい", "00:02:10"));
    second.push_back(text("へ"));
    second.push_back(ruby("歌", "うた", "00:03:10"));
    second.push_back(text("う"));
    second.push_back(tag("00:04:10"));

    std::vector<LyricLine> lines;
    lines.emplace_back(std::move(first));
    lines.emplace_back(std::move(second));
    return LyricDocument(std::move(lines));
}

AssExportSettings AssExporter::_typographySampleSettings(const AssExportSettings &settings, bool &hasSampleSinger,
                                                         QString &samplePrefix)
{
    const auto hasAvatar = [&](const QString &name) {
        for (const auto &[key, path] : settings.singerAvatarPaths) {
            if (key == name)
                return true;
        }
        return false;
    };
    // Looks first for a configured singer with an avatar, then falls back to the first avatar
    // entry with the default colours. With neither, the settings go back unchanged and
    // samplePrefix is not written, so callers must test hasSampleSinger first.
    std::optional<SingerColorInfo> sample;
    bool inList = false;
    for (const SingerColorInfo &singer : settings.singerColors) {
        // One matching name is enough: the prefix "Alto / Bass" is chosen if only "Bass" has an
        // avatar. Names are trimmed before the exact comparison.
        for (const QString &name : singer.prefix.split(u'/')) {
            if (hasAvatar(TextRules::trimmed(name))) {
                sample = singer;
                inList = true;
                break;
            }
        }
        // The break above leaves only the loop over names; this one ends the search, so the first
        // suitable singer wins.
        if (sample)
            break;
    }
    if (!sample && !settings.singerAvatarPaths.empty()) {
        sample = SingerColorInfo{
            .prefix = settings.singerAvatarPaths.front().first,
            .preset = SingerColorPreset::none,
            .sungTextColor = settings.sungTextColor,
            .sungOutlineColor = settings.sungOutlineColor,
            .sungDecorationColor = settings.sungDecorationColor,
            .unsungTextColor = settings.unsungTextColor,
            .unsungOutlineColor = settings.unsungOutlineColor,
            .unsungDecorationColor = settings.unsungDecorationColor,
        };
    }
    hasSampleSinger = sample.has_value();
    if (!sample)
        return settings;
    samplePrefix = sample->prefix;
    AssExportSettings copy = settings;
    // The fallback singer is not in the colour list, so it is added there for its prefix to be
    // recognised. A singer found in the list is not added twice.
    if (!inList)
        copy.singerColors.push_back(*sample);
    // The prefix serves only to select the singer and is kept out of the visible sample text.
    copy.showSingerPrefixesInAss = false;
    return copy;
}

QString AssExporter::generateTypographyPreviewAssNow(const AssExportSettings &settings)
{
    bool hasSinger = false;
    QString prefix;
    const AssExportSettings sampleSettings = _typographySampleSettings(settings, hasSinger, prefix);
    // Without a sample singer no prefix is passed, so the document gets no extra text node.
    const LyricDocument document = _typographySampleDocument(hasSinger ? std::optional<QString>(prefix) : std::nullopt);
    return generateAssNow(document, sampleSettings);
}

QCoro::Task<QString> AssExporter::generateTypographyPreviewAss(AssExportSettings settings)
{
    // There is no co_await here, so unlike generateAss the work runs on the calling thread.
    co_return generateTypographyPreviewAssNow(settings);
}
