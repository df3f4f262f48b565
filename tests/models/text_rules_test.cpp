/*
 * Runs one table of texts through both integer readers and expects either the exact number or no
 * value at all. Both readers accept the same form, one optional sign and then ASCII digits up to
 * the end of the text, so the two result columns differ only where a number fits 64 bits but not
 * int.
 */
#include "models/text_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TextRules, ReadsIntegersOfBothWidths)
{
    constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    struct Case {
        const char16_t *text;
        std::optional<qint64> asInt64;
        // Empty also for numbers that only asInt64 can hold: 2147483648 is one past the int
        // maximum, while -2147483648 is still the int minimum and is read by both.
        std::optional<int> asInt;
    };
    const Case cases[] = {
        {u"0", 0, 0},
        {u"+5", 5, 5},
        {u"-5", -5, -5},
        {u"007", 7, 7},
        {u"+0000000000000000000000001", 1, 1},
        {u"2147483647", 2147483647, 2147483647},
        {u"2147483648", 2147483648, std::nullopt},
        {u"-2147483648", -2147483648LL, std::numeric_limits<int>::min()},
        {u"-2147483649", -2147483649LL, std::nullopt},
        {u"9223372036854775807", int64Max, std::nullopt},
        {u"9223372036854775808", std::nullopt, std::nullopt},
        {u"-9223372036854775808", int64Min, std::nullopt},
        {u"-9223372036854775809", std::nullopt, std::nullopt},
        {u"99999999999999999999", std::nullopt, std::nullopt},
        {u"", std::nullopt, std::nullopt},
        {u"+", std::nullopt, std::nullopt},
        {u"-", std::nullopt, std::nullopt},
        {u"+-1", std::nullopt, std::nullopt},
        {u" 1", std::nullopt, std::nullopt},
        {u"1 ", std::nullopt, std::nullopt},
        {u"1a", std::nullopt, std::nullopt},
        {u"00:01:00", std::nullopt, std::nullopt},
        {u"\uFF11", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const QStringView text(c.text);
        EXPECT_EQ(TextRules::readInt64(text), c.asInt64) << text.toString().toStdString();
        EXPECT_EQ(TextRules::readInt(text), c.asInt) << text.toString().toStdString();
    }
}

} // namespace
