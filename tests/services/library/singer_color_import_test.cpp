/*
 * Feeds pasted singer colour text to parseSingerColorText and checks which rows it accepts, skips
 * or rejects. The first two tests push each text through only(), which reduces the parse to one
 * string, so that a table row is simply an input beside its literal expectation. The last test
 * reads the result structure itself: counts, singer order, converted colours and line numbers.
 * Messages are compared word for word, so rewording one in either language means editing these
 * tables too.
 */
#include "services/library/singer_color_import.h"

#include <gtest/gtest.h>

using namespace SingerColorImport;

namespace {

// Six valid colour cells, tab-separated, and the same for pipes.
const QString V = QStringLiteral("#0572A4/#052951\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696");
// Either constant supplies six of the seven columns, so a text needs just a name in front to be
// complete. The first cell is a gradient, written as two colours with a slash.
const QString P = QStringLiteral("#0572A4/#052951 | #FFFFFF | #E1E196 | #DCF0FC | #43464A | #E19696");

// Without errors, validLineCount tells a row that was read from one that was passed over, such as
// a heading; both would otherwise look like success.
QString only(const QString &text, bool chinese = false)
{
    const SingerColorImportResult result = parseSingerColorText(text);
    if (result.errors.empty())
        return result.validLineCount == 0 ? QStringLiteral("(skipped)") : QStringLiteral("(accepted)");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a QString. A second error is therefore reported, yet the first message
    // still comes back for comparison.
    EXPECT_EQ(result.errors.size(), 1u) << text.toStdString();
    return message(result.errors.front(), chinese);
}

} // namespace

TEST(SingerColorImport, OneLineTexts)
{
    const QString tab = QStringLiteral("\t");
    // The outer pipes frame the row and add no columns, so this text holds six cells and is one
    // short.
    const QString sevenRow = QStringLiteral("| a | b | c | d | e | f |");
    // A leading or trailing tab adds no column either: the row that starts with a tab counts six,
    // and the one that ends in a tab is accepted. A blank name is reported for the pipe form,
    // where the empty cell between two pipes still counts.
    struct Row {
        QString text;
        QString expected;
    };
    // A lone carriage return does not end a row. Two tab rows joined by one count 1 + 6 + 6 = 13
    // cells, as the last colour and the next name share a cell; two pipe rows count 7 + 1 + 7 =
    // 15, as the return gets a cell of its own. Where a text has both separators the tab wins,
    // which leaves the pipe of A|B inside the name.
    const std::vector<Row> rows = {
        {QStringLiteral("Bass #0000AF"), QStringLiteral("1 行目：Tab または | で7列に区切ってください")},
        {QStringLiteral("｜Alto｜#0000AF｜#0000AF｜#0000AF｜#0000AF｜#0000AF｜#0000AF｜"),
         QStringLiteral("1 行目：Tab または | で7列に区切ってください")},
        {sevenRow, QStringLiteral("1 行目：7列必要ですが、6列あります")},
        {QStringLiteral("Alto") + tab + V + tab + QStringLiteral("#000000"), QStringLiteral("1 行目：7列必要ですが、8列あります")},
        {tab + V, QStringLiteral("1 行目：7列必要ですが、6列あります")},
        {QStringLiteral("| --- | --- |"), QStringLiteral("1 行目：7列必要ですが、2列あります")},
        {QStringLiteral("| | ") + P + QStringLiteral(" |"), QStringLiteral("1 行目：歌手名を入力してください")},
        {QStringLiteral("A|B") + tab + V, QStringLiteral("1 行目：歌手名に「|」や改行は使用できません")},
        {QStringLiteral("Al\rto") + tab + V, QStringLiteral("1 行目：歌手名に「|」や改行は使用できません")},
        {QStringLiteral("Al\u0007to") + tab + V, QStringLiteral("1 行目：歌手名に制御文字は使用できません")},
        {QStringLiteral("\u001b[1mA") + tab + V, QStringLiteral("1 行目：歌手名に制御文字は使用できません")},
        {QStringLiteral("Alto\t#0000AG\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696"),
         QStringLiteral("1 行目：歌唱済み文字色「#0000AG」の形式が正しくありません")},
        {QStringLiteral("Alto\t#0000AF\tFFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696"),
         QStringLiteral("1 行目：歌唱済み縁取り色「FFFFFF」の形式が正しくありません")},
        {QStringLiteral("Alto\t#0000AF\t#FFFFFF\t#E1E196/\t#DCF0FC\t#43464A\t#E19696"),
         QStringLiteral("1 行目：歌唱済み飾り色「#E1E196/」の形式が正しくありません")},
        {QStringLiteral("Alto\t#0000AF\t#FFFFFF\t#E1E196\t#E1E1FF / #FFFFFF\t#43464A\t#E19696"),
         QStringLiteral("1 行目：未歌唱文字色「#E1E1FF / #FFFFFF」の形式が正しくありません")},
        {QStringLiteral("Alto\t#0000AF\t#FFFFFF\t#E1E196\t#DCF0FC\t＃000000\t#E19696"),
         QStringLiteral("1 行目：未歌唱縁取り色「＃000000」の形式が正しくありません")},
        {QStringLiteral("Alto\t#0000AF\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#９６BFFF"),
         QStringLiteral("1 行目：未歌唱飾り色「#９６BFFF」の形式が正しくありません")},
        // The first bad cell is the one named.
        {QStringLiteral("Alto\t#0000AF\tbad3\t#E1E196\tbad5\t#43464A\t#E19696"),
         QStringLiteral("1 行目：歌唱済み縁取り色「bad3」の形式が正しくありません")},
        {QStringLiteral("|－－－|－－－|－－－|－－－|－－－|－－－|－－－|"),
         QStringLiteral("1 行目：歌唱済み文字色「－－－」の形式が正しくありません")},
        {QStringLiteral("歌手") + tab + V, QStringLiteral("(skipped)")},
        {QStringLiteral("**Singer**\ta\tb\tc\td\te\tf"), QStringLiteral("(skipped)")},
        {QStringLiteral("| プリセット名 | 歌唱済み文字色 | 歌唱済み縁取り色 | 歌唱済み飾り色 | 未歌唱文字色 | 未歌唱縁取り色 | 未歌唱飾り色 |"),
         QStringLiteral("(skipped)")},
        {QStringLiteral("|:---|:---:|---:|---|---|---|---|"), QStringLiteral("(skipped)")},
        {QStringLiteral("Alto\t") + V + QStringLiteral("\r\nBass\t") + V, QStringLiteral("(accepted)")},
        {QStringLiteral("Alto\t") + V + QStringLiteral("\rBass\t") + V, QStringLiteral("1 行目：7列必要ですが、13列あります")},
        {QStringLiteral("| Alto | ") + P + QStringLiteral(" |\r| Bass | ") + P + QStringLiteral(" |"),
         QStringLiteral("1 行目：7列必要ですが、15列あります")},
        {QStringLiteral("\u3000Alto\u3000\t") + V, QStringLiteral("(accepted)")},
        {QStringLiteral("Alto\t") + V + tab, QStringLiteral("(accepted)")},
        {QStringLiteral("| Alto | ") + P + QStringLiteral(" |"), QStringLiteral("(accepted)")},
        {QStringLiteral("Alto | ") + P, QStringLiteral("(accepted)")},
        {QString(1000000, QLatin1Char('A')), QStringLiteral("1 行目：Tab または | で7列に区切ってください")},
    };
    // The label is cut to 80 characters because one of the texts is a million characters long.
    for (const Row &row : rows)
        EXPECT_EQ(only(row.text), row.expected) << row.text.left(80).toStdString();
}

