#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/power.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Supply {
    std::string name;
    Attributes attributes;
};

struct Case {
    const char* name;
    std::vector<Supply> supplies;
    std::vector<PowerSourceDescription> expected;
};

const Supply kMainsOnline{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}};
const Supply kMainsOffline{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}};

PowerSourceDescription Source(const char* state, std::optional<bool> charging, std::optional<std::int64_t> capacity,
                              std::optional<std::int64_t> minutes) {
    return {state, charging, capacity, minutes};
}

const std::vector<Case> kCases = {
    {"discharging, estimate from energy and power",
     {kMainsOffline,
      {"BAT0",
       {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"capacity", "57\n"}, {"energy_now", "30000000\n"},
        {"power_now", "10000000\n"}}}},
     {Source("Battery Power", false, 57, 180)}},
    {"discharging, estimate from the driver's seconds",
     {{"BAT0",
       {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}, {"time_to_empty_now", "5400"},
        {"energy_now", "1"}, {"power_now", "1"}}}},
     {Source("Battery Power", false, 80, 90)}},
    {"discharging, estimate from charge and a negative current",
     {{"BAT1",
       {{"type", "Battery\n"},
        {"status", "Discharging\n"},
        {"charge_now", "2000000\n"},
        {"current_now", "-1000000\n"}}}},
     {Source("Battery Power", false, std::nullopt, 120)}},
    {"discharging with no rate yet is still estimating",
     {{"BAT0", {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"energy_now", "5000\n"}, {"power_now", "0\n"}}}},
     {Source("Battery Power", false, std::nullopt, -1)}},
    {"charging on mains",
     {kMainsOnline,
      {"BAT0",
       {{"type", "Battery\n"}, {"status", "Charging\n"}, {"capacity", "42\n"}, {"energy_now", "30000000\n"},
        {"power_now", "10000000\n"}}}},
     {Source("AC Power", true, 42, std::nullopt)}},
    {"full",
     {kMainsOnline, {"BAT0", {{"type", "Battery\n"}, {"status", "Full\n"}, {"capacity", "100\n"}}}},
     {Source("AC Power", false, 100, std::nullopt)}},
    {"discharging while mains is online counts as mains",
     {kMainsOnline, {"BAT0", {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"capacity", "99\n"}}}},
     {Source("AC Power", false, 99, std::nullopt)}},
    {"garbage values are absent",
     {{"BAT0",
       {{"type", "Battery\n"}, {"status", "Exploding\n"}, {"capacity", "57%\n"}, {"energy_now", "12x\n"},
        {"power_now", "\n"}}}},
     {Source("AC Power", std::nullopt, std::nullopt, std::nullopt)}},
    {"out-of-range and oversized values are absent",
     {{"BAT0",
       {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"capacity", "250\n"},
        {"energy_now", "99999999999999999999\n"}, {"power_now", "1\n"},
        {"time_to_empty_now", std::string(200, '1') + "\n"}}}},
     {Source("Battery Power", false, std::nullopt, std::nullopt)}},
    {"an overflowing estimate is absent",
     {{"BAT0",
       {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"energy_now", "9223372036854775807\n"},
        {"power_now", "-9223372036854775808\n"}}}},
     {Source("Battery Power", false, std::nullopt, std::nullopt)}},
    {"no supplies", {}, {}},
    {"mains only", {kMainsOnline}, {}},
    {"an empty battery slot is skipped",
     {{"BAT1", {{"type", "Battery\n"}, {"present", "0\n"}, {"status", "Unknown\n"}}},
      {"BAT0", {{"type", "Battery\n"}, {"status", "Full\n"}, {"capacity", "100\n"}}}},
     {Source("AC Power", false, 100, std::nullopt)}},
    {"batteries in name order",
     {{"BAT1", {{"type", "Battery\n"}, {"status", "Charging\n"}, {"capacity", "10\n"}}},
      {"BAT0", {{"type", "Battery\n"}, {"status", "Charging\n"}, {"capacity", "20\n"}}}},
     {Source("AC Power", true, 20, std::nullopt), Source("AC Power", true, 10, std::nullopt)}},
};

TEST(SysfsPowerSourcesTest, DescribesBatteries) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        for (const Supply& supply : c.supplies) {
            const auto folder = root.path() / supply.name;
            std::filesystem::create_directories(folder);
            for (const auto& [attribute, content] : supply.attributes) std::ofstream(folder / attribute) << content;
        }
        EXPECT_EQ(LinuxPowerPlatform(root.path()).PowerSources(), c.expected);
    }
}

TEST(SysfsPowerSourcesTest, MissingRootGivesNoInformation) {
    test::TempDir root;
    EXPECT_TRUE(LinuxPowerPlatform(root.path() / "absent").PowerSources().empty());
}

TEST(SysfsPowerSourcesTest, AFifoInPlaceOfAnAttributeDoesNotBlock) {
    test::TempDir root;
    const auto battery = root.path() / "BAT0";
    std::filesystem::create_directories(battery);
    std::ofstream(battery / "type") << "Battery\n";
    std::ofstream(battery / "capacity") << "64\n";
    ASSERT_EQ(::mkfifo((battery / "status").c_str(), 0600), 0);

    EXPECT_EQ(LinuxPowerPlatform(root.path()).PowerSources(),
              std::vector<PowerSourceDescription>{Source("AC Power", std::nullopt, 64, std::nullopt)});
}

}  // namespace
}  // namespace vorlyn::platform
