// What a viewer sees: a short timed song exported and drawn by libass
// (ffmpeg's ass filter) at chosen instants.
#include "parser/lrc_parser.h"
#include "services/ass/ass_exporter.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_render.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The fills differ from each other, and from the outline and decoration colours set below, by more
// than the default tolerance of 45 in at least one channel, so a pixel count can tell them apart.
const QColor unsungFill(255, 255, 255);
const QColor sungFill(230, 20, 20);
const QColor singerSungFill(20, 200, 20);
const QColor avatarColour(255, 127, 0);  // survives the avatar quantisation unchanged

// A point in script coordinates. The script is generated for 720 lines and drawn at 1280x720, so
// these are also pixel positions in the frames.
struct Position {
    double x = 0;
    double y = 0;
};

// \pos of the first event whose style and text match.
std::optional<Position> positionOf(const QString &ass, const QString &style, const QString &text)
{
    // The override block may hold other tags before and after \pos but no closing brace, and the
    // line must end right after the text. A longer text that merely begins with the one asked for
    // therefore does not match.
    const QRegularExpression re(QStringLiteral("^Dialogue: \\d+,[^,]*,[^,]*,") + QRegularExpression::escape(style)
                                    + QStringLiteral(",,0,0,0,,\\{[^}]*\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)[^}]*\\}")
                                    + QRegularExpression::escape(text) + u'$',
                                QRegularExpression::MultilineOption);
    const auto m = re.match(ass);
    if (!m.hasMatch())
        return std::nullopt;
    return Position{m.captured(1).toDouble(), m.captured(2).toDouble()};
}

