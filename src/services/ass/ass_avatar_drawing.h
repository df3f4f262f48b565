#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

// Singer avatars as ASS vector drawings. The subtitle format cannot show
// raster images, so an avatar is decoded to a small grid, its colours are
// quantised, and every colour becomes one drawing of unit rectangles.

// One quantised colour of an avatar.
struct AssAvatarLayer {
    QColor color;      // opaque
    int opacity = 0;   // 0..255
    QString drawing;   // "m x y l ..." rectangles in grid units
};

struct AssAvatarDrawing {
    double width = 0;         // drawn size in pixels
    double height = 0;
    double drawingScale = 0;  // pixels per drawing unit
    std::vector<AssAvatarLayer> layers;  // lowest opacity first
};

namespace AssAvatarDrawings {

// 0 for a pixel that is not drawn (alpha <= 15); otherwise the quantised
// alpha (8 levels) in the top byte and red, green, blue (5 levels each).
quint32 quantizedColorKey(int red, int green, int blue, int alpha);

// Columns and rows of the decoding grid for an image of w x h pixels drawn
// at avatar size a: the longer side gets round(a) cells, within 1..72.
QSize gridSize(int width, int height, double avatarSize);

// The drawing of a decoded grid image (any format; read as straight RGBA).
AssAvatarDrawing drawingFromGrid(const QImage &grid, double avatarSize);

// Decodes image bytes (PNG, JPEG, WebP, ...) at the avatar size; none when
// the bytes do not decode or the image is empty.
std::optional<AssAvatarDrawing> decodeBytes(const QByteArray &bytes, double avatarSize);

}  // namespace AssAvatarDrawings
