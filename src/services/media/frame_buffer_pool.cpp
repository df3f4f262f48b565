/*
 * Recycles pixel memory between frames of equal byte size. Acquiring takes a spare from the shared
 * state or allocates a buffer, then wraps it in a QImage whose cleanup function returns the buffer
 * or frees it. Each lease shares ownership of that state, so the mutex and spare list last until
 * the pool and its last image are gone.
 */
#include "services/media/frame_buffer_pool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

struct FrameBufferPool::Shared {
    explicit Shared(int limit) : spareLimit(limit) {}
    ~Shared()
    {
        for (void *buffer : spare)
            std::free(buffer);
    }

    const int spareLimit;
    mutable std::mutex mutex;
    // Unused buffers, all of bufferBytes.
    std::vector<void *> spare;
    std::size_t bufferBytes = 0;
    quint64 allocations = 0;
};

// One image's hold on a buffer; it keeps the pool's state alive.
struct FrameBufferPool::Lease {
    std::shared_ptr<Shared> shared;
    void *buffer;
    std::size_t bytes;
};

FrameBufferPool::FrameBufferPool(int spareLimit) : _shared(std::make_shared<Shared>(spareLimit)) {}

FrameBufferPool::~FrameBufferPool() = default;

std::size_t FrameBufferPool::strideFor(int width)
{
    // Rounds the row up to a multiple of 64 bytes: width 1918 needs 7672, plus 63 is 7735, masked
    // to 7680.
    return (static_cast<std::size_t>(width) * 4 + 63) & ~std::size_t(63);
}

QImage FrameBufferPool::acquire(QSize size)
{
    if (size.isEmpty())
        return QImage();
    const std::size_t stride = strideFor(size.width());
    const std::size_t bytes = stride * static_cast<std::size_t>(size.height());
    void *buffer = nullptr;
    {
        std::lock_guard lock(_shared->mutex);
        // Only the byte total counts, so 1918x1080 and 1920x1080 share spares.
        if (bytes != _shared->bufferBytes) {
            // A new size: the spares of the old one will not fit again soon.
            for (void *old : _shared->spare)
                std::free(old);
            _shared->spare.clear();
            _shared->bufferBytes = bytes;
        }
        if (!_shared->spare.empty()) {
            buffer = _shared->spare.back();
            _shared->spare.pop_back();
        }
    }
    if (!buffer) {
        // The size must be a multiple of the alignment, which the stride ensures. Allocating
        // outside the lock keeps other threads from waiting.
        buffer = std::aligned_alloc(64, bytes);
        if (!buffer)
            return QImage();
        std::lock_guard lock(_shared->mutex);
        ++_shared->allocations;
    }
    auto *lease = new Lease{_shared, buffer, bytes};
    const auto release = [](void *info) {
        auto *lease = static_cast<Lease *>(info);
        bool kept = false;
        {
            std::lock_guard lock(lease->shared->mutex);
            // The pool may have changed size while this image lived. An old buffer must not become
            // a spare, because acquire hands spares out without checking their size.
            if (lease->bytes == lease->shared->bufferBytes && int(lease->shared->spare.size()) < lease->shared->spareLimit) {
                lease->shared->spare.push_back(lease->buffer);
                kept = true;
            }
        }
        if (!kept)
            std::free(lease->buffer);
        delete lease;
    };
    return QImage(static_cast<uchar *>(buffer), size.width(), size.height(), static_cast<qsizetype>(stride), QImage::Format_RGBX8888,
                  release, lease);
}

quint64 FrameBufferPool::allocationCount() const
{
    std::lock_guard lock(_shared->mutex);
    return _shared->allocations;
}

int FrameBufferPool::spareCount() const
{
    std::lock_guard lock(_shared->mutex);
    return int(_shared->spare.size());
}
