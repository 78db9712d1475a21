/*
 * Checks the conversions between Unix time and FILETIME, which counts steps of 100 ns from 1601,
 * and the comparison that takes two files for the same by size and time. Times outside the
 * FILETIME range are clamped to its ends and do not wrap.
 */
#include "filexfer/fx_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vorlyn::fx {
namespace {

constexpr std::uint64_t kUnixEpoch = 116444736000000000;

TEST(FxTimesTest, UnixTimesBecomeFileTimes) {
    struct Case {
        std::int64_t seconds, nanoseconds;
        std::uint64_t fileTime;
    };
    // Nanoseconds are cut to whole steps, not rounded: 999 ns become 9. The second -11644473600 is
    // FILETIME 0, and anything earlier stays at 0.
    const std::vector<Case> cases{
        {0, 0, kUnixEpoch},
        {1, 999, kUnixEpoch + 10000009},
        {1'700'000'000, 123'456'789, kUnixEpoch + 17'000'000'001'234'567},
        {-1, 0, kUnixEpoch - 10000000},
        {-11644473600, 0, 0},
        {-11644473600, 150, 1},
        {-11644473601, 0, 0},
        {std::numeric_limits<std::int64_t>::min(), 0, 0},
        {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(UnixToFileTime(c.seconds, c.nanoseconds), c.fileTime) << c.seconds;
}

TEST(FxTimesTest, FileTimesBecomeUnixTimes) {
    std::int64_t seconds = 1;
    std::int64_t nanoseconds = 1;
    // The remainder of 1234567 steps comes back as 123456700 ns; the last two digits were lost on
    // the way in.
    FileTimeToUnix(kUnixEpoch + 17'000'000'001'234'567, seconds, nanoseconds);
    EXPECT_EQ(seconds, 1'700'000'000);
    EXPECT_EQ(nanoseconds, 123'456'700);
    FileTimeToUnix(0, seconds, nanoseconds);
    EXPECT_EQ(seconds, -11644473600);
    EXPECT_EQ(nanoseconds, 0);
    FileTimeToUnix(std::numeric_limits<std::uint64_t>::max(), seconds, nanoseconds);
    EXPECT_EQ(UnixToFileTime(seconds, nanoseconds), std::numeric_limits<std::uint64_t>::max())
        << "the round trip is exact";
}

TEST(FxTimesTest, LooksIdenticalAllowsLessThanThreeWholeSeconds) {
    // Both times are cut to whole seconds before they are compared, and the difference may be at
    // most 2. So 2.9999999 s apart can pass, while 0.9999999 against 3 fails, though only
    // 2.0000001 s lie between them.
    constexpr std::uint64_t second = 10'000'000;
    const std::uint64_t t = kUnixEpoch;
    EXPECT_TRUE(LooksIdentical(5, t, 5, t));
    EXPECT_TRUE(LooksIdentical(5, t, 5, t + 2 * second + second - 1)) << "2 whole seconds apart, fractions aside";
    EXPECT_TRUE(LooksIdentical(5, t + 2 * second + second - 1, 5, t));
    EXPECT_FALSE(LooksIdentical(5, t + second - 1, 5, t + 3 * second)) << "3 whole seconds apart, only 2.0000001 s";
    EXPECT_FALSE(LooksIdentical(5, t + 3 * second, 5, t));
    EXPECT_FALSE(LooksIdentical(5, t, 6, t));
    EXPECT_TRUE(LooksIdentical(0, 0, 0, 0));
}

}  // namespace
}  // namespace vorlyn::fx
