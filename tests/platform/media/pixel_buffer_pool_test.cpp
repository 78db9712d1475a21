/*
 * Checks that a pool of BGRA buffers reuses returned memory of the same size, refuses impossible
 * sizes, and hands out buffers that stay usable after the pool is gone.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/media/pixel_buffer_pool.h"

namespace vorlyn::platform {
namespace {

TEST(PixelBufferPool, ReusesReturnedMemoryOfTheSameSize) {
    PixelBufferPool pool(2);
    PixelBufferRef first = pool.Take(64, 32);
    ASSERT_TRUE(first);
    // Four bytes a pixel with no padding at this width: 64 * 4 = 256.
    EXPECT_EQ(first->bytesPerRow, 256u);
    const std::uint8_t* memory = first->data;
    // Must come before the next Take: while the reference is held, the pool has to allocate
    // afresh.
    first.reset();
    const PixelBufferRef second = pool.Take(64, 32);
    EXPECT_EQ(second->data, memory);
    EXPECT_EQ(pool.Allocations(), 1u);

    // While one is held a second allocation is made; a new size starts over.
    const PixelBufferRef third = pool.Take(64, 32);
    EXPECT_NE(third->data, second->data);
    EXPECT_EQ(pool.Allocations(), 2u);
    const PixelBufferRef wide = pool.Take(128, 32);
    EXPECT_EQ(wide->bytesPerRow, 512u);
    EXPECT_EQ(pool.Allocations(), 3u);
}

TEST(PixelBufferPool, RefusesImpossibleSizesAndLetsBuffersOutliveIt) {
    PixelBufferRef survivor;
    {
        PixelBufferPool pool;
        EXPECT_FALSE(pool.Take(0, 10));
        EXPECT_FALSE(pool.Take(16385, 1));
        survivor = pool.Take(8, 8);
    }
    ASSERT_TRUE(survivor);
    survivor->data[8 * 8 * 4 - 1] = 7;  // still its memory
    // Releases the last reference after the pool's destructor has run.
    survivor.reset();
}

}  // namespace
}  // namespace vorlyn::platform
