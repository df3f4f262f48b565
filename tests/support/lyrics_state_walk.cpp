// A walk over the lyrics state driven by bytes: a text, then selections and
// commands (presses and releases included). After every step the raw text
// reads back to the document the state holds, a refused command leaves
// everything as it was, and no command makes a lone surrogate. Shared by the
// fuzz target and the bounded random test.
#include "support/lyrics_state_walk.h"

#include "parser/lrc_parser.h"
#include "services/lyrics/lyrics_state_service.h"

#include <QString>
#include <QStringList>

#include <algorithm>

namespace {

// The vocabulary for generated texts: loose brackets, digits and separators that form tags only
// when they meet, next to whole tags, line breaks and a half-open ruby. It also holds characters
// outside the BMP and a high surrogate on its own, so broken UTF-16 gets in as well. A byte
// selects an entry by position, so inserting or reordering entries changes the walk that given
// bytes produce.
const QStringList &pieces()
{
    static const QStringList list = {
        QStringLiteral("["), QStringLiteral("]"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("|"),
        QString::fromUtf8("＋"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("10"),
        QStringLiteral(":"), QString::fromUtf8("き"), QString::fromUtf8("ょ"), QString::fromUtf8("う"),
        QString::fromUtf8("今"), QString::fromUtf8("\xF0\xA0\xAE\xB7"), QString::fromUtf8("\xF0\x9F\x98\x80"),
        QStringLiteral(" "), QStringLiteral("a"), QStringLiteral("-"), QStringLiteral("[1]"),
        QStringLiteral("[2|00:01:00]"), QString::fromUtf8("{今日|"), QStringLiteral("[10]"), QStringLiteral("[]"),
        QStringLiteral("\n"), QString(QChar(0xD842)), QString(QChar(0x3000)), QStringLiteral("Aki"),
        QStringLiteral("[3]"), QStringLiteral("[ti:x]"), QStringLiteral("\r")};
    return list;
}

// Reads the input front to back. Once it is used up, next() gives 0, so a step begun with the last
// byte still completes; the walk asks empty() only between steps.
class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : _data(data), _size(size) {}
    bool empty() const { return _at >= _size; }
    int next() { return _at < _size ? _data[_at++] : 0; }
    // Runs from -8 to 247: a byte of 3 gives -5, and exhausted input gives -8.
    int nextSigned() { return next() - 8; }
    QString piece() { return pieces()[next() % pieces().size()]; }
    // Takes one byte for the count and one for each piece. The + 1 lets both zero and maxPieces
    // occur: with maxPieces 4, a byte of 9 gives 9 % 5 = 4 pieces.
    QString text(int maxPieces)
    {
        QString out;
        const int count = next() % (maxPieces + 1);
        for (int i = 0; i < count; ++i)
            out += piece();
        return out;
    }

private:
    // Borrowed, so the caller's buffer must outlive the reader.
    const std::uint8_t *_data;
    std::size_t _size;
    std::size_t _at = 0;
};

// Declared ahead because the two comparisons call each other: a ruby node holds a node list of its
// own.
bool sameNodes(const LyricNodeList &a, const LyricNodeList &b);

// The kinds are compared first, so the casts of b below can be dereferenced once the matching cast
// of a succeeds.
bool sameNode(const LyricNode &a, const LyricNode &b)
{
    if (a.kind() != b.kind())
        return false;
    if (const auto *text = a.asText())
        return text->text == b.asText()->text;
    if (const auto *tag = a.asTimeTag())
        return tag->type == b.asTimeTag()->type && tag->time == b.asTimeTag()->time;
    if (const auto *ruby = a.asRuby())
        return ruby->baseText == b.asRuby()->baseText && sameNodes(ruby->rubyNodes, b.asRuby()->rubyNodes);
    // A kind without a branch above is compared by the LRC text it writes.
    return a.toLrcString() == b.toLrcString();
}

bool sameNodes(const LyricNodeList &a, const LyricNodeList &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameNode(*a[i], *b[i]))
            return false;
    }
    return true;
}

bool sameDocument(const LyricDocument &a, const LyricDocument &b)
{
    if (a.lines.size() != b.lines.size())
        return false;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        if (!sameNodes(a.lines[i].nodes, b.lines[i].nodes))
            return false;
    }
    return true;
}

// A high half followed by a low half is skipped as a pair; any other surrogate counts. For D842
// D842 DFB7 the first unit counts and the other two form a pair, which gives 1.
qsizetype loneSurrogates(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            ++count;
    }
    return count;
}

std::string failure(int step, const char *what, const LyricsStateService &state)
{
    return "step " + std::to_string(step) + ": " + what + "; raw text: " + state.rawText().toStdString();
}

} // namespace

