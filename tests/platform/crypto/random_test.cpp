#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace vorlyn::platform {
namespace {

TEST(RandomBytesTest, FillsTheWholeBufferWithFreshBytes) {
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    ASSERT_TRUE(RandomBytes(first));
    ASSERT_TRUE(RandomBytes(second));
    EXPECT_NE(first, second);
    // A generator that filled only part of the buffer would leave a zero tail.
    EXPECT_FALSE(std::all_of(first.begin() + 48, first.end(), [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_TRUE(RandomBytes({}));
}

TEST(RandomUniformTest, ZeroBoundHasNoResultAndOneBoundOnlyZero) {
    EXPECT_FALSE(RandomUniform(0));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomUniform(1), 0u);
}

class RandomUniformSmallBound : public testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomUniformSmallBound, StaysBelowAndReachesEveryValue) {
    const std::uint32_t bound = GetParam();
    std::vector<int> seen(bound, 0);
    for (int i = 0; i < 3000; ++i) {
        const auto value = RandomUniform(bound);
        ASSERT_TRUE(value);
        ASSERT_LT(*value, bound);
        ++seen[*value];
    }
    EXPECT_TRUE(std::ranges::none_of(seen, [](int count) { return count == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Bounds, RandomUniformSmallBound, testing::Values(2u, 3u, 7u, 10u, 100u));

TEST(RandomUniformTest, LargestBoundStaysBelow) {
    for (int i = 0; i < 1000; ++i) {
        const auto value = RandomUniform(UINT32_MAX);
        ASSERT_TRUE(value);
        EXPECT_LT(*value, UINT32_MAX);
    }
}

// With bound 3 * 2^30, reducing a 32-bit draw modulo the bound makes [0, 2^30) twice as likely as
// the rest: a share of 1/2 instead of 1/3. 4000 draws tell the two apart by more than 7 standard
// deviations either way.
TEST(RandomUniformTest, NoModuloBias) {
    constexpr std::uint32_t kBound = 3u << 30;
    constexpr int kDraws = 4000;
    int low = 0;
    for (int i = 0; i < kDraws; ++i) {
        const auto value = RandomUniform(kBound);
        ASSERT_TRUE(value);
        ASSERT_LT(*value, kBound);
        if (*value < (1u << 30)) ++low;
    }
    const double share = static_cast<double>(low) / kDraws;
    EXPECT_GT(share, 0.28);
    EXPECT_LT(share, 0.39);
}

}  // namespace
}  // namespace vorlyn::platform
