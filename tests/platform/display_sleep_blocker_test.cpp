/*
 * Exercises how LinuxPowerPlatform gets its DisplaySleepBlocker: from its constructor, or else
 * from the installed factory, called when a display sleep assertion first needs it.
 * CountingBlocker's predictable ids show which blocker answered, and g_factoryCalls shows how
 * often the factory ran. Both the factory and the count are shared by the tests, so the fixture
 * resets them.
 */
#include <cstdint>
#include <expected>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "platform/power.h"

namespace vorlyn::platform {
namespace {

// Hands out 10, 11, ... and remembers what is held.
class CountingBlocker final : public DisplaySleepBlocker {
public:
    std::expected<std::uint32_t, int> Hold() override {
        held_.insert(next_);
        return next_++;
    }
    // erase counts the removed ids, so releasing an unknown or already released id gives false.
    bool Release(std::uint32_t id) override { return held_.erase(id) == 1; }

private:
    std::set<std::uint32_t> held_;
    std::uint32_t next_ = 10;
};

int g_factoryCalls = 0;

std::unique_ptr<DisplaySleepBlocker> MakeCountingBlocker() {
    ++g_factoryCalls;
    return std::make_unique<CountingBlocker>();
}

class DisplaySleepBlockerTest : public ::testing::Test {
protected:
    void SetUp() override { g_factoryCalls = 0; }
    // An installed factory outlives the platform objects, so leaving it would carry it into the
    // next test.
    void TearDown() override { InstallDisplaySleepBlockerFactory(nullptr); }
};

TEST_F(DisplaySleepBlockerTest, WithoutABlockerAssertionsFailAsNoDisplay) {
    InstallDisplaySleepBlockerFactory(nullptr);
    LinuxPowerPlatform platform;

    const auto id = platform.CreateDisplaySleepAssertion("test");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), kAssertionNoDisplay);
    EXPECT_FALSE(platform.ReleaseAssertion(1));
}

TEST_F(DisplaySleepBlockerTest, InstalledFactoryServesPlatformsMadeBeforeIt) {
    LinuxPowerPlatform platform;
    InstallDisplaySleepBlockerFactory(&MakeCountingBlocker);

    const auto first = platform.CreateDisplaySleepAssertion("a");
    const auto second = platform.CreateDisplaySleepAssertion("b");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, 10u);
    EXPECT_EQ(*second, 11u);
    EXPECT_TRUE(platform.ReleaseAssertion(*first));
    EXPECT_FALSE(platform.ReleaseAssertion(*first));
    // One factory call for two assertions: the blocker is made once and kept, which is also why
    // the second id is 11.
    EXPECT_EQ(g_factoryCalls, 1);

    // Each platform holds a blocker of its own.
    LinuxPowerPlatform other;
    // Counting starts at 10 again because a second CountingBlocker answers.
    EXPECT_EQ(other.CreateDisplaySleepAssertion("c"), 10u);
    EXPECT_EQ(g_factoryCalls, 2);
}

TEST_F(DisplaySleepBlockerTest, AGivenBlockerWinsOverTheInstalledFactory) {
    InstallDisplaySleepBlockerFactory(&MakeCountingBlocker);
    LinuxPowerPlatform platform(std::make_unique<CountingBlocker>());

    EXPECT_EQ(platform.CreateDisplaySleepAssertion("a"), 10u);
    // The blocker made directly above bypasses the counter, so 0 means the factory was not
    // consulted.
    EXPECT_EQ(g_factoryCalls, 0);
}

}  // namespace
}  // namespace vorlyn::platform
