/*
 * Splits raw lyric text into coloured spans, one line at a time, and hands them to Qt as formats.
 * Qt calls highlightBlock for a block; the flags left by the block before are unpacked from its
 * state, lineSpans moves them along the line, and the result becomes this block's state. A changed
 * state makes Qt highlight the next block too, so an edit to a ruby carries down the text.
 */
#include "views/lrc_syntax_controller.h"

#include "widgets/theme.h"

#include <QTextCharFormat>

namespace {

int packFlags(const LrcSyntaxController::Flags &flags)
{
    return (flags.inRuby ? 1 : 0) | (flags.afterBar ? 2 : 0);
}

LrcSyntaxController::Flags unpackFlags(int state)
{
    // The state is -1 before the first block, where neither flag is set.
    if (state < 0)
        return {};
    return {bool(state & 1), bool(state & 2)};
}

} // namespace

LrcSyntaxController::LrcSyntaxController(QTextDocument *document) : QSyntaxHighlighter(document) {}

const QRegularExpression &LrcSyntaxController::_syntaxRegex()
{
    // The tag alternative stands first, so "[a|b]" is one tag and its bar changes no flag.
    static const QRegularExpression regex(QStringLiteral("(\\[.*?\\])|([{}|\uFF0B])"));
    return regex;
}

QList<LrcSyntaxController::Span> LrcSyntaxController::lineSpans(const QString &line, Flags &flags)
{
    QList<Span> spans;
    // Reads the flags as they stand, so the text before a match must be added before that match
    // changes them: "{漢|かん}" gives a plain span at 1 and a reading at 3, length 2.
    const auto plain = [&](int start, int end) {
        if (end > start)
            spans.append(Span{start, end - start, flags.inRuby && flags.afterBar ? SpanKind::reading : SpanKind::plain});
    };
    int position = 0;
    QRegularExpressionMatchIterator matches = _syntaxRegex().globalMatch(line);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const int start = int(match.capturedStart());
        const int length = int(match.capturedLength());
        plain(position, start);
        spans.append(Span{start, length, SpanKind::syntax});
        const QChar first = line.at(start);
        if (first == QLatin1Char('{')) {
            flags.inRuby = true;
            flags.afterBar = false;
        } else if (first == QLatin1Char('|')) {
            flags.afterBar = true;
        } else if (first == QLatin1Char('}')) {
            flags.inRuby = false;
            flags.afterBar = false;
        }
        position = start + length;
    }
    plain(position, int(line.size()));
    return spans;
}

void LrcSyntaxController::highlightBlock(const QString &text)
{
    Flags flags = unpackFlags(previousBlockState());
    QTextCharFormat syntax;
    syntax.setForeground(Theme::outline());
    QTextCharFormat reading;
    reading.setForeground(Theme::primary());
    for (const Span &span : lineSpans(text, flags)) {
        if (span.kind == SpanKind::syntax)
            setFormat(span.start, span.length, syntax);
        else if (span.kind == SpanKind::reading)
            setFormat(span.start, span.length, reading);
    }
    setCurrentBlockState(packFlags(flags));
}
