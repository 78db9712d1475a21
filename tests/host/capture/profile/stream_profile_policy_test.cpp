/*
 * Pins down what each stream profile number yields: its name, rates, byte limits, switches and the
 * frame interval for a measured delay. Policies come from CreateStreamProfilePolicy and are asked
 * through one interface, so a table row describes a whole profile. The automatic profile also
 * depends on a process-wide LAN flag, which a guard sets and restores. A last test covers the
 * environment variable that controls sharp text.
 */
#include "host/capture/profile/stream_profile_policy.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/process/host_globals.h"
#include "tests/support/temp_dir.h"

namespace {

using vorlyn::CreateStreamProfilePolicy;

// Restores the process-wide LAN flag that the automatic profile reads.
class LanOnlyGuard {
public:
    // The initializer saves the old flag before the body overwrites it, so the destructor can put
    // it back even when an assertion leaves the scope early.
    explicit LanOnlyGuard(bool value) : previous_(vorlyn::g_lanOnlyStream.load()) { vorlyn::g_lanOnlyStream = value; }
    ~LanOnlyGuard() { vorlyn::g_lanOnlyStream = previous_; }

private:
    bool previous_;
};

struct ProfileRow {
    int profile;
    std::string name;
    std::uint32_t fps;
    std::uint32_t maxBytesPerSecondWan;
    std::uint32_t maxBytesPerSecondLan;
    std::uint32_t frameCap;
    bool motionDownsampling;
};

TEST(StreamProfilePolicy, ProfileNumbersSelectTheirPolicy) {
    // Numbers other than 1, 2 and 3 fall back to AUTO, including negative ones and the largest
    // int. The nonzero frame caps equal four fifths of one frame's share of the byte rate: 460,800
    // / 30 = 15,360, and 0.8 of that is 12,288.
    const ProfileRow rows[] = {
        {1, "LAN-60FPS", 60, 0, 0, 0, false},
        {2, "WAN-30FPS", 30, 460'800, 460'800, 12'288, false},
        {3, "BAD_NET-200KBPS", 15, 204'800, 204'800, 10'922, true},
        {0, "AUTO", 60, 5'242'880, 6'291'456, 0, false},
        {4, "AUTO", 60, 5'242'880, 6'291'456, 0, false},
        {-1, "AUTO", 60, 5'242'880, 6'291'456, 0, false},
        {std::numeric_limits<int>::max(), "AUTO", 60, 5'242'880, 6'291'456, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.profile);
        auto policy = CreateStreamProfilePolicy(row.profile);
        ASSERT_NE(policy, nullptr);
        EXPECT_EQ(policy->GetName(), row.name);
        EXPECT_EQ(policy->GetTargetFps(), row.fps);
        EXPECT_EQ(policy->GetFrameBudgetCapBytes(), row.frameCap);
        EXPECT_EQ(policy->EnableMotionDownsampling(), row.motionDownsampling);
        EXPECT_TRUE(policy->EnableSolidColorTileOptimization());
        EXPECT_TRUE(policy->EnablePaletteOptimization());
        EXPECT_TRUE(policy->EnableYuvMotionOptimization());
        EXPECT_FALSE(policy->AllowPeriodicKeyframes());
        {
            LanOnlyGuard wan(false);
            EXPECT_EQ(policy->GetMaxBytesPerSecond(), row.maxBytesPerSecondWan);
        }
        {
            // The same object answers from the flag at the moment of the call.
            LanOnlyGuard lan(true);
            EXPECT_EQ(policy->GetMaxBytesPerSecond(), row.maxBytesPerSecondLan);
        }
    }
}

struct IntervalRow {
    int profile;
    std::uint32_t delayUs;
    std::uint32_t expectedUs;
};

TEST(StreamProfilePolicy, FrameIntervalFollowsMeasuredDelay) {
    // The largest delay guards against wraparound: in 32 bits, adding 5000 to it gives 4999, which
    // would select the shortest interval instead of the 100 ms limit.
    constexpr std::uint32_t kHuge = std::numeric_limits<std::uint32_t>::max();
    // Rows sit on both sides of each limit. For profile 2, 28,333 + 5,000 is exactly the 33,333
    // period and one microsecond more lengthens it. The automatic profile adds nothing to the
    // delay; it steps at 10, 20 and 45 ms.
    const IntervalRow rows[] = {
        // Local network: one 60 fps period whatever the delay.
        {1, 0, 16'666},
        {1, 500'000, 16'666},
        // Balanced: 30 fps until delay + 5 ms passes the period, at most 100 ms.
        {2, 0, 33'333},
        {2, 15'000, 33'333},
        {2, 15'001, 33'333},
        {2, 28'333, 33'333},
        {2, 28'334, 33'334},
        {2, 50'000, 55'000},
        {2, 95'000, 100'000},
        {2, 1'000'000, 100'000},
        {2, kHuge, 100'000},
        // Slow connection: 15 fps until delay + 10 ms passes the period, at most 150 ms.
        {3, 20'000, 66'666},
        {3, 56'667, 66'667},
        {3, 60'000, 70'000},
        {3, 140'000, 150'000},
        {3, kHuge, 150'000},
        // Automatic: four steps.
        {0, 0, 16'666},
        {0, 9'999, 16'666},
        {0, 10'000, 25'000},
        {0, 19'999, 25'000},
        {0, 20'000, 50'000},
        {0, 44'999, 50'000},
        {0, 45'000, 100'000},
        {0, kHuge, 100'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "profile " << row.profile << " delay " << row.delayUs);
        auto policy = CreateStreamProfilePolicy(row.profile);
        EXPECT_EQ(policy->CalculateFrameIntervalUs(row.delayUs, 56), row.expectedUs);
        // The previous frame's size never changes the interval.
        EXPECT_EQ(policy->CalculateFrameIntervalUs(row.delayUs, 4'000'000), row.expectedUs);
    }
}

TEST(StreamProfilePolicy, FullFrameVariablePresenceTurnsSharpTextOff) {
    // The value "0" turns sharp text off just as "1" does; only an unset variable leaves it on.
    const std::optional<std::string> values[] = {std::nullopt, "", "0", "1"};
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("<unset>"));
        vorlyn::test::ScopedEnv env("VORLYN_FULL_FRAME_HEVC", value);
        EXPECT_EQ(vorlyn::SharpTextModeFromEnvironment(), !value.has_value());
    }
}

}  // namespace
