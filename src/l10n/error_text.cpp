/*
 * Turns exceptions into text and shortens that text for a snack bar. Shortening drops the tool
 * banner and blank lines, keeps the first remaining line as the head and up to three closing lines
 * as the tail, and limits the result to 300 UTF-16 units. When the shown text differs from the
 * input, the full input goes to the debug log, so nothing is lost to someone tracing an error.
 */
#include "l10n/error_text.h"

#include "models/text_rules.h"
#include "services/debug_log.h"
#include "services/service_errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr qsizetype maxTailLines = 3;
constexpr qsizetype maxCharacters = 300;
constexpr qsizetype maxHeadCharacters = 120;

// Cuts without splitting a surrogate pair.
QString leftPart(const QString &text, qsizetype count)
{
    // If the last unit kept would be the first half of a pair, the cut moves back by one, so the
    // result may be one unit shorter than count.
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

QString rightPart(const QString &text, qsizetype count)
{
    qsizetype start = text.size() - count;
    // Here the cut moves forward past a stray second half, again giving one unit less rather than
    // more.
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate())
        ++start;
    return text.mid(start);
}

} // namespace

QString errorText(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const ServiceError *>(&error))
        return service->textForm();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    // A null pointer skips the rethrow, and an exception not derived from std::exception is
    // swallowed; both reach the generic text below.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QString snackBarErrorText(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // ffmpeg's tools open with "<tool> version ...", then build details.
    static const QRegularExpression banner(QStringLiteral("\\b(?:ffmpeg|ffprobe|ffplay) version "));
    static const QRegularExpression buildDetails(QStringLiteral("^\\s*(?:built with |configuration:)"));
    static const QRegularExpression libraryVersion(
        QStringLiteral("^\\s*lib[a-z0-9_]+\\s+\\d+\\.\\s*\\d+\\.\\s*\\d+\\s*/\\s*\\d+\\.\\s*\\d+\\.\\s*\\d+\\s*$"));

    QStringList lines;
    for (QString line : text.split(lineBreak)) {
        const QRegularExpressionMatch start = banner.match(line);
        // The banner test comes first because it can keep part of a line: "Export failed: ffmpeg
        // version ..." leaves "Export failed:".
        if (start.hasMatch())
            line.truncate(start.capturedStart()); // what stood before the banner is the error's own lead
        else if (buildDetails.match(line).hasMatch() || libraryVersion.match(line).hasMatch())
            continue;
        line = TextRules::trimmedEnd(line);
        if (!TextRules::isBlank(line))
            lines << line;
    }
    if (lines.isEmpty()) {
        if (!text.isEmpty())
            debugLog(QStringLiteral("Error shown shortened: "), text);
        return QString();
    }

    QString head = lines.takeFirst();
    // The ellipsis takes one place, so a long head is cut to 119 units and ends at 120 at most.
    if (head.size() > maxHeadCharacters)
        head = leftPart(head, maxHeadCharacters - 1) + QChar(0x2026);
    if (lines.size() > maxTailLines)
        lines = lines.mid(lines.size() - maxTailLines);
    QString tail = lines.join(QLatin1Char('\n'));
    // One unit is set aside for the line break. A head of 120 leaves 179, so a longer tail becomes
    // an ellipsis and its last 178 units, 300 in all.
    const qsizetype budget = maxCharacters - head.size() - 1;
    if (tail.size() > budget)
        tail = QChar(0x2026) + rightPart(tail, budget - 1);
    const QString shown = tail.isEmpty() ? head : head + QLatin1Char('\n') + tail;
    if (shown != text)
        debugLog(QStringLiteral("Error shown shortened: "), text);
    return shown;
}

QString snackBarErrorText(std::exception_ptr error)
{
    return snackBarErrorText(errorText(error));
}
