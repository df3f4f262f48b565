/*
 * Draws a waveform as one vertical line for each pixel column, placed so that the playhead's time
 * falls at centerOffset. paint() takes that time from playheadSeconds(), turns each column into a
 * span of time and then of peaks, and draws the highest one. shouldRepaint() compares the settings
 * of two painters.
 */
#include "views/waveform_painter.h"

#include "services/media/media_player_service.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

double WaveformPainter::playheadSeconds() const
{
    qint64 millis = 0;
    // A drag or shift mode overrides the player's position. Otherwise the position is cut to whole
    // milliseconds: 1234567 gives 1234 and so 1.234 s. With no player the playhead is at 0.
    if (isDragging || isShiftMode)
        millis = qint64(dragPositionMillis);
    else if (mediaPlayer)
        millis = mediaPlayer->position() / 1000;
    return double(millis) / 1000.0;
}

void WaveformPainter::paint(QPainter &painter, const QSize &size) const
{
    if (!waveformData || pixelsPerSecond <= 0)
        return;
    const std::vector<float> &peaks = waveformData->samples;
    const auto n = qint64(peaks.size());
    const double d = double(waveformData->durationMillis()) / 1000.0;
    // Nothing to index into (no peaks) or no time to spread them over.
    if (n == 0 || d <= 0)
        return;
    const double r = double(n) / d;
    const double p = playheadSeconds();
    const double w = size.width();
    const double h = size.height();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(waveColor, 1));
    // The x of time zero, which may lie outside the view. With centerOffset 300, 100 pixels a
    // second and the playhead at 2 s it is 100, so column 300 shows 2 s.
    const double origin = centerOffset - p * pixelsPerSecond;
    for (int x = 0; x < w; ++x) {
        const double t = (double(x) - origin) / pixelsPerSecond;
        if (t < 0 || t >= d)
            continue;
        const qint64 i0 = std::clamp<qint64>(qint64(std::floor(r * t)), 0, n - 1);
        // Rounding outwards takes in each peak the column touches: at 250 peaks a second, the
        // column from 2.00 to 2.01 s reads peaks 500 to 502. The end is exclusive and may equal n.
        const qint64 i1 = std::clamp<qint64>(qint64(std::ceil(r * (t + 1.0 / pixelsPerSecond))), i0, n);
        float a = 0;
        for (qint64 i = i0; i < i1; ++i)
            a = std::max(a, peaks[size_t(i)]);
        if (a == 0)
            continue;
        // The line is mirrored about the middle: a peak of 0.5 in a height of 80 runs from 20 to
        // 60.
        painter.drawLine(QPointF(x, h / 2 - a * h / 2), QPointF(x, h / 2 + a * h / 2));
    }
    painter.restore();
}

bool WaveformPainter::shouldRepaint(const WaveformPainter &old) const
{
    // The player's position is not compared, so playback moving on does not by itself give true.
    return pixelsPerSecond != old.pixelsPerSecond || centerOffset != old.centerOffset || waveformData != old.waveformData
        || isDragging != old.isDragging || dragPositionMillis != old.dragPositionMillis || waveColor != old.waveColor
        || isShiftMode != old.isShiftMode;
}
