/*
 * Checks how an avatar image becomes ASS vector drawings. The image is scaled down to a grid of
 * cells, each cell's colour and alpha are rounded to a few levels, and runs of equal cells within
 * a row become rectangles, collected in one layer per colour and opacity. The steps are tested
 * alone first and then together through decodeBytes(), on images encoded in memory. Expected
 * colours are therefore built from the levels 0, 63, 127, 191 and 255, not the painted values.
 */
#include "services/ass/ass_avatar_drawing.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A negative quality keeps the writer's default. A failed write is reported here, but whatever
// bytes there are still go back to the caller.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// Gives the first layer whose three channels all lie within the tolerance, or null. The pointer
// leads into drawing.layers, so the drawing has to outlive it. Neighbouring levels are at most 64
// apart, so 70 still accepts a channel that lossy encoding pushed to the next level.
const AssAvatarLayer *layerNear(const AssAvatarDrawing &drawing, QColor colour, int tolerance = 70)
{
    for (const AssAvatarLayer &layer : drawing.layers)
        if (std::abs(layer.color.red() - colour.red()) <= tolerance
            && std::abs(layer.color.green() - colour.green()) <= tolerance
            && std::abs(layer.color.blue() - colour.blue()) <= tolerance)
            return &layer;
    return nullptr;
}

}  // namespace

TEST(AssAvatarDrawing, QuantisedKeys)
{
    struct Case {
        int r, g, b, a;
        quint32 key;
    };
    // The key is alpha, red, green, blue, one byte each. Colours round to quarters of 255: 100 * 4
    // / 255 = 1.57 goes to 2, which is 127. Alpha rounds to sevenths: 128 * 7 / 255 = 3.51 goes to
    // 4, which is 145.
    const Case cases[] = {
        {255, 255, 255, 15, 0u},            // too transparent to draw
        {0, 0, 0, 16, 0x00000000u},         // alpha quantises to 0: the key reads "not drawn"
        {255, 255, 255, 255, 0xFFFFFFFFu},
        {100, 200, 30, 128, 0x917FBF00u},   // q4: 127, 191, 0; q7(128) = 145
        {64, 191, 31, 200, 0xB63FBF00u},    // q4(31) = 0 (q4(32) would be 63), q7(200) = 182
    };
    for (const Case &c : cases)
        EXPECT_EQ(AssAvatarDrawings::quantizedColorKey(c.r, c.g, c.b, c.a), c.key) << c.r << "," << c.g << "," << c.b << "," << c.a;
}

TEST(AssAvatarDrawing, GridSizes)
{
    EXPECT_EQ(AssAvatarDrawings::gridSize(100, 50, 51), QSize(51, 26));  // 25.5 rounds up
    EXPECT_EQ(AssAvatarDrawings::gridSize(50, 100, 51), QSize(26, 51));
    EXPECT_EQ(AssAvatarDrawings::gridSize(100, 50, 102), QSize(72, 36));
    // 40 / 1000 = 0.04 would round to no row at all, but a side is at least 1.
    EXPECT_EQ(AssAvatarDrawings::gridSize(1000, 1, 40), QSize(40, 1));
    EXPECT_EQ(AssAvatarDrawings::gridSize(7, 7, 0.2), QSize(1, 1));
}

TEST(AssAvatarDrawing, RunLengthRectanglesPerColourLowestOpacityFirst)
{
    QImage grid(3, 2, QImage::Format_RGBA8888);
    grid.setPixelColor(0, 0, QColor(255, 0, 0));
    grid.setPixelColor(1, 0, QColor(255, 0, 0));
    grid.setPixelColor(2, 0, QColor(0, 0, 0, 0));
    grid.setPixelColor(0, 1, QColor(0, 0, 255, 128));
    grid.setPixelColor(1, 1, QColor(255, 0, 0));
    grid.setPixelColor(2, 1, QColor(255, 0, 0));

    // Size 51 over 3 columns makes a cell 17 wide, so the height is 2 * 17 = 34. The transparent
    // cell gives no layer. Path coordinates count cells: the blue one in column 0, row 1 runs from
    // (0,1) to (1,2).
    const AssAvatarDrawing drawing = AssAvatarDrawings::drawingFromGrid(grid, 51);
    ASSERT_EQ(drawing.layers.size(), 2u);
    EXPECT_EQ(drawing.layers[0].color, QColor(0, 0, 255));
    EXPECT_EQ(drawing.layers[0].opacity, 145);
    EXPECT_EQ(drawing.layers[0].drawing, QStringLiteral("m 0 1 l 1 1 1 2 0 2"));
    EXPECT_EQ(drawing.layers[1].color, QColor(255, 0, 0));
    EXPECT_EQ(drawing.layers[1].opacity, 255);
    EXPECT_EQ(drawing.layers[1].drawing, QStringLiteral("m 0 0 l 2 0 2 1 0 1 m 1 1 l 3 1 3 2 1 2"));
    EXPECT_DOUBLE_EQ(drawing.drawingScale, 17.0);
    EXPECT_DOUBLE_EQ(drawing.width, 51.0);
    EXPECT_DOUBLE_EQ(drawing.height, 34.0);
}

