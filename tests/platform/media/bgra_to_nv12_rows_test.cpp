#include "platform/media/bgra_to_nv12_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorlyn::platform::nv12rows {
namespace {

// Each row has room for a vector past the picture, so that a write beyond the picture shows as a difference.
struct Output {
    static constexpr std::size_t kSlack = 64;
    std::vector<std::uint8_t> yTop, yBottom, uv;
    explicit Output(std::uint32_t width)
        : yTop(width + kSlack, 0xA5), yBottom(width + kSlack, 0xA5), uv(width + kSlack, 0xA5) {}
    bool operator==(const Output&) const = default;
};

using VectorPath = bool (*)(const RowPair&);

Output Convert(VectorPath path, const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& bottom,
               std::uint32_t width) {
    Output out(width);
    const RowPair rows{top.data(), bottom.data(), out.yTop.data(), out.yBottom.data(), out.uv.data(), width};
    if (path == nullptr) {
        ConvertRowPairPortable(rows);
    } else {
        EXPECT_TRUE(path(rows));
    }
    return out;
}

struct Path {
    const char* name;
    VectorPath convert;
};

class Nv12RowsTest : public ::testing::TestWithParam<Path> {};

// Random rows, and rows of only 0 and 255 in every channel (the extremes of every sum), at widths with and
// without a tail beyond the vector step.
TEST_P(Nv12RowsTest, VectorPathMatchesThePortableCodeByteForByte) {
    const VectorPath path = GetParam().convert;
    if (!path({})) GTEST_SKIP() << "this build or processor has no " << GetParam().name << " path";
    std::mt19937 random(2024);
    for (const std::uint32_t width : {2u, 6u, 8u, 10u, 16u, 18u, 30u, 46u, 64u, 66u, 126u, 1920u}) {
        for (const bool extremes : {false, true}) {
            std::vector<std::uint8_t> top(std::size_t{width} * 4), bottom(top.size());
            for (int round = 0; round < 50; ++round) {
                for (auto* row : {&top, &bottom}) {
                    for (auto& byte : *row) {
                        byte = static_cast<std::uint8_t>(extremes ? (random() & 1) * 255 : random());
                    }
                }
                ASSERT_TRUE(Convert(path, top, bottom, width) == Convert(nullptr, top, bottom, width))
                    << "width " << width << (extremes ? " extremes" : " random") << " round " << round;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Nv12RowsTest,
                         ::testing::Values(Path{"Sse2", ConvertRowPairSse2}, Path{"Avx2", ConvertRowPairAvx2},
                                           Path{"Avx512", ConvertRowPairAvx512}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn::platform::nv12rows