// The parser takes no language, only message() does, so these rows check wording and not a second
// way of parsing.
TEST(SingerColorImport, MessagesInChinese)
{
    struct Row {
        QString text;
        QString expected;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("Bass #0000AF"), QStringLiteral("第 1 行：请使用 Tab 或 | 分隔为 7 列")},
        {QStringLiteral("| a | b |"), QStringLiteral("第 1 行：需要 7 列，实际为 2 列")},
        {QStringLiteral("\t") + V, QStringLiteral("第 1 行：需要 7 列，实际为 6 列")},
        {QStringLiteral("| | ") + P + QStringLiteral(" |"), QStringLiteral("第 1 行：请输入歌手名")},
        {QStringLiteral("A|B\t") + V, QStringLiteral("第 1 行：歌手名不能包含“|”或换行")},
        {QStringLiteral("A\u0007\t") + V, QStringLiteral("第 1 行：歌手名不能包含控制字符")},
        {QStringLiteral("Alto\tx\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696"),
         QStringLiteral("第 1 行：已演唱文字颜色“x”格式不正确")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(only(row.text, true), row.expected) << row.text.toStdString();
}

TEST(SingerColorImport, SingersCountsAndLineNumbers)
{
    const QString text = QStringLiteral("\uFEFFAlto\t") + V + QStringLiteral("\n\nBass\tbad\n| ALTO | ") + P
                         + QStringLiteral(" |\nAlto\t#111111\t#222222\t#333333\t#444444\t#555555\t#666666/#777777\n");
    const SingerColorImportResult result = parseSingerColorText(text);
    EXPECT_EQ(result.validLineCount, 3);
    EXPECT_EQ(result.duplicateCount(), 1);
    ASSERT_EQ(result.singers.size(), 2u);
    // Alto keeps its first place with the later row's colours; ALTO is another singer.
    EXPECT_EQ(result.singers[0].prefix, QStringLiteral("Alto"));
    EXPECT_EQ(result.singers[0].sungTextColor.color0, QColor(0x11, 0x11, 0x11));
    EXPECT_EQ(result.singers[0].unsungDecorationColor.mode, AssColorMode::gradient);
    // The part after the slash lands in color100, the part before it in color0.
    EXPECT_EQ(result.singers[0].unsungDecorationColor.color100, QColor(0x77, 0x77, 0x77));
    EXPECT_EQ(result.singers[0].preset, SingerColorPreset::none);
    EXPECT_EQ(result.singers[1].prefix, QStringLiteral("ALTO"));
    EXPECT_EQ(result.singers[1].sungTextColor.mode, AssColorMode::gradient);
    EXPECT_EQ(result.singers[1].sungTextColor.color0, QColor(0x05, 0x72, 0xA4));
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, 3);  // the empty line counts

    // A BOM is dropped only at the start.
    EXPECT_EQ(parseSingerColorText(QStringLiteral("x\uFEFFAlto\t") + V).singers[0].prefix, QStringLiteral("x\uFEFFAlto"));

    // A large paste: every second row bad.
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += (i % 2 == 0 ? QStringLiteral("S%1\t").arg(i) + V : QStringLiteral("S%1 #000000").arg(i)) + QLatin1Char('\n');
    const SingerColorImportResult many = parseSingerColorText(big);
    EXPECT_EQ(many.validLineCount, 10000);
    EXPECT_EQ(many.singers.size(), 10000u);
    EXPECT_EQ(many.errors.size(), 10000u);
    EXPECT_EQ(many.errors.back().line, 20000);
}