// Like positionOf, but takes every event of the style whatever it draws, in the order of the
// script. The count-down test relies on that order.
std::vector<Position> positionsOf(const QString &ass, const QString &style)
{
    const QRegularExpression re(QStringLiteral("^Dialogue: \\d+,[^,]*,[^,]*,") + QRegularExpression::escape(style)
                                    + QStringLiteral(",,0,0,0,,\\{[^}]*\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)"),
                                QRegularExpression::MultilineOption);
    std::vector<Position> found;
    for (auto it = re.globalMatch(ass); it.hasNext();) {
        const auto m = it.next();
        found.push_back(Position{m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return found;
}

QRect boxAround(Position p, double halfWidth, double halfHeight)
{
    // Rounds outwards so the box never cuts into the area asked for. Both corners belong to a
    // QRect: x = 100 with a half width of 30 gives columns 70 to 130, 61 in all.
    return QRect(QPoint(int(std::floor(p.x - halfWidth)), int(std::floor(p.y - halfHeight))),
                 QPoint(int(std::ceil(p.x + halfWidth)), int(std::ceil(p.y + halfHeight))));
}

auto near(QColor c, int tolerance = 45)
{
    // Captures by value, so the predicate stays valid after near has returned.
    return [c, tolerance](QRgb pixel) { return isNear(pixel, c, tolerance); };
}

// The rightmost column of the box holding a pixel of the colour, or -1.
int rightmostColumn(const QImage &image, const QRect &box, QColor colour)
{
    const QRect found = boundingBoxOf(image, box, near(colour));
    return found.isEmpty() ? -1 : found.right();
}

// The counterpart for the left edge, with the same -1 when the box holds no such pixel.
int leftmostColumn(const QImage &image, const QRect &box, QColor colour)
{
    const QRect found = boundingBoxOf(image, box, near(colour));
    return found.isEmpty() ? -1 : found.left();
}

AssColorValue solid(QColor c)
{
    return AssColorValue{.mode = AssColorMode::solid, .color0 = c, .color100 = c};
}

// Each test gets its own song, exported once in SetUp, and then draws only the instants it needs.
// Changing the tags of the song shifts the times on which all the tests below are built.
class AssExporterRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fontsDir = writeBuiltInFontFolder(folders.temp() + QStringLiteral("/fonts"));
        // 40 pixels is the size at which the avatar is drawn: 60 at 1080 lines is 60 x 720 / 1080
        // = 40 at 720.
        QImage avatar(40, 40, QImage::Format_RGB32);
        avatar.fill(avatarColour);
        avatarPath = folders.root() + QStringLiteral("/Ｒ.png");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the picture.
        ASSERT_TRUE(avatar.save(avatarPath));

        settings = defaultAssExportSettings();
        settings.resolutionHeight = 720;
        settings.unsungTextColor = solid(unsungFill);
        settings.unsungOutlineColor = solid(QColor(0, 0, 0));
        settings.sungTextColor = solid(sungFill);
        settings.sungOutlineColor = solid(QColor(0, 0, 0));
        settings.unsungDecorationColor = solid(QColor(0, 0, 120));
        settings.sungDecorationColor = solid(QColor(90, 0, 90));
        // Only the sung text colour differs from the general settings, so green or red in a frame
        // tells whether the singer's colours were applied.
        SingerColorInfo singer{.prefix = QStringLiteral("Ｒ"),
                               .preset = SingerColorPreset::none,
                               .sungTextColor = solid(singerSungFill),
                               .sungOutlineColor = solid(QColor(0, 0, 0)),
                               .sungDecorationColor = solid(QColor(90, 0, 90)),
                               .unsungTextColor = solid(unsungFill),
                               .unsungOutlineColor = solid(QColor(0, 0, 0)),
                               .unsungDecorationColor = solid(QColor(0, 0, 120))};
        settings.singerColors = {singer};
        settings.singerAvatarSize = 60;
        settings.singerAvatarPaths = {{QStringLiteral("Ｒ"), avatarPath}};

        // Page 1 from 4 s to 10 s; a 12 s pause; page 2 from 22 s, sung by the singer Ｒ.
        document = LrcParser::parseDocument(QStringLiteral(
            "[00:04:00]あいう[00:06:00]{明日|[00:06:00]あ[00:06:50]し[00:07:00]た}[00:08:00]\n"
            "[00:08:00]かきく[00:10:00]\n"
            "\n"
            "[00:22:00]Ｒさしす[00:24:00]\n"
            "[00:24:00]たちつ[00:26:00]\n"));
        ass = AssExporter::generateAssNow(document, settings);
    }

    // Draws the script at the given seconds, one frame for each. ASSERT cannot be used in a
    // function that returns a value, so an error is only recorded here and callers must check the
    // number of frames before indexing them.
    std::vector<QImage> render(const std::vector<double> &seconds)
    {
        const AssRenderResult result = renderAssFrames(ass, fontsDir, QSize(1280, 720), seconds);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        return result.frames;
    }

    TempFolders folders;
    QString fontsDir;
    QString avatarPath;
    AssExportSettings settings = defaultAssExportSettings();
    LyricDocument document;
    QString ass;
};

}  // namespace

TEST_F(AssExporterRenderTest, UnitWipesFromLeftToRight)
{
    // Three kana share 4 s to 6 s, two thirds of a second each; い is the second, so 5.0 s is the
    // middle of its wipe.
    const auto i = positionOf(ass, QStringLiteral("DefaultSung"), QStringLiteral("い"));
    ASSERT_TRUE(i.has_value()) << ass.toStdString();
    // い is sung from 4.667 s to 5.333 s.
    const auto frames = render({3.5, 5.0});
    ASSERT_EQ(frames.size(), 2u);
    const QRect box = boxAround(*i, 30, 30);
    // Both halves stop 3 pixels short of the middle, leaving out six columns where the sung edge
    // stands and colours mix.
    const QRect leftHalf(box.left(), box.top(), box.width() / 2 - 3, box.height());
    const QRect rightHalf(box.left() + box.width() / 2 + 3, box.top(), box.width() / 2 - 3, box.height());

    // Before the unit: all unsung.
    EXPECT_GT(countPixels(frames[0], box, near(unsungFill)), 60);
    EXPECT_EQ(countPixels(frames[0], box, near(sungFill)), 0);
    // Halfway: sung on the left, unsung on the right.
    EXPECT_GT(countPixels(frames[1], leftHalf, near(sungFill)), 25);
    EXPECT_EQ(countPixels(frames[1], leftHalf, near(unsungFill)), 0);
    EXPECT_GT(countPixels(frames[1], rightHalf, near(unsungFill)), 25);
    EXPECT_EQ(countPixels(frames[1], rightHalf, near(sungFill)), 0);
    // Kept for looking at by eye; a save that fails does not fail the test.
    frames[1].save(QDir::temp().filePath(QStringLiteral("corvane_render_wipe.png")));
}