TEST(AssAvatarDrawing, DecodesEachFormatToTheGrid)
{
    QImage image(100, 50, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 50, QColor(255, 0, 0));
    painter.fillRect(50, 0, 50, 50, QColor(0, 0, 255));
    painter.end();

    for (const char *format : {"png", "jpeg", "webp"}) {
        SCOPED_TRACE(format);
        const auto drawing = AssAvatarDrawings::decodeBytes(encode(image, format, 95), 51);
        ASSERT_TRUE(drawing.has_value());
        EXPECT_DOUBLE_EQ(drawing->width, 51.0);
        // The height counts whole cells: 25.5 rounds up to 26 rows at scale 1.
        EXPECT_DOUBLE_EQ(drawing->height, 26.0);
        EXPECT_DOUBLE_EQ(drawing->drawingScale, 1.0);
        EXPECT_NE(layerNear(*drawing, QColor(255, 0, 0)), nullptr);
        EXPECT_NE(layerNear(*drawing, QColor(0, 0, 255)), nullptr);
    }
    // At a larger size the grid stops at 72 cells on its longer side.
    const auto big = AssAvatarDrawings::decodeBytes(encode(image, "png"), 102);
    ASSERT_TRUE(big.has_value());
    EXPECT_DOUBLE_EQ(big->drawingScale, 102.0 / 72.0);
    EXPECT_DOUBLE_EQ(big->width, 102.0);
    EXPECT_DOUBLE_EQ(big->height, 36 * 102.0 / 72.0);
}

TEST(AssAvatarDrawing, ReadsStraightAlpha)
{
    // A half-transparent pixel keeps its own colour: premultiplied bytes
    // would halve the red and land on another level.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40, 128));
    const auto drawing = AssAvatarDrawings::decodeBytes(encode(image, "png"), 4);
    ASSERT_TRUE(drawing.has_value());
    // Straight values 200 and 40 round to 191 and 63. Halved by the alpha they would be about 100
    // and 20, which round to 127 and 0.
    ASSERT_EQ(drawing->layers.size(), 1u);
    EXPECT_EQ(drawing->layers[0].color, QColor(191, 63, 63));
    EXPECT_EQ(drawing->layers[0].opacity, 145);
    EXPECT_EQ(drawing->layers[0].drawing, QStringLiteral("m 0 0 l 4 0 4 1 0 1 m 0 1 l 4 1 4 2 0 2 m 0 2 l 4 2 4 3 0 3 m 0 3 l 4 3 4 4 0 4"));
}

TEST(AssAvatarDrawing, ScalesSmoothly)
{
    // One-pixel black and white columns: a smooth scale averages them to
    // grey, a nearest-pixel scale would keep pure black or white.
    QImage image(100, 100, QImage::Format_RGB32);
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y)
            image.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
    for (const char *format : {"png", "webp"}) {
        SCOPED_TRACE(format);
        const auto drawing = AssAvatarDrawings::decodeBytes(encode(image, format, 100), 10);
        ASSERT_TRUE(drawing.has_value());
        // Every cell covers five black and five white columns with a mean of 127.5, so all cells
        // land on level 127 and share one layer.
        ASSERT_EQ(drawing->layers.size(), 1u);
        EXPECT_EQ(drawing->layers[0].color, QColor(127, 127, 127));
    }
}

// An image that can be read but has nothing to draw gives a drawing without layers, while bytes
// that do not decode give nullopt.
TEST(AssAvatarDrawing, TransparentAndBrokenImages)
{
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto drawing = AssAvatarDrawings::decodeBytes(encode(clear, "png"), 51);
    ASSERT_TRUE(drawing.has_value());
    EXPECT_TRUE(drawing->layers.empty());

    EXPECT_FALSE(AssAvatarDrawings::decodeBytes(QByteArray("not an image"), 51).has_value());
    EXPECT_FALSE(AssAvatarDrawings::decodeBytes(QByteArray(), 51).has_value());
}
