/*
 * Checks how prefixes in lyric lines become singer markers, and how singers' pictures become
 * drawing events. The prefix tests build a match list from the singer settings, run parsed lines
 * through the replacement and compare a compact text form of the nodes. The avatar tests cover
 * loading pictures into a map keyed by name, looking up a singer's drawings in it and writing them
 * as Dialogue lines. A singer is identified throughout by its position in the settings' singer
 * list, and the caller passes the singer in force from one line to the next.
 */
#include "parser/lrc_parser.h"
#include "services/ass/ass_line_layout.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_events_access.h"
#include "support/temp_folders.h"

#include <QImage>

#include <gtest/gtest.h>

using Access = AssExporterEventsAccess;

namespace {

// Only the prefix differs between these singers; the colours are copied from the default settings,
// so no result here can depend on them.
SingerColorInfo singer(const QString &prefix)
{
    const AssExportSettings d = defaultAssExportSettings();
    return SingerColorInfo{.prefix = prefix,
                           .preset = SingerColorPreset::none,
                           .sungTextColor = d.sungTextColor,
                           .sungOutlineColor = d.sungOutlineColor,
                           .sungDecorationColor = d.sungDecorationColor,
                           .unsungTextColor = d.unsungTextColor,
                           .unsungOutlineColor = d.unsungOutlineColor,
                           .unsungDecorationColor = d.unsungDecorationColor};
}

// "text" for text nodes, "<i>" / "<i*>" (leading) for markers, "[t]" for tags, "{base}" for rubies.
std::string describe(const LyricLine &line)
{
    std::string out;
    for (const LyricNodePtr &node : line.nodes) {
        // The marker is tested before plain text, so a marker prints as one even if its class also
        // counts as text. The form carries index, leading flag and shown text: "<1*:AB>" is singer
        // 1, leading, shown as AB.
        if (const auto *marker = dynamic_cast<const SingerMarkerNode *>(node.get()))
            out += "<" + std::to_string(marker->singerIndex) + (marker->isLeading ? "*" : "") + ":"
                + marker->text.toStdString() + ">";
        else if (const auto *text = dynamic_cast<const LyricText *>(node.get()))
            out += "'" + text->text.toStdString() + "'";
        else if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node.get()))
            out += "[" + tag->time.toStdString() + "]";
        else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get()))
            out += "{" + ruby->baseText.toStdString() + "}";
    }
    return out;
}

std::vector<Access::SingerPrefixMatch> matchesFor(const std::vector<SingerColorInfo> &singers)
{
    AssExportSettings settings = defaultAssExportSettings();
    settings.singerColors = singers;
    return Access::prefixMatches(settings);
}

}  // namespace

