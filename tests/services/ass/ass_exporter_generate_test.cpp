/*
 * Checks the text of generated ASS subtitle scripts without drawing them. Several tests pass a
 * small lyric document and the default export settings to the exporter's asynchronous entry point
 * and block on the returned task, so that a failure comes out of the wait as an exception of a
 * given type. The interlude and typography tests also reach inner steps through the access class
 * aliased as L, which lets them hand in a loaded font face or read intermediate settings. The last
 * test uses the blocking call, so that it decides which thread each generation runs on.
 */
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "services/service_errors.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_access.h"
#include "support/ass_test_fonts.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QCoroTask>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

namespace {

using L = AssExporterLayoutAccess;

// Makes a line sung from start to end. The tags read minutes:seconds:hundredths, so "00:43:01" is
// 43.01 s.
LyricLine timedLine(const char *start, const char *end)
{
    // Filled by push_back because an initializer list would have to copy the unique_ptr nodes,
    // which does not compile.
    LyricNodeList nodes;
    nodes.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QString::fromLatin1(start)));
    nodes.push_back(std::make_unique<LyricText>(QStringLiteral("あい")));
    nodes.push_back(std::make_unique<LyricTimeTag>(std::nullopt, QString::fromLatin1(end)));
    return LyricLine(std::move(nodes));
}

// Filters on the notice's own word, so a notice is found whatever its layer, style or time. Lyrics
// used with this helper must not contain that word.
QStringList noticeLines(const QString &ass)
{
    QStringList out;
    for (const QString &line : ass.split(u'\n')) {
        if (line.contains(QStringLiteral("間奏")))
            out.append(line);
    }
    return out;
}

TEST(AssExporterGenerate, EmptyDocumentYieldsTheHeaderAlone)
{
    const QString ass = task_wait::wait(AssExporter::generateAss(LyricDocument(), defaultAssExportSettings()));
    EXPECT_TRUE(ass.startsWith("[Script Info]\n"));
    // Ending on the format row of the events shows that no Dialogue line follows it.
    EXPECT_TRUE(ass.endsWith("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"));
    EXPECT_FALSE(ass.contains(u'\r'));
    EXPECT_TRUE(ass.contains("Style: DefaultUnsung,Kosugi Maru,"));
}

TEST(AssExporterGenerate, InterludeNoticeAfterPausesLongerThanTheThreshold)
{
    const OpenTypeFontFace face = AssTestFonts::loadFace(AssTestFonts::notoSansCjkRegular());
    std::vector<LyricLine> lines;
    lines.push_back(timedLine("00:20:00", "00:22:00")); // first page: never a notice
    lines.push_back(timedLine("00:32:00", "00:33:00")); // exactly 10.000 s after: none
    lines.push_back(timedLine("00:43:01", "00:44:00")); // 10.010 s: N = 11
    lines.push_back(timedLine("01:06:50", "01:07:00")); // 22.500 s: N = 23
    const QString ass = L::generateAssText(LyricDocument(std::move(lines)), defaultAssExportSettings(), face);
    const QStringList notices = noticeLines(ass);
    // Fatal, because the checks below index both notices.
    ASSERT_EQ(notices.size(), 2);
    // The line before ends at 33.00 s; the notice starts 1.2 s later and stays for 3 s, from 34.20
    // to 37.20. The second follows the same rule: 44.00 + 1.2 = 45.20.
    EXPECT_EQ(notices[0], QString::fromUtf8("Dialogue: 0,0:00:34.20,0:00:37.20,DefaultUnsung,,0,0,0,,{\\an5\\pos(960.0,"
                                            "972.0)\\fad(500,500)\\c&HFFFFFF&}間奏 11 秒"));
    EXPECT_TRUE(notices[1].startsWith("Dialogue: 0,0:00:45.20,0:00:48.20,"));
    EXPECT_TRUE(notices[1].endsWith(QString::fromUtf8("間奏 23 秒")));
}

TEST(AssExporterGenerate, ResolutionWithoutLinesIsAnArgumentError)
{
    AssExportSettings settings = defaultAssExportSettings();
    for (const int height : {0, -720}) {
        settings.resolutionHeight = height;
        try {
            task_wait::wait(AssExporter::generateAss(LyricDocument(), settings));
            // Reached only if nothing was thrown. FAIL returns from the test, so the second height
            // is then not tried; an exception of another type passes the catch below and fails the
            // test as well.
            FAIL() << "generated at height " << height;
        } catch (const ArgumentError &e) {
            EXPECT_TRUE(e.textForm().startsWith("Invalid argument(s): ")) << e.textForm().toStdString();
        }
    }
}

TEST(AssExporterGenerate, FontFailuresPassThroughUnchanged)
{
    TempFolders folders;
    AssExportSettings settings = defaultAssExportSettings();
    settings.customFontPath = folders.documents() + QStringLiteral("/missing.ttf");
    std::vector<LyricLine> lines;
    lines.push_back(timedLine("00:01:00", "00:02:00"));
    const LyricDocument document(std::move(lines));
    // The path names a file that was not created, so this failure comes from reading the font, and
    // its type differs from that of the unmeasurable face below.
    EXPECT_THROW(task_wait::wait(AssExporter::generateAss(document, settings)), PlainError);

    // A face that loads but cannot be measured (no character map) ends the generation too.
    const QString noCmap = folders.documents() + QStringLiteral("/nocmap.ttf");
    // Derives the broken font from a working one, so that the character map is the only table
    // taken out. This needs python3 with fontTools on the machine running the test.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfrom fontTools.ttLib import TTFont\n"
                                 "f = TTFont(sys.argv[1])\ndel f['cmap']\nf.save(sys.argv[2])\n"),
                  AssTestFonts::dejaVuSans(), noCmap});
    // The exit code is read only once the process has finished within 60 s; a script that failed
    // would leave no font, and the next check would then meet a missing file instead.
    ASSERT_TRUE(python.waitForFinished(60000) && python.exitCode() == 0);
    settings.customFontPath = noCmap;
    EXPECT_THROW(task_wait::wait(AssExporter::generateAss(document, settings)), OpenTypeFontException);
    // Without text to measure it still loads.
    EXPECT_NO_THROW(task_wait::wait(AssExporter::generateAss(LyricDocument(), settings)));
}

