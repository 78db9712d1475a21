#include "platform/media/bgra_to_nv12_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorlyn::platform::nv12rows {
namespace {

struct Output {
    std::vector<std::uint8_t> yTop, yBottom, uv;
    explicit Output(std::uint32_t width) : yTop(width, 0xA5), yBottom(width, 0xA5), uv(width, 0xA5) {}
    bool operator==(const Output&) const = default;
};

Output Convert(bool sse2, const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& bottom,
               std::uint32_t width) {
    Output out(width);
    const RowPair rows{top.data(), bottom.data(), out.yTop.data(), out.yBottom.data(), out.uv.data(), width};
    if (sse2) {
        EXPECT_TRUE(ConvertRowPairSse2(rows));
    } else {
        ConvertRowPairPortable(rows);
    }
    return out;
}

// Random rows, and rows of only 0 and 255 in every channel (the extremes of every sum), at widths with and
// without a tail beyond the vector step.
TEST(Nv12RowsTest, Sse2MatchesThePortableCodeByteForByte) {
    if (!ConvertRowPairSse2({})) GTEST_SKIP() << "this build has no SSE2 path";
    std::mt19937 random(2024);
    for (const std::uint32_t width : {2u, 6u, 8u, 10u, 16u, 30u, 1920u}) {
        for (const bool extremes : {false, true}) {
            std::vector<std::uint8_t> top(std::size_t{width} * 4), bottom(top.size());
            for (int round = 0; round < 50; ++round) {
                for (auto* row : {&top, &bottom}) {
                    for (auto& byte : *row) {
                        byte = static_cast<std::uint8_t>(extremes ? (random() & 1) * 255 : random());
                    }
                }
                ASSERT_TRUE(Convert(true, top, bottom, width) == Convert(false, top, bottom, width))
                    << "width " << width << (extremes ? " extremes" : " random") << " round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace vorlyn::platform::nv12rows
