#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

// The peaks of a decoded sound: one per 100 samples at 16 kHz (160 a
// second), each the largest magnitude in its window, 0 to 1. Immutable once
// made; shared between the screen and the timeline.
struct WaveformData {
    std::vector<float> samples;
    // Length of the decoded sound in microseconds, a whole number of milliseconds.
    qint64 duration = 0;

    qint64 durationMillis() const { return duration / 1000; }
};

using WaveformDataPtr = std::shared_ptr<const WaveformData>;
