// A shadow blurred small and drawn stretched has the pixels of the same blur
// at full size.
#include "widgets/stretched_shadow.h"

#include "views/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace {

// Size, rect and blur are in logical units; the ratio turns them into device pixels. The name also
// becomes the test's suffix, so it must be unique and made of letters and digits.
struct ShadowCase {
    const char *name;
    QSize size;
    QRectF rect;
    int blur;
    qreal ratio;
    // The kept image is at most this share of the full one's pixels.
    double keptShare;
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const ShadowCase &shadowCase, std::ostream *out)
{
    *out << shadowCase.name;
}

int largestDifference(const QImage &a, const QImage &b)
{
    // Channels differ by at most 255, so 256 marks a size mismatch and cannot be mistaken for a
    // colour difference.
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

class StretchedShadowTest : public ::testing::TestWithParam<ShadowCase> {};

} // namespace

TEST_P(StretchedShadowTest, DrawsThePixelsOfTheFullSizeBlur)
{
    const ShadowCase &c = GetParam();
    constexpr qreal radius = 16;
    const QColor colour(20, 40, 200, 140);
    // The same function draws the full-size reference and is handed to the shadow for its own
    // image, so a difference can come only from the shrinking and stretching.
    const auto render = [&](QSize size, QRectF rect) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        return SoftShadow::blurredShape(size, path, colour, c.blur, c.ratio);
    };
    // The blur is rounded to whole device pixels in thirds, at least one each, then turned back
    // into logical units. Blur 9 at ratio 1 gives 3 * 3 = 9, but at 1.5 it gives 3 * 5 / 1.5 = 10.
    const qreal reach = 3.0 * std::max(1, int(c.blur * c.ratio / 3.0 + 0.5)) / c.ratio;
    StretchedShadow shadow;
    shadow.update(c.size, c.rect, radius, reach, c.ratio, render);

    QImage drawn(c.size * c.ratio, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(c.ratio);
    drawn.fill(Qt::transparent);
    {
        // The painter must end before the image is read, hence the inner scope.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        shadow.paint(painter);
    }
    const QImage full = render(c.size, c.rect);
    EXPECT_EQ(largestDifference(drawn, full), 0);
    // For wideCard the full image has 900 * 240 = 216000 pixels, so at most 10800 may be kept.
    const double share = double(shadow.image().width()) * shadow.image().height() / (double(full.width()) * full.height());
    EXPECT_LE(share, c.keptShare);
}

// In tooSmallToShrink, radius 16 plus blur 12 from both sides fills the 56 px rect, leaving no
// even middle to stretch; a share of 1.0 only demands that the kept image is no larger than the
// full one.
INSTANTIATE_TEST_SUITE_P(Shapes, StretchedShadowTest,
                         ::testing::Values(ShadowCase{"wideCard", QSize(900, 240), QRectF(10, 5, 880, 220), 9, 1.0, 0.05},
                                           ShadowCase{"bar", QSize(520, 120), QRectF(24, 27, 472, 72), 6, 1.0, 0.2},
                                           ShadowCase{"glowAtTwice", QSize(300, 100), QRectF(24.5, 24, 251, 52), 12, 2.0, 0.5},
                                           ShadowCase{"tooSmallToShrink", QSize(80, 80), QRectF(12, 12, 56, 56), 12, 1.0, 1.0},
                                           ShadowCase{"fractionalRatio", QSize(300, 120), QRectF(20, 20, 260, 80), 9, 1.5, 1.0}),
                         [](const ::testing::TestParamInfo<ShadowCase> &info) { return std::string(info.param.name); });
