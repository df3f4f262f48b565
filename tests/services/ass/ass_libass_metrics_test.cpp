// The text metrics checked against what libass draws: lines of text are
// placed grapheme by grapheme from the metrics, rendered by ffmpeg's ass
// filter, and the ink columns of every grapheme are compared with the ink
// extent the metrics predict.
#include "services/ass/ass_text_metrics.h"
#include "services/fonts/font_service.h"
#include "support/ass_export_fixtures.h"
#include "support/ass_exporter_access.h"
#include "support/ass_test_fonts.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One grapheme as handed to the renderer, with the ink interval expected for it in fractional
// pixel columns. Channel and row are the key by which measured ink is assigned to it later.
struct PlacedGrapheme {
    QString text;
    int channel = 0;     // 0 red, 1 green, 2 blue: neighbours differ
    double inkLeft = 0;  // predicted
    double inkRight = 0;
    int rowY = 0;
};

struct SampleLine {
    QString text;
    double size;
    double spacing;
};

// One "\an5" event per grapheme, positioned as the exporter places them.
QString eventsFor(const AssTextMetrics &metrics, const std::vector<SampleLine> &lines,
                  std::vector<PlacedGrapheme> &placed)
{
    // ASS writes colours as blue, green, red, so the first entry is red. The position in this
    // array must match the channel numbers that channelValue reads.
    static const char *const colours[] = {"&H000000FF&", "&H0000FF00&", "&H00FF0000&"};
    QString events;
    // checkInk repeats this start and step to find the rows again, so both must change together.
    // The rows lie at 180, 420, 660 and 900; a fifth would fall outside the 1080 lines of the
    // frame.
    int rowY = 180;
    for (const SampleLine &line : lines) {
        // 960 is the middle of the 1920 pixel wide frame.
        const auto placements = metrics.layoutText(line.text, 960, line.size, line.spacing);
        const double k = line.size / metrics.fontFace.unitsPerEm;
        for (size_t i = 0; i < placements.size(); ++i) {
            const AssTextPlacement &p = placements[i];
            // Only the outline of the first code point is used, so a grapheme whose later code
            // points widen the ink would be predicted too narrow.
            const OpenTypeGlyphMetrics &first =
                metrics.fontFace.metricsForCodePoint(AssTextMetrics::codePoints(p.text).front());
            PlacedGrapheme g;
            g.text = p.text;
            g.channel = int(i % 3);
            g.rowY = rowY;
            // Half the advance left of the centre is the glyph's origin, and xMin leads from there
            // to the ink. With centre 960, advance 85, k 0.085 and xMin 100 the ink starts at 960
            // - 42.5 + 8.5 = 926.
            g.inkLeft = p.centerX - AssTextMetricsAccess::glyphLayout(metrics, p.text, line.size).advanceWidth / 2
                + first.xMin * k;
            g.inkRight = g.inkLeft + (first.xMax - first.xMin) * k;
            placed.push_back(g);
            // Border, shadow and blur are off, so the ink is the bare glyph. The event spans the
            // frame taken at 1 s, and its x position is rounded to a tenth of a pixel.
            events += QStringLiteral("Dialogue: 1,0:00:00.00,0:00:05.00,DefaultUnsung,,0,0,0,,{") + p.alignmentTag
                + QStringLiteral("\\pos(%1,%2)\\bord0\\shad0\\blur0\\1c").arg(p.centerX, 0, 'f', 1).arg(rowY)
                + QString::fromLatin1(colours[g.channel]) + u'}' + p.text + u'\n';
        }
        rowY += 240;
    }
    return events;
}

