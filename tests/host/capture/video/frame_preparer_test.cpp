/*
 * Checks how a BGRA pixel buffer becomes a tightly packed copy and, when asked for, an NV12 buffer
 * from a bounded pool. Prepare copies first and converts afterwards, so a refused conversion
 * leaves the copy whole, while a buffer that cannot be copied leaves it empty. The stage tells how
 * far the latest call got. Convert is also called directly, to test its stride check and to fill
 * the pool, whose buffers become free again when their references are dropped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/capture/video/frame_preparer.h"

namespace vorlyn {
namespace {

using Preparer = MacVideoFramePreparer;

TEST(MacVideoFramePreparerTest, CopiesPaddedRowsTightly) {
    std::vector<std::uint8_t> storage(3 * 20, 0xEE);  // rows of 20 bytes for 4 pixels (16 bytes)
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The value equals the byte's place in a copy without padding, 0 to 47, so the check
            // below is simply copy[i] == i. Any padding byte, 0xEE, that slipped through would
            // shift the rest and show up.
            storage[y * 20 + i] = static_cast<std::uint8_t>(y * 16 + i);
        }
    }
    platform::PixelBuffer buffer{.width = 4, .height = 3, .bytesPerRow = 20, .data = storage.data()};
    Preparer preparer;
    // Non-zero at the start, so that a convertMs of 0 proves the call resets it even without a
    // conversion.
    Preparer::Timing timing{1.0, 1.0, 1.0};
    // Old content must be replaced, not appended to: 48 bytes are expected, not 50.
    std::vector<std::uint8_t> copy = {9, 9};
    EXPECT_EQ(preparer.Prepare(&buffer, copy, timing, false), nullptr) << "no conversion was asked for";
    EXPECT_EQ(preparer.stage(), Preparer::kStageCopiedOnly);
    ASSERT_EQ(copy.size(), 48u);
    for (std::size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(copy[i], i) << "byte " << i;
    }
    EXPECT_EQ(timing.convertMs, 0.0);
}

struct RejectCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytesPerRow;
    bool withData;
    std::uint32_t expectedStage;
};

TEST(MacVideoFramePreparerTest, RejectsWhatCannotBeCopied) {
    std::vector<std::uint8_t> storage(64, 1);
    // The storage holds just 64 bytes, far less than the large sizes claim, so these must be
    // refused before a pixel is read. 4097 is a permitted width, so it is the product, 16,785,409
    // pixels, that is too much. Four pixels need 16 bytes a row, so 15 is one short.
    const std::vector<RejectCase> cases = {
        {"zero width", 0, 1, 16, true, Preparer::kStageRejected},
        {"too wide", 16385, 1, 16385 * 4, true, Preparer::kStageRejected},
        {"too many pixels", 4097, 4097, 4097 * 4, true, Preparer::kStageRejected},
        {"rows shorter than the width", 4, 1, 15, true, Preparer::kStageReadbackFailed},
        {"no pixel memory", 4, 1, 16, false, Preparer::kStageReadbackFailed},
    };
    for (const RejectCase& c : cases) {
        platform::PixelBuffer buffer{.width = c.width, .height = c.height, .bytesPerRow = c.bytesPerRow,
                                     .data = c.withData ? storage.data() : nullptr};
        Preparer preparer;
        Preparer::Timing timing;
        // Filled beforehand so that an empty result shows the call cleared it; a caller never sees
        // the previous frame's pixels after a rejection.
        std::vector<std::uint8_t> copy = {1, 2, 3};
        EXPECT_EQ(preparer.Prepare(&buffer, copy, timing, false), nullptr) << c.name;
        EXPECT_TRUE(copy.empty()) << c.name;
        EXPECT_EQ(preparer.stage(), c.expectedStage) << c.name;
    }
    Preparer preparer;
    Preparer::Timing timing;
    std::vector<std::uint8_t> copy;
    EXPECT_EQ(preparer.Prepare(nullptr, copy, timing, false), nullptr);
    EXPECT_EQ(preparer.stage(), Preparer::kStageRejected);
}

}  // namespace
}  // namespace vorlyn

namespace vorlyn {
namespace {

using Preparer = MacVideoFramePreparer;

// A BGRA picture of one colour, rows padded by `padding` bytes.
struct SolidPicture {
    SolidPicture(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                 std::size_t padding = 0)
        : storage((width * 4 + padding) * height, 0xFF) {
        // The buffer only points into storage and owns nothing. Copying a picture would leave the
        // copy's buffer pointing at the first one's memory, so the tests use each picture in
        // place.
        buffer = {.width = width, .height = height, .bytesPerRow = width * 4 + padding, .data = storage.data()};
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = buffer.Row(y) + x * 4;
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
        }
    }
    std::vector<std::uint8_t> storage;
    platform::PixelBuffer buffer;
};

TEST(MacVideoFramePreparerConvertTest, ConvertsToVideoRangeNv12) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
        // Worked for red: luma is 0.2126, so Y = 16 + 219 * 0.2126 = 62.6, or 63. Cr is at its
        // top, 128 + 112 = 240, and Cb = 128 - 224 * 0.2126 / 1.8556 = 102.3, or 102.
        std::uint8_t y, cb, cr;
    };
    // BT.709 video range: Y = 16 + 219 * luma, chroma centred on 128 with 224 levels.
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
        {"red", 0, 0, 255, 63, 102, 240},
        {"blue", 255, 0, 0, 32, 240, 118},
    };
    for (const Case& c : cases) {
        // Twelve bytes of padding make rows of 44 bytes instead of 32. A conversion that ignored
        // the stride would mix in padding and miss the expected colour.
        SolidPicture picture(8, 6, c.b, c.g, c.r, 12);
        Preparer preparer;
        Preparer::Timing timing;
        std::vector<std::uint8_t> copy;
        const platform::Nv12BufferRef nv12 = preparer.Prepare(&picture.buffer, copy, timing, true);
        ASSERT_NE(nv12, nullptr) << c.name;
        EXPECT_EQ(preparer.stage(), Preparer::kStageConverted) << c.name;
        EXPECT_EQ(copy.size(), 8u * 6 * 4) << c.name << ": the tile plane's copy is made as well";
        EXPECT_EQ(nv12->width, 8u);
        EXPECT_EQ(nv12->height, 6u);
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < 8; ++x) {
                EXPECT_NEAR(nv12->YRow(y)[x], c.y, 1) << c.name << " Y at " << x << "," << y;
            }
        }
        // Chroma has half the size in both directions: 8x6 pixels give 3 rows of 4 pairs, with Cb
        // before Cr in each pair.
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                EXPECT_NEAR(nv12->UvRow(y)[2 * x], c.cb, 1) << c.name << " Cb";
                EXPECT_NEAR(nv12->UvRow(y)[2 * x + 1], c.cr, 1) << c.name << " Cr";
            }
        }
        EXPECT_GE(timing.convertMs, 0.0);
    }
}

TEST(MacVideoFramePreparerConvertTest, RefusesSizesTheEncoderCannotTake) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool converts;
    };
    // Both sides must be even, because each chroma pair covers a 2x2 block, and the limits are
    // 7680 wide and 4320 high. Each limit is tried at its last accepted value and at the next even
    // one, so that oddness is not what refuses it.
    const Case cases[] = {
        {"odd width", 7, 4, false},
        {"odd height", 8, 3, false},
        {"widest", 7680, 2, true},
        {"too wide", 7682, 2, false},
        {"tallest", 2, 4320, true},
        {"too tall", 2, 4322, false},
        {"copied but too wide to convert", 16384, 2, false},
    };
    for (const Case& c : cases) {
        SolidPicture picture(c.width, c.height, 10, 20, 30);
        Preparer preparer;
        Preparer::Timing timing;
        std::vector<std::uint8_t> copy;
        const platform::Nv12BufferRef nv12 = preparer.Prepare(&picture.buffer, copy, timing, true);
        EXPECT_EQ(nv12 != nullptr, c.converts) << c.name;
        EXPECT_EQ(preparer.stage(), c.converts ? Preparer::kStageConverted : Preparer::kStageConvertFailed) << c.name;
        EXPECT_EQ(copy.size(), std::size_t{c.width} * c.height * 4) << c.name << ": the copy never depends on it";
    }
    Preparer preparer;
    std::vector<std::uint8_t> bytes(64, 0);
    // Called directly, Convert has to check stride and pointer itself; four pixels need a stride
    // of at least 16.
    EXPECT_EQ(preparer.Convert(bytes.data(), 15, 4, 2), nullptr) << "stride below width * 4";
    EXPECT_EQ(preparer.stage(), Preparer::kStageConvertFailed);
    EXPECT_EQ(preparer.Convert(nullptr, 16, 4, 2), nullptr);
    EXPECT_EQ(preparer.stage(), Preparer::kStageConvertFailed);
}

TEST(MacVideoFramePreparerConvertTest, PoolBoundsLiveBuffersAndFollowsTheSize) {
    SolidPicture small(16, 8, 1, 2, 3);
    Preparer preparer;
    std::vector<platform::Nv12BufferRef> held;
    for (std::uint32_t i = 0; i < Preparer::kMaxLiveBuffers; ++i) {
        // Holding the reference keeps the buffer out of the pool, so after kMaxLiveBuffers rounds
        // none is free. The stride of 64 is 16 pixels of 4 bytes.
        held.push_back(preparer.Convert(small.storage.data(), 64, 16, 8));
        ASSERT_NE(held.back(), nullptr) << i;
    }
    EXPECT_EQ(preparer.Convert(small.storage.data(), 64, 16, 8), nullptr);
    EXPECT_EQ(preparer.stage(), Preparer::kStagePoolExhausted) << "a full pool is no conversion failure";
    EXPECT_EQ(preparer.PoolWidth(), 16u) << "the pool is kept";

    held.pop_back();
    // The result is not stored, so its buffer goes back to the pool at the end of the statement.
    EXPECT_NE(preparer.Convert(small.storage.data(), 64, 16, 8), nullptr) << "a released buffer returns to the pool";

    SolidPicture larger(32, 8, 1, 2, 3);
    EXPECT_NE(preparer.Convert(larger.storage.data(), 128, 32, 8), nullptr)
        << "a new size gets a new pool, whatever the old one still has out";
    EXPECT_EQ(preparer.PoolWidth(), 32u);
    // These still come from the 16-pixel pool that the larger size has replaced; holders may go on
    // using them after the switch.
    for (const platform::Nv12BufferRef& buffer : held) {
        EXPECT_EQ(buffer->width, 16u) << "buffers of the old pool stay valid";
    }
    preparer.Reset();
    // A width of 0 means that there is no pool.
    EXPECT_EQ(preparer.PoolWidth(), 0u);
}

}  // namespace
}  // namespace vorlyn
