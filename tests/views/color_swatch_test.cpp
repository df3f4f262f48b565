/*
 * Renders the colour preview widgets off screen and judges them by sampled pixels, beside one
 * check of plain colour arithmetic. The widget tests pass a widget to picture() for an ARGB image,
 * then compare chosen pixels through near() or by their raw channels. Sample points are counted
 * from the glow margin or from boxRect(), so they follow the circles if the margin changes.
 */
#include "views/color_preview_circle.h"
#include "views/dual_color_preview.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QImage picture(QWidget &widget, const char *name)
{
    // Converting to ARGB32 undoes premultiplied alpha, so the channels of translucent pixels can
    // be read as plain colour values.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIsSet("CORVANE_KEEP_PICTURES"))
        image.save(qEnvironmentVariable("CORVANE_KEEP_PICTURES") + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
    return image;
}

// Compares channel by channel and leaves alpha out: with the default tolerance, an expected red of
// 220 accepts 208 to 232.
bool near(QRgb pixel, QColor expected, int tolerance = 12)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
           && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

TEST(PreviewColorValue, GlowIsTheMiddleAtHalfOpacity)
{
    const PreviewColorValue value(QColor(200, 0, 100), QColor(0, 100, 200), true);
    const QColor glow = value.glowColor();
    // Each channel is the mean of the two colours: (200 + 0) / 2 = 100, (0 + 100) / 2 = 50, (100 +
    // 200) / 2 = 150.
    EXPECT_EQ(glow.red(), 100);
    EXPECT_EQ(glow.green(), 50);
    EXPECT_EQ(glow.blue(), 150);
    EXPECT_NEAR(glow.alphaF(), 0.5, 0.01);
}

TEST(ColorPreviewCircle, SolidCircleWithWhiteBorderAndGlow)
{
    ColorPreviewCircle circle(PreviewColorValue::solid(QColor(220, 30, 40)), 28, 2);
    EXPECT_EQ(circle.size(), QSize(28 + 2 * ColorPreviewCircle::glowMargin, 28 + 2 * ColorPreviewCircle::glowMargin));
    const QImage image = picture(circle, "color_preview_circle_solid");
    const int c = ColorPreviewCircle::glowMargin + 14;
    EXPECT_TRUE(near(image.pixel(c, c), QColor(220, 30, 40)));
    // The border: white just inside the circle's edge.
    EXPECT_TRUE(near(image.pixel(c, ColorPreviewCircle::glowMargin + 1), Qt::white, 40));
    // The glow outside the circle, in its colour and fainter than the fill.
    const QRgb glow = image.pixel(c, ColorPreviewCircle::glowMargin - 2);
    EXPECT_GT(qAlpha(glow), 10);
    EXPECT_LT(qAlpha(glow), 200);
    EXPECT_GT(qRed(glow), qBlue(glow));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST(ColorPreviewCircle, GradientRunsTopToBottom)
{
    ColorPreviewCircle circle(PreviewColorValue(QColor(255, 0, 0), QColor(0, 0, 255), true), 28, 2);
    const QImage image = picture(circle, "color_preview_circle_gradient");
    const int c = ColorPreviewCircle::glowMargin + 14;
    // Rows 5 and 22 of the 28 lie well inside the border, near opposite ends of the gradient.
    const QRgb top = image.pixel(c, ColorPreviewCircle::glowMargin + 5);
    const QRgb bottom = image.pixel(c, ColorPreviewCircle::glowMargin + 22);
    EXPECT_GT(qRed(top), 170);
    EXPECT_LT(qBlue(top), 90);
    EXPECT_GT(qBlue(bottom), 170);
    EXPECT_LT(qRed(bottom), 90);
}

TEST(DualColorPreview, SungLeftOverUnsungRight)
{
    DualColorPreview pair(PreviewColorValue::solid(QColor(250, 200, 0)), PreviewColorValue::solid(QColor(0, 120, 250)));
    const QRect box = pair.boxRect();
    EXPECT_EQ(box.size(), QSize(48, 28));
    const QImage image = picture(pair, "dual_color_preview");
    const int y = box.top() + 14;
    EXPECT_TRUE(near(image.pixel(box.left() + 8, y), QColor(250, 200, 0)));
    // right() is inclusive, so this is x 39 of 0..47, clear of the overlap.
    EXPECT_TRUE(near(image.pixel(box.right() - 8, y), QColor(0, 120, 250)));
    // Where the circles overlap (x 20..28), the sung circle lies on top.
    EXPECT_TRUE(near(image.pixel(box.left() + 22, y), QColor(250, 200, 0)));
}

} // namespace
