#include "viewer/canvas/picture_mailbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlyn::viewer {
namespace {

std::vector<std::uint32_t> Pixels(std::uint32_t width, std::uint32_t height, std::uint32_t value) {
    return std::vector<std::uint32_t>(std::size_t{width} * height, value);
}

std::uint32_t FirstPixel(const PictureSurface& surface) {
    return *reinterpret_cast<const std::uint32_t*>(surface->data);
}

// Two pictures before one refresh: only the second waits, the first counts as superseded, and the rows the first
// changed are still owed to the screen.
TEST(PictureMailbox, OnlyTheNewestPictureWaits) {
    PictureMailbox mailbox;
    const auto first = Pixels(4, 2, 0x11);
    const auto second = Pixels(4, 2, 0x22);
    ASSERT_TRUE(mailbox.DeliverPixels(first.data(), 4, 2, 1, {0, 1}));
    ASSERT_TRUE(mailbox.DeliverPixels(second.data(), 4, 2, 2, {1, 2}));
    const auto taken = mailbox.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->revision, 2u);
    EXPECT_EQ(FirstPixel(taken->surface), 0x22u);
    EXPECT_EQ(taken->changedRows, (render::RowSpan{0, 2}));
    EXPECT_EQ(mailbox.Stats().superseded, 1u);
    EXPECT_FALSE(mailbox.Take());
}

// Buffers held by the screen are not reused: with four held, a fifth picture is dropped as superseded. A buffer
// let go is reused, and one of another size is replaced.
TEST(PictureMailbox, PoolHoldsAtMostFourBuffersAndReusesFreeOnes) {
    PictureMailbox mailbox;
    const auto pixels = Pixels(8, 8, 0x33);
    std::vector<PictureSurface> held;
    for (std::uint64_t revision = 1; revision <= PictureMailbox::kPoolSize; ++revision) {
        ASSERT_TRUE(mailbox.DeliverPixels(pixels.data(), 8, 8, revision, {}));
        held.push_back(mailbox.Take()->surface);
    }
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 8, 8, 5, {}));
    EXPECT_EQ(mailbox.Stats().superseded, 1u);
    EXPECT_EQ(mailbox.PoolSize(), PictureMailbox::kPoolSize);

    const platform::PixelBuffer* reused = held.back().get();
    held.pop_back();
    ASSERT_TRUE(mailbox.DeliverPixels(pixels.data(), 8, 8, 6, {}));
    EXPECT_EQ(mailbox.Take()->surface.get(), reused);

    held.clear();
    const auto larger = Pixels(16, 4, 0x44);
    ASSERT_TRUE(mailbox.DeliverPixels(larger.data(), 16, 4, 7, {}));
    const auto taken = mailbox.Take();
    EXPECT_EQ(taken->surface->width, 16u);
    EXPECT_EQ(FirstPixel(taken->surface), 0x44u);
    EXPECT_LE(mailbox.PoolSize(), PictureMailbox::kPoolSize);
}

// Three failures in a row to get a buffer give up once; later pictures are refused.
TEST(PictureMailbox, ThreeBufferFailuresGiveUpOnce) {
    int gaveUp = 0;
    bool buffersFail = true;
    PictureMailbox mailbox([&gaveUp] { ++gaveUp; },
                           [&buffersFail](std::uint32_t width, std::uint32_t height) {
                               return buffersFail ? nullptr : platform::MakePixelBuffer(width, height);
                           });
    const auto pixels = Pixels(2, 2, 1);
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 2, 2, 1, {}));
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 2, 2, 2, {}));
    EXPECT_EQ(gaveUp, 0);
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 2, 2, 3, {}));
    EXPECT_EQ(gaveUp, 1);
    EXPECT_TRUE(mailbox.Failed());
    buffersFail = false;
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 2, 2, 4, {}));
    EXPECT_EQ(gaveUp, 1);

    PictureMailbox recovering({}, [&buffersFail](std::uint32_t width, std::uint32_t height) {
        return buffersFail ? nullptr : platform::MakePixelBuffer(width, height);
    });
    buffersFail = true;
    recovering.DeliverPixels(pixels.data(), 2, 2, 1, {});
    recovering.DeliverPixels(pixels.data(), 2, 2, 2, {});
    buffersFail = false;
    EXPECT_TRUE(recovering.DeliverPixels(pixels.data(), 2, 2, 3, {}));  // a success resets the count
    EXPECT_EQ(recovering.Stats().consecutiveFailures, 0u);
    EXPECT_FALSE(recovering.Failed());
}

TEST(PictureMailbox, RefusesEmptyPictures) {
    PictureMailbox mailbox;
    const auto pixels = Pixels(2, 2, 1);
    EXPECT_FALSE(mailbox.DeliverPixels(nullptr, 2, 2, 1, {}));
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 0, 2, 1, {}));
    EXPECT_FALSE(mailbox.DeliverPixels(pixels.data(), 2, 0, 1, {}));
    EXPECT_FALSE(mailbox.Take());
}

}  // namespace
}  // namespace vorlyn::viewer
