// Rows as a viewer sees them: exported files drawn by libass, each row alone,
// so that rows shown together can be checked for shared ink and every glyph
// for lying inside the frame.
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_render.h"
#include "support/temp_folders.h"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

struct Event {
    QString start;
    QString end;
    double x = 0;
    double y = 0;
};

// The layer-1 events of a style that draw the given text.
std::vector<Event> eventsFor(const QString &ass, const QString &style, const QString &text)
{
    const QRegularExpression re(QStringLiteral("^Dialogue: 1,([^,]*),([^,]*),") + QRegularExpression::escape(style)
                                    + QStringLiteral(",,0,0,0,,\\{[^}]*\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)[^}]*\\}")
                                    + QRegularExpression::escape(text) + u'$',
                                QRegularExpression::MultilineOption);
    std::vector<Event> found;
    for (auto it = re.globalMatch(ass); it.hasNext();) {
        const auto m = it.next();
        found.push_back(Event{m.captured(1), m.captured(2), m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    return found;
}

Event onlyEvent(const QString &ass, const char *text)
{
    const auto found = eventsFor(ass, QStringLiteral("DefaultSung"), QString::fromUtf8(text));
    EXPECT_EQ(found.size(), 1u) << text;
    return found.empty() ? Event{} : found.front();
}

// No two rows shown together share ink, and every glyph lies inside the frame.
void expectRowsFit(const QString &ass, const QString &fontsDir)
{
    const QStringList faults = rowInkFaults(ass, fontsDir);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

AssColorValue solid(quint32 rgb) { return solidAssColor(0xFF000000u | rgb); }

SingerColorInfo singer(const QString &prefix, quint32 sungRgb)
{
    const AssExportSettings d = defaultAssExportSettings();
    return SingerColorInfo{.prefix = prefix,
                           .preset = SingerColorPreset::none,
                           .sungTextColor = solid(sungRgb),
                           .sungOutlineColor = d.sungOutlineColor,
                           .sungDecorationColor = d.sungDecorationColor,
                           .unsungTextColor = d.unsungTextColor,
                           .unsungOutlineColor = d.unsungOutlineColor,
                           .unsungDecorationColor = d.unsungDecorationColor};
}

class AssRowFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fontsDir = writeBuiltInFontFolder(folders.temp() + QStringLiteral("/fonts"));
        QImage avatar(40, 40, QImage::Format_RGB32);
        avatar.fill(QColor(255, 127, 0));
        avatarPath = folders.root() + QStringLiteral("/Ａ.png");
        ASSERT_TRUE(avatar.save(avatarPath));
        settings.singerColors = {singer(QStringLiteral("Ａ"), 0x00C000), singer(QStringLiteral("Ｂ"), 0x0000FF)};
        settings.singerAvatarPaths = {{QStringLiteral("Ａ"), avatarPath}};
    }

    QString generate(const QString &lrc) const
    {
        return AssExporter::generateAssNow(LrcParser::parseDocument(lrc), settings);
    }

    TempFolders folders;
    QString fontsDir;
    QString avatarPath;
    AssExportSettings settings = defaultAssExportSettings();
};

}  // namespace

TEST_F(AssRowFitTest, RowsOfTheNextPageWaitForTheBandsTheyMeet)
{
    // A duet: Ａ has an avatar, Ｂ none. Page 1 holds a line of Ｂ over a line
    // of Ａ with its avatar row, so both stand one avatar row higher than the
    // rows of page 2 (two lines of Ｂ) that follow them.
    const QString ass = generate(QStringLiteral("[00:05:00]Ｂあいう[00:07:00]\n[00:07:00]Ａかきく[00:09:00]\n"
                                                "[00:10:00]Ｂさしす[00:11:00]\n[00:11:00]たちつてとなにぬ[00:13:00]\n"));
    const Event ka = onlyEvent(ass, "か");
    const Event sa = onlyEvent(ass, "さ");
    const Event ta = onlyEvent(ass, "た");
    // The lower row of page 2 stands less than a row pitch below Ａ's row:
    // it waits until Ａ's row and avatar have gone (9.2 s), and so does the
    // upper one, which meets both rows of page 1.
    ASSERT_GT(ta.y - ka.y, 0);
    ASSERT_LT(ta.y - ka.y, 2 * 85 + 13);
    EXPECT_EQ(ka.end, QStringLiteral("0:00:09.20"));
    EXPECT_EQ(ta.start, QStringLiteral("0:00:09.20"));
    EXPECT_EQ(sa.start, QStringLiteral("0:00:09.20"));
    expectRowsFit(ass, fontsDir);
}

TEST_F(AssRowFitTest, AvatarRowWaitsForTheBandsItMeets)
{
    // Both pages hold a line of Ａ with its avatar row, on page 1 as the
    // lower line, on page 2 as the upper one. Page 2's upper row stands where
    // page 1's upper row stood (gone at 6.2 s); its avatar row reaches into
    // the band of page 1's lower row, shown until 9.7 s.
    const QString ass = generate(QStringLiteral("[00:05:00]あいう[00:06:00]\n[00:06:00]Ａかきく[00:09:50]\n"
                                                "[00:10:00]さしす[00:11:00]\n[00:11:00]Ｂたちつ[00:12:00]\n"));
    const Event sa = onlyEvent(ass, "さ");
    EXPECT_NEAR(onlyEvent(ass, "か").y - sa.y, 2 * 85 + 13, 0.11);
    EXPECT_EQ(sa.start, QStringLiteral("0:00:07.00"));
    const QRegularExpression avatar(QStringLiteral("^Dialogue: 2,([^,]*),([^,]*),SingerAvatar,"),
                                    QRegularExpression::MultilineOption);
    QStringList shows;
    for (auto it = avatar.globalMatch(ass); it.hasNext();)
        shows.append(it.next().captured(1));
    EXPECT_EQ(shows, QStringList({QStringLiteral("0:00:03.00"), QStringLiteral("0:00:09.70")}));
    expectRowsFit(ass, fontsDir);
}

TEST_F(AssRowFitTest, PagesThatWouldRunOffTheTopEndBeforeTheLineThatDoesNotFit)
{
    // Four lines of Ａ (with an avatar row each), each wrapped into two rows,
    // the first with a ruby: a page of all four would start far above the frame.
    settings.pagingMode = AssPagingMode::emptyLineDelimited;
    const QString kana = QStringLiteral("あいうえおかきくけこさしすせそたちつてとなにぬね");
    QString lrc;
    for (int i = 0; i < 4; ++i) {
        const int start = 5 + 4 * i;
        lrc += QStringLiteral("[00:%1:00]").arg(start, 2, 10, QLatin1Char('0')) + (i == 0 ? QStringLiteral("Ａ") : QString())
            + (i == 0 ? QStringLiteral("{明日|あした}") : QString()) + QStringLiteral("一二三四").mid(i, 1) + kana.mid(i, 21)
            + QStringLiteral("[00:%1:00]\n").arg(start + 4, 2, 10, QLatin1Char('0'));
    }
    const QString ass = generate(lrc);
    // Two pages of two lines: the third line's first row stands where the first line's does.
    const Event first = onlyEvent(ass, "明");
    const Event third = onlyEvent(ass, "三");
    EXPECT_NEAR(third.y, first.y, 0.11);
    expectRowsFit(ass, fontsDir);
}

TEST_F(AssRowFitTest, SingleLineTallerThanTheSpaceAboveTheMarginMovesDownToTheTop)
{
    // Three rows at S = 190 are 2 x 409 + 190 + 29 high: more than the 1030
    // pixels above the bottom margin, less than the frame.
    settings.fontSize = 190;
    settings.singerAvatarPaths = {};
    const QString ass = generate(QStringLiteral("[00:02:00]あいうえおかきくけこさしすせそたちつてと[00:06:00]\n"));
    const Event top = onlyEvent(ass, "あ");
    const Event bottom = onlyEvent(ass, "と");
    EXPECT_NEAR(bottom.y - top.y, 2 * 409, 0.11);
    expectRowsFit(ass, fontsDir);
}

TEST_F(AssRowFitTest, WordWiderThanARowBreaksBetweenGraphemes)
{
    // One word about 2,600 pixels wide at S = 85, then a short line beside it.
    settings.singerAvatarPaths = {};
    const QString ass = generate(
        QStringLiteral("[00:05:00]Pneumonoultramicroscopicsilicovolcanoconiosis!![00:09:00]\n[00:09:00]あいう[00:10:00]\n"));
    // The word's graphemes end up on two rows, "!" never beginning one.
    const Event p = onlyEvent(ass, "P");
    const auto marks = eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("!"));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_GT(marks[0].y, p.y);
    EXPECT_EQ(eventsFor(ass, QStringLiteral("DefaultSung"), QStringLiteral("s")).back().y, marks[0].y);
    expectRowsFit(ass, fontsDir);
}