TEST_F(AssExporterRenderTest, CountdownDotsBeforeTheFirstPage)
{
    const std::vector<Position> dots = positionsOf(ass, QStringLiteral("CountdownVector"));
    // Both pages get a count-down (the second follows a 12 s pause); the
    // first page's three dots come first, an unsung and a sung copy each.
    ASSERT_EQ(dots.size(), 12u);
    // Singing starts at 4 s and the dots take the three seconds before it, one each. 0.5 s is
    // before the page shows and 4.5 s is after the last dot has gone.
    const auto frames = render({0.5, 2.0, 4.5});
    ASSERT_EQ(frames.size(), 3u);

    // Dot 0 has been sung by 2 s (its wipe runs 1-2 s after the page shows at 1 s), dot 2 not yet.
    const QRect first = boxAround(dots.front(), 14, 14);
    const QRect last = boxAround(dots[5], 14, 14);
    EXPECT_GT(countPixels(frames[1], first, near(sungFill)), 100);
    EXPECT_GT(countPixels(frames[1], last, near(unsungFill)), 100);
    EXPECT_EQ(countPixels(frames[1], last, near(sungFill)), 0);
    // Spans the three dots and the gaps between them, so the middle dot is covered too.
    const QRect all = first.united(last);
    for (int f : {0, 2}) {
        EXPECT_EQ(countPixels(frames[f], all, near(sungFill)), 0) << f;
        EXPECT_EQ(countPixels(frames[f], all, near(unsungFill)), 0) << f;
    }
}

TEST_F(AssExporterRenderTest, RubyWipesInStepWithItsBase)
{
    const auto base = positionOf(ass, QStringLiteral("DefaultSung"), QStringLiteral("明"));
    const auto base2 = positionOf(ass, QStringLiteral("DefaultSung"), QStringLiteral("日"));
    // The style tells this あ from the one in あいう, which is drawn as DefaultSung.
    const auto readingA = positionOf(ass, QStringLiteral("RubySung"), QStringLiteral("あ"));
    const auto readingTa = positionOf(ass, QStringLiteral("RubySung"), QStringLiteral("た"));
    ASSERT_TRUE(base && base2 && readingA && readingTa);
    // The middle of the two base glyphs is taken as the centre of the reading as well, so both
    // boxes are laid around it.
    const double centre = (base->x + base2->x) / 2;
    const QRect baseBox = boxAround(Position{centre, base->y}, 70, 30);
    const QRect readingBox = boxAround(Position{centre, readingA->y}, 50, 16);
    // The boxes may share at most five rows; more overlap would let ink of the base count as ink
    // of the reading.
    EXPECT_LT(readingBox.bottom(), baseBox.top() + 5);

    // Halfway through each of the three reading segments (6.0-6.5, 6.5-7.0, 7.0-8.0 s):
    // the sung edge of base and reading stand at the same fraction of their widths.
    const auto frames = render({5.8, 6.25, 6.75, 7.5, 8.1});
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(countPixels(frames[0], baseBox, near(sungFill)), 0);
    EXPECT_EQ(countPixels(frames[0], readingBox, near(sungFill)), 0);

    // At 5.8 s nothing of the ruby is sung, so the unsung pixels give the full extent of the base
    // and of the reading. Later edges are measured against these two.
    const QRect baseInk = boundingBoxOf(frames[0], baseBox, near(unsungFill));
    const QRect readingInk = boundingBoxOf(frames[0], readingBox, near(unsungFill));
    // The widths divide below, so neither may be zero.
    ASSERT_FALSE(baseInk.isEmpty());
    ASSERT_FALSE(readingInk.isEmpty());
    for (int f = 1; f <= 3; ++f) {
        const int baseEdge = rightmostColumn(frames[f], baseBox, sungFill);
        const int readingEdge = rightmostColumn(frames[f], readingBox, sungFill);
        // Without this, the -1 for no sung pixel would go into the fraction as if it were a
        // column.
        ASSERT_GE(baseEdge, 0) << f;
        ASSERT_GE(readingEdge, 0) << f;
        // Relative to its own ink, so that the wide base and the narrow reading compare: with ink
        // from column 600 and 100 wide, an edge at 650 gives 0.5.
        const double baseFraction = double(baseEdge - baseInk.left()) / baseInk.width();
        const double readingFraction = double(readingEdge - readingInk.left()) / readingInk.width();
        EXPECT_NEAR(baseFraction, readingFraction, 0.12) << "frame " << f;
        // Unsung text remains only to the right of the sung edge.
        EXPECT_GT(leftmostColumn(frames[f], baseBox, unsungFill), baseEdge - 3) << f;
    }
    // Fully sung after the ruby's end.
    EXPECT_EQ(countPixels(frames[4], baseBox, near(unsungFill)), 0);
    EXPECT_GT(countPixels(frames[4], readingBox, near(sungFill)), 50);
}

