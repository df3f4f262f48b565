#pragma once

#include "models/waveform_data.h"

#include <QColor>
#include <QSize>

class MediaPlayerService;
class QPainter;

// Draws the peaks around the playhead: the time under the playhead sits at
// centerOffset, pixelsPerSecond sets the zoom. It walks the view's pixel
// columns, so its cost does not depend on the zoom or the song's length.
class WaveformPainter {
public:
    WaveformDataPtr waveformData;
    double pixelsPerSecond = 100;
    double centerOffset = 0;
    QColor waveColor;
    const MediaPlayerService *mediaPlayer = nullptr;
    bool isDragging = false;
    double dragPositionMillis = 0;
    bool isShiftMode = false;

    void paint(QPainter &painter, const QSize &size) const;

    // Whether a new painter must repaint what the old one drew.
    bool shouldRepaint(const WaveformPainter &old) const;

    // Seconds shown under the playhead.
    double playheadSeconds() const;
};