TEST(AssSingerPrefixes, LongestPrefixWinsAndMarkersReplaceIt)
{
    // A is singer 0 and AB is singer 1. The shorter prefix comes first in the list, so taking the
    // first hit in list order would turn "ABx" into singer 0.
    const auto matches = matchesFor({singer(QStringLiteral("A")), singer(QStringLiteral("AB"))});
    struct Case {
        const char *line;
        std::optional<int> carried;
        const char *nodes;
        std::optional<int> leading, trailing;
    };
    // A marker is leading while no text or ruby precedes it; a time tag does not count. The
    // leading index is the last leading marker's singer, else the carried one: "ABAx" gives 0,
    // "xAy" with 1 carried gives 1. The trailing index is the singer in force at the line's end.
    const Case cases[] = {
        {"ABx", std::nullopt, "<1*:AB>'x'", 1, 1},
        {"xA", std::nullopt, "'x'<0:A>", std::nullopt, 0},
        {"[00:01:00]ABx", 0, "[00:01:00]<1*:AB>'x'", 1, 1},
        {"xAy", 1, "'x'<0:A>'y'", 1, 0},           // the carried singer leads the line
        {"{明|あ}A", std::nullopt, "{明}<0:A>", std::nullopt, 0},  // a ruby is content
        {"ABAx", std::nullopt, "<1*:AB><0*:A>'x'", 0, 0},  // a marker is no content
        {"plain", 1, "'plain'", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const LyricLine line = LrcParser::parseLine(QString::fromUtf8(c.line));
        const auto processed = Access::replaceSingerPrefixes(c.carried, true, matches, line);
        EXPECT_EQ(describe(processed.line), c.nodes);
        EXPECT_EQ(processed.leadingSingerIndex, c.leading);
        EXPECT_EQ(processed.trailingSingerIndex, c.trailing);
    }
}

TEST(AssSingerPrefixes, HiddenPrefixesLeaveEmptyMarkers)
{
    const auto matches = matchesFor({singer(QStringLiteral("Ｒ"))});
    // The second argument decides whether the marker keeps the prefix as its text. With false the
    // node stays in the list with empty text, so the singer change is not lost.
    const auto processed = Access::replaceSingerPrefixes(std::nullopt, false, matches, LrcParser::parseLine(QStringLiteral("Ｒさし")));
    EXPECT_EQ(describe(processed.line), "<0*:>'さし'");
    // Its text form is empty: a line of nothing but a hidden prefix reads as blank.
    const auto alone = Access::replaceSingerPrefixes(std::nullopt, false, matches, LrcParser::parseLine(QStringLiteral("Ｒ")));
    EXPECT_TRUE(alone.line.toLrcString().isEmpty());
    // Though the line reads as blank, its singer is still reported, so the caller can carry it
    // into the next line.
    EXPECT_EQ(alone.trailingSingerIndex, 0);
    // Copies stay markers.
    const LyricLine copy = processed.line;
    EXPECT_EQ(describe(copy), "<0*:>'さし'");
}

TEST(AssSingerPrefixes, EmptyPrefixesNeverMatchAndEqualLengthsKeepListOrder)
{
    const auto matches = matchesFor({singer(QString()), singer(QStringLiteral("B")), singer(QStringLiteral("AB")),
                                     singer(QStringLiteral("CD"))});
    // The empty prefix is dropped, yet the indexes still point into the full singer list. AB (2)
    // and CD (3) have two characters and keep their order; B (1) comes last.
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].singerIndex, 2);
    EXPECT_EQ(matches[1].singerIndex, 3);
    EXPECT_EQ(matches[2].singerIndex, 1);
}

TEST(AssSingerAvatars, LookupByTrimmedNames)
{
    AssExportSettings settings = defaultAssExportSettings();
    settings.singerColors = {singer(QStringLiteral("A / B")), singer(QStringLiteral("a")), singer(QStringLiteral("B/B/ /A"))};
    Access::AvatarMap avatars;
    // The width serves as an identity mark: a result of {1, 2} means the drawing of A followed by
    // that of B.
    avatars[QStringLiteral("A")].width = 1;
    avatars[QStringLiteral("B")].width = 2;
    const auto widths = [&](std::optional<int> index) {
        std::vector<double> out;
        for (const AssAvatarDrawing *d : Access::avatarsForSinger(settings, index, avatars))
            out.push_back(d->width);
        return out;
    };
    EXPECT_EQ(widths(0), (std::vector<double>{1, 2}));
    EXPECT_EQ(widths(1), std::vector<double>{});  // names match case and all
    // "B/B/ /A" gives B once, skips the blank name and then gives A, so the order of the names is
    // kept.
    EXPECT_EQ(widths(2), (std::vector<double>{2, 1}));
    // No singer, a negative index and an index one past the three singers all give an empty list
    // instead of an error.
    EXPECT_EQ(widths(std::nullopt), std::vector<double>{});
    EXPECT_EQ(widths(-1), std::vector<double>{});
    EXPECT_EQ(widths(3), std::vector<double>{});
}

