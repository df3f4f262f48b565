#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

// Renders subtitle text the way the exported files are meant to be seen: through
// ffmpeg's "ass" filter (libass) over a plain colour picture. One ffmpeg run
// renders every requested instant.
struct AssRenderResult {
    std::vector<QImage> frames;  // one per requested instant, in the order asked
    QString error;               // empty on success (ffmpeg's error output otherwise)
};

AssRenderResult renderAssFrames(const QString &assText, const QString &fontsDir, QSize size,
                                const std::vector<double> &seconds, QColor background = Qt::black);

// Writes the built-in font into the folder (created when missing) and returns
// the folder, ready to be handed to renderAssFrames as its fonts folder.
QString writeBuiltInFontFolder(const QString &folder);

// Pixel checks over a rendered frame.
int countPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &matches);
bool isNear(QRgb pixel, QColor colour, int tolerance = 40);
// The bounding box of the pixels that match, or an empty rectangle.
QRect boundingBoxOf(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &matches);