TEST(AssExporterGenerate, TypographySample)
{
    AssExportSettings settings = defaultAssExportSettings();
    // Starts as true so that the check below proves the call writes false, not merely leaves the
    // variable alone.
    bool hasSinger = true;
    QString prefix;
    // No singers and no avatars: the settings as they are, no singer in the sample.
    const AssExportSettings plain = L::typographySampleSettings(settings, hasSinger, prefix);
    EXPECT_FALSE(hasSinger);
    EXPECT_TRUE(plain.singerColors.empty());
    const LyricDocument doc = L::typographySampleDocument(std::nullopt);
    ASSERT_EQ(doc.lines.size(), 2u);
    EXPECT_EQ(doc.lines[0].nodes.size(), 5u);
    EXPECT_EQ(doc.lines[1].nodes.size(), 6u);
    const auto *ruby = dynamic_cast<const LyricRuby *>(doc.lines[0].nodes[1].get());
    ASSERT_NE(ruby, nullptr);
    EXPECT_EQ(ruby->baseText, "明日");
    EXPECT_EQ(dynamic_cast<const LyricTimeTag *>(ruby->rubyNodes[0].get())->time, "00:02:00");
    EXPECT_EQ(dynamic_cast<const LyricText *>(ruby->rubyNodes[1].get())->text, "あした");
    // With a prefix given, the first line gains one node: 6 instead of 5.
    EXPECT_EQ(L::typographySampleDocument(QStringLiteral("P")).lines[0].nodes.size(), 6u);

    // An avatar that no singer carries: a sample singer named after it, prefixes hidden.
    settings.showSingerPrefixesInAss = true;
    // Mio is listed first and is the one picked below, although Aki comes first in the alphabet.
    settings.singerAvatarPaths = {{QStringLiteral("Mio"), QStringLiteral("/x/Mio.png")},
                                  {QStringLiteral("Aki"), QStringLiteral("/x/Aki.png")}};
    SingerColorInfo ren;
    ren.prefix = QStringLiteral("Ren");
    settings.singerColors.push_back(ren);
    const AssExportSettings added = L::typographySampleSettings(settings, hasSinger, prefix);
    EXPECT_TRUE(hasSinger);
    EXPECT_EQ(prefix, "Mio");
    // Ren, who has no avatar, keeps index 0 and the sample singer is appended after him.
    ASSERT_EQ(added.singerColors.size(), 2u);
    EXPECT_EQ(added.singerColors[1].prefix, "Mio");
    EXPECT_EQ(added.singerColors[1].sungTextColor, settings.sungTextColor);
    EXPECT_FALSE(added.showSingerPrefixesInAss);

    // A singer one of whose names has an avatar is used as it is.
    SingerColorInfo pair;
    // The prefix holds two names and only the second has an avatar. That match is enough, and it
    // wins over making a sample singer for Mio again.
    pair.prefix = QStringLiteral("Sora / Aki");
    settings.singerColors.push_back(pair);
    const AssExportSettings found = L::typographySampleSettings(settings, hasSinger, prefix);
    EXPECT_EQ(prefix, "Sora / Aki");
    // Still two, Ren and the pair: the Mio added earlier lives only in the returned copy, not in
    // settings.
    EXPECT_EQ(found.singerColors.size(), 2u);

    const QString ass = task_wait::wait(AssExporter::generateTypographyPreviewAss(defaultAssExportSettings()));
    EXPECT_TRUE(ass.startsWith("[Script Info]\n"));
}

} // namespace

TEST(AssExporterGenerate, GenerationsOnOneThreadAreIndependent)
{
    const auto generate = [](const char *lrc) {
        return AssExporter::generateAssNow(LrcParser::parseDocument(QString::fromUtf8(lrc)), defaultAssExportSettings());
    };
    const char *second = "[00:05:00]あ[00:06:00]\n";
    // The same text generated where nothing ran before.
    QString alone;
    // A new thread starts with fresh thread-local state. The join must come before alone is read,
    // and a thread destroyed while still joinable would end the program.
    std::thread([&] { alone = generate(second); }).join();

    // Tags that run backwards (8 s, then 7 s, then 2 s) come first on this thread, so that
    // anything left over from them would show in the next output.
    generate("[00:08:00]あ[00:07:00]\n[00:02:00]あ[00:09:00]\n");
    const QString after = generate(second);
    // Field 0 is the header before the first event, so field 1 is the first Dialogue line. Its dot
    // shows from 2 s, three seconds before the singing at 5 s.
    const QString firstDot = after.section(QStringLiteral("\nDialogue: "), 1, 1);
    EXPECT_TRUE(firstDot.startsWith(QStringLiteral("0,0:00:02.00,0:00:05.00,CountdownVector,"))) << firstDot.toStdString();
    EXPECT_TRUE(after == alone) << "the output depends on the generation before it";
}
