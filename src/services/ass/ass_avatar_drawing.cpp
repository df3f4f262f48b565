/*
 * Turns encoded image bytes into ASS vector paths by treating a shrunken copy of the picture as a
 * mosaic. decodeBytes is the entry: it decodes once to learn the proportions, asks gridSize for
 * the cell counts, decodes again at that size and hands the result to drawingFromGrid. That step
 * packs each cell into a colour key, merges equal neighbours in a row into one rectangle and
 * collects the rectangles by key. No state outlives a call, and failure to decode comes back as an
 * empty optional.
 */
#include "services/ass/ass_avatar_drawing.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace AssAvatarDrawings {

namespace {

// Rounds a channel to the nearest of five levels: 0, 63, 127, 191 or 255. For x = 100, (400 + 127)
// / 255 gives level 2, and 2 * 255 / 4 is 127. The integer divisions must stay in this order.
int quantize4(int x) { return ((4 * x + 127) / 255) * 255 / 4; }
int quantize7(int x) { return ((7 * x + 127) / 255) * 255 / 7; }

int roundHalfAway(double value) { return static_cast<int>(std::llround(value)); }

std::optional<QImage> readImage(const QByteArray &bytes, QSize scaledSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // Stored orientation is ignored in both decodes, so the sides measured by the first match the
    // sides requested from the second.
    reader.setAutoTransform(false);
    if (scaledSize.isValid()) {
        // The decoder scales itself where it can (JPEG, WebP); otherwise
        // QImageReader scales smoothly. A quality of 100 asks both for the
        // smooth path rather than the fast one.
        reader.setQuality(100);
        reader.setScaledSize(scaledSize);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

}  // namespace

quint32 quantizedColorKey(int red, int green, int blue, int alpha)
{
    // The early return gives every nearly transparent pixel the same key whatever its colour, so
    // such pixels form one run that drawingFromGrid skips.
    if (alpha <= 15)
        return 0;
    return (static_cast<quint32>(quantize7(alpha)) << 24) | (static_cast<quint32>(quantize4(red)) << 16)
        | (static_cast<quint32>(quantize4(green)) << 8) | static_cast<quint32>(quantize4(blue));
}

QSize gridSize(int width, int height, double avatarSize)
{
    // Both sides must be above zero, because one of them is the divisor below; decodeBytes checks
    // this first. A 400 x 300 image at size 40 gives 40 x 30 cells. The lower bound of 1 keeps a
    // very thin image, such as 1000 x 3, from losing its short side.
    const int n = std::clamp(roundHalfAway(avatarSize), 1, 72);
    if (width >= height)
        return QSize(n, std::max(1, roundHalfAway(static_cast<double>(height) * n / width)));
    return QSize(std::max(1, roundHalfAway(static_cast<double>(width) * n / height)), n);
}

AssAvatarDrawing drawingFromGrid(const QImage &grid, double avatarSize)
{
    // Straight (not premultiplied) 8-bit RGBA, so that half-transparent
    // pixels keep their own colour.
    const QImage pixels = grid.convertToFormat(QImage::Format_RGBA8888);
    const int columns = pixels.width();
    const int rows = pixels.height();

    // keys and drawings grow together, so one index serves both, and indexOfKey finds that index
    // from a key.
    std::vector<quint32> keys;  // in order of first appearance
    std::vector<QString> drawings;
    QHash<quint32, int> indexOfKey;

    for (int y = 0; y < rows; ++y) {
        const uchar *line = pixels.constScanLine(y);
        const auto keyAt = [line](int x) {
            const uchar *p = line + 4 * x;
            return quantizedColorKey(p[0], p[1], p[2], p[3]);
        };
        int x = 0;
        while (x < columns) {
            const quint32 key = keyAt(x);
            int end = x + 1;
            // Extends the run to the first cell with another key, so end is exclusive. Runs never
            // cross rows.
            while (end < columns && keyAt(end) == key)
                ++end;
            if (key != 0) {
                auto found = indexOfKey.constFind(key);
                int index;
                if (found == indexOfKey.constEnd()) {
                    index = static_cast<int>(keys.size());
                    indexOfKey.insert(key, index);
                    keys.push_back(key);
                    drawings.emplace_back();
                } else {
                    index = found.value();
                }
                // Cells 3 to 5 of row 2 give x = 3 and end = 6, written as "m 3 2 l 6 2 6 3 3 3 ".
                // The closing blank separates it from the next rectangle of the same colour.
                const QString x1 = QString::number(x);
                const QString x2 = QString::number(end);
                const QString y1 = QString::number(y);
                const QString y2 = QString::number(y + 1);
                drawings[index] += QStringLiteral("m ") + x1 + u' ' + y1 + QStringLiteral(" l ") + x2 + u' ' + y1 + u' '
                    + x2 + u' ' + y2 + u' ' + x1 + u' ' + y2 + u' ';
            }
            x = end;
        }
    }

    AssAvatarDrawing drawing;
    drawing.layers.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const quint32 key = keys[i];
        AssAvatarLayer layer;
        layer.color = QColor(static_cast<int>((key >> 16) & 0xFF), static_cast<int>((key >> 8) & 0xFF),
                             static_cast<int>(key & 0xFF));
        layer.opacity = static_cast<int>((key >> 24) & 0xFF);
        layer.drawing = drawings[i];
        if (layer.drawing.endsWith(u' '))
            layer.drawing.chop(1);
        drawing.layers.push_back(std::move(layer));
    }
    // The stable sort keeps layers of equal opacity in order of first appearance, so the same grid
    // gives the same output.
    std::stable_sort(drawing.layers.begin(), drawing.layers.end(),
                     [](const AssAvatarLayer &a, const AssAvatarLayer &b) { return a.opacity < b.opacity; });

    // Makes up for the 72-cell limit: an avatar of size 96 has 72 cells on its longer side, each
    // drawn 96 / 72 = 1.33 pixels wide. An empty grid gets scale 0 instead of a division by zero.
    const int longer = std::max(columns, rows);
    drawing.drawingScale = longer > 0 ? avatarSize / longer : 0;
    drawing.width = columns * drawing.drawingScale;
    drawing.height = rows * drawing.drawingScale;
    return drawing;
}

std::optional<AssAvatarDrawing> decodeBytes(const QByteArray &bytes, double avatarSize)
{
    const std::optional<QImage> first = readImage(bytes, QSize());
    if (!first || first->width() == 0 || first->height() == 0)
        return std::nullopt;
    const QSize grid = gridSize(first->width(), first->height(), avatarSize);
    std::optional<QImage> scaled = readImage(bytes, grid);
    if (!scaled)
        return std::nullopt;
    // A decoder that ignores the requested size still yields the grid.
    if (scaled->size() != grid)
        *scaled = scaled->scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return drawingFromGrid(*scaled, avatarSize);
}

}  // namespace AssAvatarDrawings