TEST_F(AssExporterRenderTest, InterludeNoticeAndAvatar)
{
    // The pause from 10 s to 22 s is exactly 12 s and the notice says 13: the number is one above
    // the whole seconds, even when nothing is left over.
    ASSERT_TRUE(ass.contains(QStringLiteral("間奏 13 秒")));
    const std::vector<Position> avatars = positionsOf(ass, QStringLiteral("SingerAvatar"));
    ASSERT_FALSE(avatars.empty());
    // The notice runs from 11.2 s to 14.2 s with half a second of fading at each end, so 10.6 s
    // comes before it and 12.7 s is its middle, at full strength.
    const auto frames = render({10.6, 12.7, 23.0});
    ASSERT_EQ(frames.size(), 3u);
    // Half the width and nine tenths of the height, the same place as 960, 972 at 1080 lines.
    const QRect notice = boxAround(Position{640, 648}, 200, 35);
    EXPECT_EQ(countPixels(frames[0], notice, near(unsungFill)), 0);
    EXPECT_GT(countPixels(frames[1], notice, near(unsungFill, 30)), 200);

    // The avatar (60 px at 1080 lines, 40 px here) is drawn from its top-left corner.
    const QRect avatarBox(int(avatars.front().x) + 3, int(avatars.front().y) + 3, 34, 34);
    EXPECT_EQ(countPixels(frames[1], avatarBox, near(avatarColour, 20)), 0);
    EXPECT_GT(countPixels(frames[2], avatarBox, near(avatarColour, 20)), 34 * 34 * 9 / 10);
    // Growing the box by 4 reaches one pixel past the 40 pixel square. Growing it by 30 must find
    // no more of the colour, so the avatar is not drawn larger than it should be.
    EXPECT_EQ(countPixels(frames[2], avatarBox.adjusted(-30, -30, 30, 30), near(avatarColour, 20)),
              countPixels(frames[2], avatarBox.adjusted(-4, -4, 4, 4), near(avatarColour, 20)));
    // Page 2 is sung in the singer's own colour: さ (22.0-22.67 s) is sung by 23 s.
    const auto sa = positionOf(ass, QStringLiteral("DefaultSung"), QStringLiteral("さ"));
    ASSERT_TRUE(sa.has_value());
    EXPECT_GT(countPixels(frames[2], boxAround(*sa, 28, 28), near(singerSungFill)), 100);
    // At 23 s し is halfway through its wipe as well, so red anywhere would mean that the general
    // sung colour was used for this line.
    EXPECT_EQ(countPixels(frames[2], frames[2].rect(), near(sungFill)), 0);
}