namespace {

struct Glyph {
    QString text;
    double x = 0;
    double y = 0;
};

// The rows of sung text as drawn, top to bottom, each left to right.
std::vector<std::vector<Glyph>> sungRows(const QString &ass)
{
    const QRegularExpression re(QStringLiteral("^Dialogue: 1,[^,]*,[^,]*,DefaultSung,,0,0,0,,\\{[^}]*\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)[^}]*\\}(.*)$"),
                                QRegularExpression::MultilineOption);
    std::map<double, std::vector<Glyph>> byY;
    for (auto it = re.globalMatch(ass); it.hasNext();) {
        const auto m = it.next();
        byY[m.captured(2).toDouble()].push_back(Glyph{m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    std::vector<std::vector<Glyph>> rows;
    for (auto &[y, glyphs] : byY) {
        std::sort(glyphs.begin(), glyphs.end(), [](const Glyph &a, const Glyph &b) { return a.x < b.x; });
        rows.push_back(glyphs);
    }
    return rows;
}

QString rowText(const std::vector<Glyph> &row)
{
    QString text;
    for (const Glyph &g : row)
        text += g.text;
    return text;
}

// The exporter's debug log while generating.
QStringList *capturedLog = nullptr;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedLog)
        capturedLog->append(message);
}

}  // namespace

TEST_F(AssRowFitTest, KinsokuNeverBeginsARowWhileTheUnbreakablePartFitsTheFrame)
{
    settings.singerAvatarPaths = {};
    const QString dash = QStringLiteral("ー");
    struct Case {
        QString lrc;
        QStringList rows;  // the rows' sung text, top to bottom
    };
    const Case cases[] = {
        // あ and 18 prolonged sound marks are wider than a row (1,800) but
        // narrower than the frame: they stand whole on a row of their own.
        {QStringLiteral("[00:00:00]あ") + dash.repeated(18) + QStringLiteral("[00:01:00]あい\n"),
         {QStringLiteral("あ") + dash.repeated(18), QStringLiteral("あい")}},
        // Wider than the frame leaves beside the margin (1,920 - 100): the
        // part is cut before a mark only there, and the rest begins the next row.
        {QStringLiteral("[00:00:00]あ") + dash.repeated(30) + QStringLiteral("[00:01:00]あい\n"),
         {QStringLiteral("あ") + dash.repeated(18), dash.repeated(12) + QStringLiteral("あい")}},
        // A left line starts at the margin: a part that a centred row could
        // hold (about 1,900) is still cut where it would leave the frame.
        {QStringLiteral("[00:00:00]あ") + dash.repeated(19) + QStringLiteral("[00:01:00]\n[00:01:00]かき[00:02:00]\n"),
         {QStringLiteral("あ") + dash.repeated(18), dash, QStringLiteral("かき")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lrc.toStdString());
        QStringList log;
        capturedLog = &log;
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        const QString ass = generate(c.lrc);
        qInstallMessageHandler(previous);
        capturedLog = nullptr;

        QStringList rows;
        for (const auto &row : sungRows(ass))
            rows.append(rowText(row));
        EXPECT_EQ(rows, c.rows);
        // The first row is the part on its own: no break fitted within a row.
        EXPECT_TRUE(log.contains(QStringLiteral("Selected bestIndex: -1, bestScore: inf")))
            << log.join(u'\n').toStdString();
        expectRowsFit(ass, fontsDir);
    }
}