// One frame of the subtitles at 1 s, drawn in RGB (no chroma subsampling, so
// neighbouring colours do not bleed into each other).
QImage renderRgb(const QString &ass, const QString &fontsDir, QString &error)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("metrics.ass")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(ass.toUtf8());
    file.close();
    QProcess process;
    // Running in the folder lets the filter take a bare file name; a full path could hold ':' or
    // ',', which separate options and filters there.
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=black:s=1920x1080:r=1:d=2"),
                   QStringLiteral("-vf"), QStringLiteral("format=rgb24,ass=metrics.ass:fontsdir=") + fontsDir,
                   QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                   QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                   QStringLiteral("rgb24"), QStringLiteral("pipe:1")});
    process.waitForFinished(120000);
    const QByteArray data = process.readAllStandardOutput();
    error = QString::fromLocal8Bit(process.readAllStandardError());
    // A full frame is 1920 x 1080 x 3 = 6,220,800 bytes. The size test also catches an ffmpeg that
    // could not be started, which leaves no output at all.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || data.size() != 1920 * 1080 * 3)
        return {};
    // The first QImage only points into data. Converting it to another format makes a copy that
    // outlives this function.
    return QImage(reinterpret_cast<const uchar *>(data.constData()), 1920, 1080, 1920 * 3, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

int channelValue(QRgb pixel, int channel)
{
    return channel == 0 ? qRed(pixel) : channel == 1 ? qGreen(pixel) : qBlue(pixel);
}

void checkInk(const std::optional<QString> &fontPath, int faceIndex, const std::vector<SampleLine> &lines)
{
    TempFolders folders;
    FontService fonts;
    // One FontService prepares the font, loads the face for the metrics and names the font folder
    // for ffmpeg, so prediction and drawing rest on the same choice of font.
    fonts.prepareFontForRenderingSync(faceIndex, fontPath);
    const OpenTypeFontFace face = fonts.loadSelectedFaceSync(faceIndex, fontPath);

    AssExportSettings settings = defaultAssExportSettings();
    settings.isBold = false; // a regular face drawn as it is, not emboldened
    const AssExportSettings scaled = AssExporterAccess::scaleSettings(settings, face.info.assFontName());
    const AssResolvedSizes sizes = AssExporterAccess::resolveSizes(scaled);
    const AssTextMetrics metrics(face, sizes.baseFontSize, sizes.baseOutlineWidth, sizes.baseLayoutEdgeWidth,
                                 sizes.rubyFontSize, sizes.rubyOutlineWidth, sizes.rubyLayoutEdgeWidth);
    std::vector<PlacedGrapheme> placed;
    // eventsFor fills placed while the script is being built, so placed can be read only after
    // this statement.
    const QString ass = AssExporterAccess::header(scaled, face.unitsPerEm, face.ascent, face.descent, false)
        + eventsFor(metrics, lines, placed);
    ASSERT_FALSE(placed.empty());

    QString error;
    const QImage frame = renderRgb(ass, fonts.getSandboxFontsDirSync(), error);
    ASSERT_FALSE(frame.isNull()) << error.toStdString();

    // Each inked column of a channel belongs to the nearest grapheme drawn in that channel on that row.
    std::vector<int> left(placed.size(), INT_MAX);
    // The extreme start values mean "no ink yet"; the final loop relies on that to spot a grapheme
    // that drew nothing.
    std::vector<int> right(placed.size(), INT_MIN);
    for (size_t row = 0; row < lines.size(); ++row) {
        const int rowY = 180 + int(row) * 240;
        for (int channel = 0; channel < 3; ++channel) {
            for (int x = 0; x < frame.width(); ++x) {
                bool inked = false;
                // The window of 110 lines to either side stays clear of the next row (180 + 110 =
                // 290, 420 - 110 = 310). Values up to 40 count as background, which drops faint
                // edge pixels.
                for (int y = rowY - 110; y <= rowY + 110 && !inked; ++y)
                    inked = channelValue(frame.pixel(x, y), channel) > 40;
                if (!inked)
                    continue;
                size_t best = placed.size();
                double bestDistance = 1e9;
                for (size_t i = 0; i < placed.size(); ++i) {
                    if (placed[i].channel != channel || placed[i].rowY != rowY)
                        continue;
                    // Distance is measured from the pixel's centre and is 0 inside the predicted
                    // interval. Column 100 lies 2.5 from an interval starting at 103. On a tie the
                    // earlier grapheme keeps the column.
                    const double c = x + 0.5;
                    const double d = c < placed[i].inkLeft ? placed[i].inkLeft - c
                        : c > placed[i].inkRight            ? c - placed[i].inkRight
                                                            : 0.0;
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = i;
                    }
                }
                ASSERT_LT(best, placed.size()) << "ink at column " << x;
                left[best] = std::min(left[best], x);
                // The right edge is exclusive, like inkRight: ink in columns 10 to 12 is stored as
                // 10 and 13.
                right[best] = std::max(right[best], x + 1);
            }
        }
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        const PlacedGrapheme &g = placed[i];
        // Every placement must leave ink, so the blanks in the sample lines pass only because the
        // layout yields no placement for them.
        ASSERT_NE(left[i], INT_MAX) << g.text.toStdString() << " drew nothing";
        // The tolerance leaves room for the rounded position, the whole-column measurement and the
        // ink threshold.
        EXPECT_NEAR(left[i], g.inkLeft, 1.5) << g.text.toStdString() << " at row " << g.rowY;
        EXPECT_NEAR(right[i], g.inkRight, 1.5) << g.text.toStdString() << " at row " << g.rowY;
    }
}

TEST(AssLibassMetrics, JapaneseInNotoSansCjk)
{
    // Four lines use up the rows the frame has: plain text, text with spacing and punctuation,
    // text at size 41, and mixed scripts.
    checkInk(AssTestFonts::notoSansCjkRegular(), 0,
             {{QStringLiteral("明日の街道を歌う"), 85, 0},
              {QStringLiteral("きゃっ、ホー！「夢」"), 85, 8.5},
              {QStringLiteral("あしたのかいどう"), 41, 0},
              {QStringLiteral("未来へ、ABC xyz"), 85, 0}});
}

TEST(AssLibassMetrics, JapaneseInNotoSansCjkBold)
{
    // The weight comes from the font file itself; checkInk turns bold off in the style, so nothing
    // is emboldened on top of it.
    checkInk(AssTestFonts::notoSansCjkBold(), 0, {{QStringLiteral("明日の街道を歌う"), 85, 0}});
}

TEST(AssLibassMetrics, LatinInDejaVuSans)
{
    // DejaVu Sans has no kana or kanji (a renderer would draw them in another font), so its lines are Latin.
    checkInk(AssTestFonts::dejaVuSans(), 0,
             {{QStringLiteral("Karaoke: sing along!"), 85, 0},
              {QStringLiteral("jump quickly, wave"), 85, 8.5},
              {QStringLiteral("A ruby-sized line"), 41, 0}});
}

TEST(AssLibassMetrics, BuiltInFont)
{
    checkInk(std::nullopt, 0, {{QStringLiteral("明日の街道を歌う"), 85, 0}});
}

} // namespace