// The first byte sets the tagging offset, the next ones the starting text, and the rest the steps.
// Nothing else feeds the walk, so the bytes of a failure are enough to replay it.
std::optional<std::string> walkLyricsState(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    LyricsStateService state;
    int refusals = 0;
    // Without a context object the lambda runs directly inside the emitting call, so the counter
    // is up to date as soon as a command returns.
    QObject::connect(&state, &LyricsStateService::refused, [&refusals] { ++refusals; });
    state.taggingOffsetMs = in.nextSigned() * 10;
    state.loadLrcText(in.text(24));
    const QStringList names = {QStringLiteral("Aki"), QStringLiteral("Ben"), QStringLiteral("A|")};

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        // Copies from before the step, against which a refusal and the surrogate count are judged
        // afterwards.
        const QString rawBefore = state.rawText();
        const auto selectionBefore = state.selectionPath();
        const auto cursorBefore = state.activeCursor();
        const qsizetype loneBefore = loneSurrogates(rawBefore);
        const int refusalsBefore = refusals;
        // Cleared by the steps that must not refuse; those are also exempt from the surrogate
        // check.
        bool command = true;
        // Values 0 to 18 have a case of their own; 19 reaches the default and loads a new text.
        switch (in.next() % 20) {
        case 0: {
            // Mostly places that exist, now and then far outside.
            const int far = in.next();
            // A far byte below 16 gives offsets from -8 to 232 in steps of 16, so 3 gives 40, and
            // reads no further byte for the offset. Otherwise the offset is -1 to 4, which
            // includes one place before the start.
            const int line = in.next() % 3, node = in.next() % 8, offset = far < 16 ? far * 16 - 8 : in.next() % 6 - 1;
            // Gives -2 to 5; the two negative values stand for no tag index.
            const int tag = in.next() % 8 - 2;
            state.setSelection(line, node, offset, tag < 0 ? std::nullopt : std::optional<int>(tag));
            command = false;
            break;
        }
        case 1: state.addCursorToSelected(); break;
        case 2: state.removeCursorFromSelected(); break;
        case 3: state.toggleEndTag(); break;
        // The new ruby text may itself contain a lone surrogate or tag syntax, yet this counts as
        // a command, so the checks below apply in full.
        case 4: state.updateRubyText(in.text(4)); break;
        case 5: state.mergeSelectedWithNext(); break;
        case 6: state.splitSelectedNode(); break;
        case 7: {
            const int which = in.next();
            // Three quarters of the byte range pick a known name; the rest make up a prefix, which
            // may be empty.
            state.togglePrefixBeforeSelection(which < 192 ? names[which % names.size()] : in.text(2), names);
            break;
        }
        case 8: state.startTagging(); command = false; break;
        case 9: state.setActiveCursorByTap(in.next() % 4, in.next() % 12, in.next() % 4); command = false; break;
        case 10: state.recordTimestamp(qint64(in.next()) * 250'000); break;
        case 11: state.recordEndTag(qint64(in.next()) * 250'000); break;
        case 12: state.stopTagging(); command = false; break;
        // Shifts run from -4000 to 123500, so timestamps are also pushed backwards.
        case 13: state.shiftAllTimestamps(qint64(in.nextSigned()) * 500); break;
        case 14: state.toggleGlobalTimeShiftMode(qint64(in.next()) * 100'000); break;
        case 15: state.setGlobalTimeShiftTargetTime(qint64(in.next()) * 100'000); command = false; break;
        case 16: {
            // The editor types somewhere in the raw text.
            QString raw = state.rawText();
            // The position is capped at the length but may fall between the halves of a surrogate
            // pair, and the typed pieces may hold a lone one. That is why typing is not treated as
            // a command.
            raw.insert(std::min<qsizetype>(in.next(), raw.size()), in.text(2));
            state.updateFromRawText(raw);
            command = false;
            break;
        }
        case 17: (void)state.matchingPrefixAtSelection(names); command = false; break;
        case 18: (void)state.getSelectedNode(); (void)state.activeCursorHasEndTag(); command = false; break;
        default: state.loadLrcText(in.text(24)); command = false; break;
        }

        // With no document there is nothing to compare, but the refusal and surrogate checks still
        // run.
        if (const LyricDocument *document = state.document()) {
            const LyricDocument readBack = LrcParser::parseDocument(state.rawText());
            if (!sameDocument(readBack, *document))
                return failure(step, "the raw text reads back as another document", state);
            // The service has its own notion of equality; it must agree with the node-by-node
            // comparison that has just passed.
            if (!LyricsStateService::readsBackTheSame(*document, readBack))
                return failure(step, "the document does not compare equal to its read-back", state);
        }
        if (refusals != refusalsBefore) {
            // A refused command must report exactly once.
            if (!command || refusals != refusalsBefore + 1)
                return failure(step, "a refusal without a command", state);
            if (state.rawText() != rawBefore || state.selectionPath() != selectionBefore || state.activeCursor() != cursorBefore)
                return failure(step, "a refused command changed the state", state);
        }
        // Compared with the count before the step and not with zero, because a loaded or typed
        // text may already contain lone surrogates.
        if (command)
            if (loneSurrogates(state.rawText()) > loneBefore)
                return failure(step, "a command made a lone surrogate", state);
    }
    return std::nullopt;
}
