/*
 * Reads whole strings as integers, trims and tests white space, and splits text into characters or
 * grapheme clusters. Both integer readers share one digit scan and differ in their range checks.
 * Trimming and the blank test share one white space set, so they agree on what is blank. Cluster
 * splitting uses ICU and falls back to characters(), which keeps surrogate pairs whole.
 */
#include "models/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace TextRules {

namespace {

// Optional sign and decimal digits, accumulated towards the negative side so
// that the minimum of qint64 fits too.
struct SignedDigits {
    bool valid = false;
    bool negative = false;
    // The value with its sign made negative: "5" and "-5" both give -5.
    qint64 negated = 0;
};

// The whole text must match: an empty text, a lone sign, a blank or any other character leaves
// valid false.
SignedDigits readSignedDigits(QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    SignedDigits result;
    if (p != end && (*p == u'+' || *p == u'-')) {
        result.negative = *p == u'-';
        ++p;
    }
    if (p == end)
        return result;
    qint64 value = 0;
    for (; p != end; ++p) {
        const unsigned digit = unsigned(*p) - u'0';
        if (digit > 9)
            return result;
        // For "12" the value goes 0, -1, -12. Overflow ends the scan with valid still false.
        if (__builtin_mul_overflow(value, qint64(10), &value) || __builtin_sub_overflow(value, qint64(digit), &value))
            return result;
    }
    result.valid = true;
    result.negated = value;
    return result;
}

} // namespace

std::optional<qint64> readInt64(QStringView text)
{
    const SignedDigits digits = readSignedDigits(text);
    if (!digits.valid)
        return std::nullopt;
    if (digits.negative)
        return digits.negated;
    // "9223372036854775808" without a minus gets this far, but its positive value does not fit in
    // qint64.
    if (digits.negated == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -digits.negated;
}

// Accepts "-2147483648" but refuses "2147483648", one past the largest int.
std::optional<int> readInt(QStringView text)
{
    const SignedDigits digits = readSignedDigits(text);
    if (!digits.valid)
        return std::nullopt;
    // negated is never positive: only its lower end needs a check on both sides.
    if (digits.negated < (digits.negative ? qint64(std::numeric_limits<int>::min()) : -qint64(std::numeric_limits<int>::max())))
        return std::nullopt;
    return static_cast<int>(digits.negative ? digits.negated : -digits.negated);
}

bool isTrimSpace(char16_t c)
{
    // Each entry is a single UTF-16 unit and none is a surrogate, so trimming cannot split a pair.
    // The zero-width space U+200B is not in the set.
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimSpace(text[end - 1].unicode()))
        --end;
    return end == text.size() ? text : text.left(end);
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    // Stopping at begin makes an all-blank text come out empty.
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return (begin == 0 && end == text.size()) ? text : text.mid(begin, end - begin);
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!isTrimSpace(c.unicode()))
            return false;
    }
    // An empty text counts as blank too.
    return true;
}

// An unpaired surrogate counts as one unit, so a loop adding this length still moves forward.
int characterLengthAt(QStringView text, qsizetype index)
{
    if (index + 1 < text.size() && text[index].isHighSurrogate() && text[index + 1].isLowSurrogate())
        return 2;
    return 1;
}

QStringList characters(const QString &text)
{
    QStringList out;
    for (qsizetype i = 0; i < text.size();) {
        const int length = characterLengthAt(text, i);
        out.append(text.mid(i, length));
        i += length;
    }
    return out;
}

QStringList graphemeClusters(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Creating a break iterator costs far more than using one, and an export
    // asks for thousands of texts: keep one per thread.
    thread_local const std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // The initialiser runs once per thread, so after a failure that thread keeps using
        // characters().
        if (U_FAILURE(status))
            created.reset();
        return created;
    }();
    if (!breaks)
        return characters(text);
    // A read-only alias of the string's code units; no copy.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    breaks->setText(alias);
    QStringList out;
    int32_t start = breaks->first();
    // Boundaries are UTF-16 offsets, the same units mid() takes: "e", U+0301, "a" has boundaries
    // 0, 2 and 3, giving two clusters.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        out.append(text.mid(start, end - start));
    return out;
}

} // namespace TextRules
