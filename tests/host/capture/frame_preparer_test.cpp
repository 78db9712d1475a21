/*
 * Checks the frame preparer on a padded buffer, which must come out as a tightly packed copy, and
 * on buffers it must refuse. Each test points a PixelBuffer at local memory, calls Prepare and
 * reads the returned pointer, the copy and the stage together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/capture/frame_preparer.h"

namespace vorlyn {
namespace {

using Preparer = MacVideoFramePreparer;

TEST(MacVideoFramePreparerTest, CopiesPaddedRowsTightly) {
    // Pixel bytes count from 0 to 47 across the rows while the four padding bytes of each row stay
    // 0xEE, so byte i of a tight copy equals i and padding taken along would show first at index
    // 16.
    std::vector<std::uint8_t> storage(3 * 20, 0xEE);  // rows of 20 bytes for 4 pixels (16 bytes)
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            storage[y * 20 + i] = static_cast<std::uint8_t>(y * 16 + i);
        }
    }
    platform::PixelBuffer buffer{.width = 4, .height = 3, .bytesPerRow = 20, .data = storage.data()};
    Preparer preparer;
    Preparer::Timing timing{1.0, 1.0, 1.0};
    std::vector<std::uint8_t> copy = {9, 9};
    EXPECT_EQ(preparer.Prepare(&buffer, copy, timing, true), nullptr) << "no converter is built in";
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
    // These 64 bytes are far fewer than the large cases claim to have, so Prepare must refuse them
    // before it reads a pixel.
    std::vector<std::uint8_t> storage(64, 1);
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
        // Starts filled, so an empty vector afterwards proves that a refusal clears old content.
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
