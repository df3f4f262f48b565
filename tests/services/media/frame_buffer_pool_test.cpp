// The preview's frame buffers: reused once no image shows them, never while one does.
#include "services/media/frame_buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

const QSize kSize(1920, 1080);

const uchar *address(const QImage &image)
{
    return image.constBits();
}

} // namespace

TEST(FrameBufferPool, AReleasedBufferComesBackForTheNextFrame)
{
    FrameBufferPool pool;
    const uchar *first = nullptr;
    {
        QImage frame = pool.acquire(kSize);
        ASSERT_FALSE(frame.isNull());
        first = address(frame);
        // Rows and the buffer are aligned as the renderer wants them.
        EXPECT_EQ(frame.bytesPerLine() % 64, 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
        EXPECT_EQ(frame.size(), kSize);
        frame.bits()[0] = 7;
        // Writing did not copy the buffer away.
        EXPECT_EQ(address(frame), first);
    }
    for (int i = 0; i < 5; ++i) {
        const QImage frame = pool.acquire(kSize);
        EXPECT_EQ(address(frame), first);
    }
    EXPECT_EQ(pool.allocationCount(), 1u);
}

TEST(FrameBufferPool, ABufferThatAnImageStillShowsIsNotHandedOut)
{
    FrameBufferPool pool;
    std::optional<QImage> held = pool.acquire(kSize);
    const uchar *heldAddress = address(*held);
    // A copy (the painter's) keeps it too.
    const QImage painterCopy = *held;
    held.reset();
    for (int i = 0; i < 4; ++i) {
        const QImage frame = pool.acquire(kSize);
        EXPECT_NE(address(frame), heldAddress);
    }
    EXPECT_EQ(address(painterCopy), heldAddress);
    EXPECT_EQ(pool.allocationCount(), 2u);
}

TEST(FrameBufferPool, KeepsAFewSparesOfTheCurrentSizeOnly)
{
    FrameBufferPool pool(3);
    {
        QImage frames[5];
        for (QImage &frame : frames)
            frame = pool.acquire(kSize);
    }
    EXPECT_EQ(pool.allocationCount(), 5u);
    EXPECT_EQ(pool.spareCount(), 3);

    // A new size drops the old spares, and an old frame released later is
    // not kept.
    std::optional<QImage> old = pool.acquire(kSize);
    QImage smaller = pool.acquire(QSize(640, 360));
    EXPECT_EQ(smaller.size(), QSize(640, 360));
    EXPECT_EQ(pool.spareCount(), 0);
    old.reset();
    EXPECT_EQ(pool.spareCount(), 0);
    smaller = QImage();
    EXPECT_EQ(pool.spareCount(), 1);
    EXPECT_EQ(pool.allocationCount(), 6u);

    EXPECT_TRUE(pool.acquire(QSize()).isNull());
}

TEST(FrameBufferPool, AFrameOutlivesItsPool)
{
    QImage frame;
    {
        FrameBufferPool pool;
        frame = pool.acquire(QSize(64, 32));
    }
    frame.fill(Qt::red);
    EXPECT_EQ(frame.pixelColor(63, 31), QColor(Qt::red));
}
