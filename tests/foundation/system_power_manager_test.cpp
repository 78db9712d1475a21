/*
 * Tests the power manager against a fake platform that records requests and can refuse them. The
 * manager holds at most one power assertion: enabling creates it, while restoring or destroying
 * the manager releases it, and repeated calls change nothing. Thread roles are mapped to
 * scheduling classes, and battery readings are reduced to a small status with defaults for missing
 * values. Each test builds its own manager on the fixture's platform and checks call counts, live
 * assertions and log lines.
 */
#include "foundation/system_power_manager.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fake_power.h"
#include "tests/support/log_capture.h"

namespace vorlyn::system {
namespace {

using platform::PowerSourceDescription;
using platform::QosClass;

// The number is the id the fake gives to the first assertion it grants, so the line matches only
// that one.
constexpr const char* kActiveLine =
    "SystemPowerManager: Continuous High-Performance Execution Mode active (assertion=1)";
constexpr const char* kRestoredLine = "SystemPowerManager: Restored default system power policy";

std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // The search resumes behind each hit, so overlapping hits count once. The needle must not be
    // empty, or the position would never advance.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

class SystemPowerManagerTest : public ::testing::Test {
protected:
    // The managers are locals of the test bodies and are destroyed before these members, so what
    // they log and release on destruction is still recorded.
    test::LogCapture capture_;
    platform::FakePowerPlatform platform_;
};

TEST_F(SystemPowerManagerTest, SecondEnableKeepsTheOneAssertionAndLogsNothing) {
    SystemPowerManager manager(platform_);
    EXPECT_TRUE(manager.EnableHighPerformanceMode());
    EXPECT_TRUE(manager.EnableHighPerformanceMode());

    EXPECT_TRUE(manager.IsHighPerformanceActive());
    // The second call returned true as well, so only this count shows that it reused the assertion
    // instead of creating another.
    EXPECT_EQ(platform_.CreateCalls(), 1u);
    EXPECT_EQ(platform_.LastAssertionName(), "VorlYN Remote Desktop High-Performance Session");
    const std::string log = capture_.Text();
    EXPECT_EQ(Occurrences(log, kActiveLine), 1u) << log;
    EXPECT_NE(log.find("[info]"), std::string::npos);
}

TEST_F(SystemPowerManagerTest, RefusedAssertionIsLoggedAndALaterCallRetries) {
    SystemPowerManager manager(platform_);
    platform_.RefuseAssertions(-536870201);
    // A refusal must leave the manager inactive; if it counted as active, the later call would
    // return early and never retry.
    EXPECT_FALSE(manager.EnableHighPerformanceMode());
    EXPECT_FALSE(manager.IsHighPerformanceActive());
    EXPECT_TRUE(capture_.Contains("[warning]"));
    EXPECT_TRUE(capture_.Contains("SystemPowerManager: Failed to create power assertion (err=-536870201)"));

    // Nothing was recorded, so restoring has nothing to give back.
    manager.RestoreDefaultPolicy();
    EXPECT_EQ(platform_.ReleaseCalls(), 0u);

    platform_.GrantAssertions();
    EXPECT_TRUE(manager.EnableHighPerformanceMode());
    // The refused attempt is counted too, which makes two calls for one live assertion.
    EXPECT_EQ(platform_.CreateCalls(), 2u);
    EXPECT_EQ(platform_.LiveAssertions().size(), 1u);
    EXPECT_TRUE(capture_.Contains(kActiveLine));
}

TEST_F(SystemPowerManagerTest, RestoreWithoutAssertionDoesNothing) {
    SystemPowerManager manager(platform_);
    manager.RestoreDefaultPolicy();
    EXPECT_EQ(platform_.ReleaseCalls(), 0u);
    // Both expected messages begin with the class name, so its absence rules out either of them.
    EXPECT_EQ(capture_.Text().find("SystemPowerManager"), std::string::npos);
}

TEST_F(SystemPowerManagerTest, RestoreReleasesTheAssertionOnceAndEnableMayFollow) {
    SystemPowerManager manager(platform_);
    ASSERT_TRUE(manager.EnableHighPerformanceMode());
    manager.RestoreDefaultPolicy();
    // The first call gave the assertion up, so a second release would hand back an id that is no
    // longer held.
    manager.RestoreDefaultPolicy();

    EXPECT_FALSE(manager.IsHighPerformanceActive());
    EXPECT_EQ(platform_.ReleaseCalls(), 1u);
    EXPECT_TRUE(platform_.LiveAssertions().empty());
    EXPECT_EQ(Occurrences(capture_.Text(), kRestoredLine), 1u);

    EXPECT_TRUE(manager.EnableHighPerformanceMode());
    EXPECT_EQ(platform_.LiveAssertions().size(), 1u);
}

TEST_F(SystemPowerManagerTest, DestructionGivesTheAssertionBack) {
    {
        SystemPowerManager manager(platform_);
        ASSERT_TRUE(manager.EnableHighPerformanceMode());
    }
    EXPECT_TRUE(platform_.LiveAssertions().empty());
    EXPECT_TRUE(capture_.Contains(kRestoredLine));
}

// Roles 0 and 1 get the interactive class and 2 and 3 the user-initiated one. Other numbers,
// negative ones included, fall to Utility.
TEST_F(SystemPowerManagerTest, RolesSelectTheirClass) {
    const struct {
        int role;
        QosClass expected;
    } cases[] = {
        {0, QosClass::UserInteractive}, {1, QosClass::UserInteractive}, {2, QosClass::UserInitiated},
        {3, QosClass::UserInitiated},   {4, QosClass::Utility},         {7, QosClass::Utility},
        {-1, QosClass::Utility},        {std::numeric_limits<int>::max(), QosClass::Utility},
    };
    SystemPowerManager manager(platform_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // The cast lets numbers outside the tested range of roles through, which is how -1 and the
        // largest int reach the default.
        EXPECT_TRUE(manager.ApplyThreadPriority(static_cast<ThreadExecutionRole>(c.role)));
        EXPECT_EQ(platform_.LastQos(), c.expected);
    }
}

TEST_F(SystemPowerManagerTest, RefusedClassIsReportedByTheResult) {
    SystemPowerManager manager(platform_);
    platform_.SetQosAccepted(false);
    EXPECT_FALSE(manager.ApplyThreadPriority(ThreadExecutionRole::RealtimeCapture));
    // The class was still requested; the refusal shows only in the returned false.
    EXPECT_EQ(platform_.LastQos(), QosClass::UserInteractive);
}

TEST_F(SystemPowerManagerTest, BatteryStatusFromTheFirstSource) {
    // The fallback when nothing is known: not on battery, 100 percent, not charging, no estimate.
    const BatteryStatus onAc{false, 100, false, 0};
    const PowerSourceDescription battery{"Battery Power", false, 64, 95};
    // A value the source leaves out takes its default, so an empty description equals having no
    // source. A capacity of 300 is 256 + 44 and becomes 44. An estimate of -1 means none yet and
    // becomes 0, while 2^40 minutes is held at the largest 32-bit value instead of wrapping.
    const struct {
        const char* name;
        std::vector<PowerSourceDescription> sources;
        BatteryStatus expected;
    } cases[] = {
        {"no sources", {}, onAc},
        {"a source that reports nothing", {PowerSourceDescription{}}, onAc},
        {"discharging", {battery}, {true, 64, false, 95}},
        {"charging on AC", {{"AC Power", true, 42, std::nullopt}}, {false, 42, true, 0}},
        {"still estimating", {{"Battery Power", false, 50, -1}}, {true, 50, false, 0}},
        {"capacity keeps its low 8 bits", {{std::nullopt, std::nullopt, 300, std::nullopt}}, {false, 44, false, 0}},
        {"huge estimate saturates",
         {{"Battery Power", false, 80, std::int64_t{1} << 40}},
         {true, 80, false, std::numeric_limits<std::int32_t>::max()}},
        {"only the first source counts", {{"AC Power", true, 90, std::nullopt}, battery}, {false, 90, true, 0}},
    };
    const SystemPowerManager manager(platform_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole list, so no source from the previous case is left over.
        platform_.SetPowerSources(c.sources);
        const BatteryStatus status = manager.QueryBatteryStatus();
        // percent is widened to int because an 8-bit value could be printed as a character.
        EXPECT_EQ(status, c.expected) << status.onBattery << " " << int{status.percent} << " " << status.charging
                                      << " " << status.minutesToEmpty;
    }
}

// The mode is a flag that the query reads back; enabling reports success.
TEST_F(SystemPowerManagerTest, WiFiMediaStreamingIsOnlyRecorded) {
    SystemPowerManager manager(platform_);
    EXPECT_FALSE(manager.IsWiFiMediaStreamingEnabled());
    EXPECT_TRUE(manager.EnableWiFiMediaStreamingMode());
    EXPECT_TRUE(manager.IsWiFiMediaStreamingEnabled());
    manager.DisableWiFiMediaStreamingMode();
    EXPECT_FALSE(manager.IsWiFiMediaStreamingEnabled());
}

}  // namespace
}  // namespace vorlyn::system
