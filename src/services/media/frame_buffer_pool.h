#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>

// The buffers the preview's software renderer draws frames into, kept for
// the next frames: a 1080p frame is 8 MB, and a fresh one every frame costs
// the page faults and zeroing of 8 MB. A buffer comes back to the pool only
// when the last image that shows it is gone, so a frame that the painter (or
// anyone) still holds is never drawn over. Images may outlive the pool.
class FrameBufferPool {
public:
    // Keeps at most that many unused buffers of the current size.
    explicit FrameBufferPool(int spareLimit = 3);
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool &) = delete;
    FrameBufferPool &operator=(const FrameBufferPool &) = delete;

    // An RGBX image of that size over a pooled buffer whose rows are 64-byte
    // aligned, as the renderer's fast paths want them; its pixels are what
    // the buffer last held. Null when the size is empty or memory runs out.
    // Safe on any thread, as is the release of the image.
    QImage acquire(QSize size);

    // Buffers allocated so far; a steady stream of frames of one size stops
    // adding to it.
    quint64 allocationCount() const;
    // Unused buffers waiting for the next frame.
    int spareCount() const;

    static std::size_t strideFor(int width);

private:
    struct Shared;
    struct Lease;
    std::shared_ptr<Shared> _shared;
};
