#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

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

// Checks an exported file the way a viewer would see it: every row of text
// (the events that share a show time, a hide time and a row centre, with the
// rubies above them), every avatar row and every count-down is drawn alone by
// libass (the glow left out), and
// - no two of them that are shown at the same time have ink in common;
// - every glyph draws ink inside the frame and no row's ink touches the
//   frame's edge.
// Yields one text per fault found (empty when there is none), or ffmpeg's error.
QStringList rowInkFaults(const QString &assText, const QString &fontsDir);
