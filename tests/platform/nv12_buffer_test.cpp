/*
 * Checks the size rules of NV12 buffers, the layout of their two planes, and a pool that caps how
 * many buffers are in use at once. Acquire hands out a shared reference, and dropping the last
 * copy gives the buffer back for reuse. References may be dropped on another thread or after the
 * pool is gone, in which case the memory is freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/nv12_buffer.h"

namespace vorlyn::platform {
namespace {

TEST(Nv12Buffer, SizesOutsideEvenTwoTo8kAreRefused) {
    struct Case {
        std::uint32_t width, height;
        bool valid;
    };
    // Both limits are tried from either side. 7682 and 4322 are even, so they fail on the upper
    // bound and not on parity.
    const Case cases[] = {{2, 2, true},  {7680, 4320, true}, {1920, 1080, true},  {0, 2, false},      {2, 0, false},
                          {3, 2, false}, {2, 5, false},      {7682, 4320, false}, {7680, 4322, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidNv12Size(c.width, c.height), c.valid) << c.width << "x" << c.height;
        EXPECT_EQ(MakeNv12Buffer(c.width, c.height) != nullptr, c.valid) << c.width << "x" << c.height;
    }
}

// Writing every row of both planes through the strides stays inside the allocation (checked by the address
// sanitizer) and the planes do not overlap.
TEST(Nv12Buffer, PlanesHoldTheirRowsWithoutOverlap) {
    const Nv12BufferRef buffer = MakeNv12Buffer(1922, 1082);
    ASSERT_TRUE(buffer);
    EXPECT_GE(buffer->yStride, 1922u);
    EXPECT_GE(buffer->uvStride, 1922u);
    // Luma is written first and chroma second, so a chroma plane that began too early would
    // overwrite the end of the luma.
    for (std::uint32_t row = 0; row < buffer->height; ++row) std::memset(buffer->YRow(row), 0x10, buffer->width);
    for (std::uint32_t row = 0; row < buffer->height / 2; ++row) std::memset(buffer->UvRow(row), 0x80, buffer->width);
    // The last luma byte would read 0x80 if the planes overlapped there.
    EXPECT_EQ(buffer->YRow(buffer->height - 1)[buffer->width - 1], 0x10);
    EXPECT_EQ(buffer->UvRow(0)[0], 0x80);
}

TEST(Nv12BufferPool, LimitsLiveBuffersAndReusesReturnedOnes) {
    Nv12BufferPool pool(64, 32);
    std::vector<Nv12BufferRef> held;
    std::set<const std::uint8_t*> memory;
    // Holding every reference in `held` is what uses up the limit; dropping one inside the loop
    // would let the pool go on.
    for (std::uint32_t i = 0; i < Nv12BufferPool::kDefaultMaxLiveBuffers; ++i) {
        held.push_back(pool.Acquire());
        ASSERT_TRUE(held.back()) << i;
        EXPECT_EQ(held.back()->width, 64u);
        EXPECT_EQ(held.back()->height, 32u);
        memory.insert(held.back()->y);
    }
    // Pins the default limit to 6, so a change of the constant has to be made here too.
    EXPECT_EQ(pool.LiveBuffers(), 6u);
    // At the limit Acquire returns null at once and does not wait for a buffer.
    EXPECT_FALSE(pool.Acquire());

    // A copy of a reference keeps the buffer live; only the last release returns it.
    Nv12BufferRef copy = held.back();
    held.pop_back();
    EXPECT_FALSE(pool.Acquire());
    copy.reset();
    EXPECT_EQ(pool.LiveBuffers(), 5u);
    const Nv12BufferRef again = pool.Acquire();
    ASSERT_TRUE(again);
    // An address seen before shows that the returned buffer was recycled.
    EXPECT_TRUE(memory.contains(again->y));
}

TEST(Nv12BufferPool, BuffersOutliveThePoolAndReturnFromOtherThreads) {
    Nv12BufferRef survivor;
    {
        Nv12BufferPool pool(16, 16, 2);
        Nv12BufferRef first = pool.Acquire();
        survivor = pool.Acquire();
        ASSERT_TRUE(first && survivor);
        // Moving the reference into the lambda leaves `first` empty, so the thread drops the last
        // one. `mutable` is needed to reset the captured copy, and the join makes the release
        // complete before the count is read.
        std::thread releaser([moved = std::move(first)]() mutable { moved.reset(); });
        releaser.join();
        EXPECT_EQ(pool.LiveBuffers(), 1u);
        EXPECT_TRUE(pool.Acquire());
    }
    // Row 15 is the last luma row of a 16 row buffer, written after the pool's destruction.
    std::memset(survivor->YRow(15), 1, 16);
    survivor.reset();  // freed, not returned: the address sanitizer would report a leak or a bad access
}

TEST(Nv12BufferPool, InvalidSizeHandsOutNothing) {
    // The constructor takes the odd width without complaint; the refusal shows at Acquire, and a
    // failed attempt does not count as live.
    Nv12BufferPool pool(15, 16);
    EXPECT_FALSE(pool.Acquire());
    EXPECT_EQ(pool.LiveBuffers(), 0u);
}

}  // namespace
}  // namespace vorlyn::platform