TEST(AssSingerAvatars, LoadsNamedImagesAndSkipsBrokenOnes)
{
    TempFolders folders;
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const QString good = folders.root() + QStringLiteral("/A.png");
    const QString webp = folders.root() + QStringLiteral("/B.webp");
    ASSERT_TRUE(image.save(good));
    ASSERT_TRUE(image.save(webp));
    const QString broken = folders.root() + QStringLiteral("/C.png");
    {
        // The inner scope closes the file, so its bytes are on disk before the loader opens it.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    AssExportSettings settings = defaultAssExportSettings();
    settings.fontSize = 85;
    settings.singerColors = {singer(QStringLiteral("A/B/C/D")), singer(QStringLiteral("E"))};
    settings.singerAvatarPaths = {{QStringLiteral("A"), good},
                                  {QStringLiteral("B"), webp},
                                  {QStringLiteral("C"), broken},
                                  {QStringLiteral("D"), folders.root() + QStringLiteral("/gone.png")},
                                  {QStringLiteral("Z"), good}};
    const Access::AvatarMap avatars = Access::loadSingerAvatarDrawings(settings);
    // Only A and B load. C is no picture, D's file does not exist, Z belongs to no singer and E
    // has no path; each is left out without stopping the others.
    ASSERT_EQ(avatars.size(), 2u);
    // Avatar size 0.6 x 85 = 51: a 100 x 50 image becomes 51 x 26 cells.
    EXPECT_DOUBLE_EQ(avatars.at(QStringLiteral("A")).width, 51.0);
    // The longer side is fitted to 51, so the height is 50 x 51 / 100 = 25.5, rounded up to 26.
    EXPECT_DOUBLE_EQ(avatars.at(QStringLiteral("A")).height, 26.0);
    EXPECT_TRUE(avatars.count(QStringLiteral("B")));

    settings.singerAvatarPaths.clear();
    EXPECT_TRUE(Access::loadSingerAvatarDrawings(settings).empty());
}

TEST(AssSingerAvatars, AvatarEventsWithThreeDecimalScales)
{
    AssAvatarDrawing drawing;
    drawing.width = 102;
    drawing.height = 51;
    // The factor is written as a percentage with three decimals: 102 / 72 = 1.41666... becomes
    // 141.667.
    drawing.drawingScale = 102.0 / 72.0;
    drawing.layers = {AssAvatarLayer{QColor(0, 63, 255), 145, QStringLiteral("m 0 0 l 1 0 1 1 0 1")},
                      AssAvatarLayer{QColor(255, 0, 0), 255, QStringLiteral("m 1 0 l 2 0 2 1 1 1")}};
    AssAvatarDrawing second = drawing;
    second.layers.resize(1);
    QString buffer;
    // The end time comes before the start time, both in microseconds. The drawings run left to
    // right: the second starts at 100.25 + 102 + 5.25 = 207.5, one width and one gap further on.
    Access::writeSingerAvatars({&drawing, &second}, 5'000'000, 1'000'000, buffer, 5.25, 100.25, 200.25);
    // Each layer is an event of its own, at its drawing's position. Colours are written blue,
    // green, red, so (0, 63, 255) becomes FF3F00, and alpha is inverted: 255 - 145 = 110, which is
    // 6E.
    EXPECT_EQ(buffer.toStdString(),
              "Dialogue: 2,0:00:01.00,0:00:05.00,SingerAvatar,,0,0,0,,{\\an7\\pos(100.3,200.3)\\p1\\fscx141.667"
              "\\fscy141.667\\bord0\\shad0\\blur0\\1c&H00FF3F00&\\1a&H6E&}m 0 0 l 1 0 1 1 0 1\n"
              "Dialogue: 2,0:00:01.00,0:00:05.00,SingerAvatar,,0,0,0,,{\\an7\\pos(100.3,200.3)\\p1\\fscx141.667"
              "\\fscy141.667\\bord0\\shad0\\blur0\\1c&H000000FF&\\1a&H00&}m 1 0 l 2 0 2 1 1 1\n"
              "Dialogue: 2,0:00:01.00,0:00:05.00,SingerAvatar,,0,0,0,,{\\an7\\pos(207.5,200.3)\\p1\\fscx141.667"
              "\\fscy141.667\\bord0\\shad0\\blur0\\1c&H00FF3F00&\\1a&H6E&}m 0 0 l 1 0 1 1 0 1\n");
}
