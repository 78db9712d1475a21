// Day labels in a zone with daylight saving time: "Yesterday" is the calendar day before, also after a day of
// 23 or 25 hours, and dividers go before the first line of each day.
#include "calls/supportchat/chat_days.h"

#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::supportchat {
namespace {

// Re-reads the zone from TZ when destroyed.
struct ZoneReload {
    ~ZoneReload() { ::tzset(); }
};

class ChatDaysTest : public testing::Test {
protected:
    ChatDaysTest() { ::tzset(); }

    ZoneReload reload_;  // after zone_ put the process's TZ back
    test::ScopedEnv zone_{"TZ", "Europe/Berlin"};
};

struct Civil {
    int year, month, day, hour, minute;
};

// A local time of the test's zone, in ms since 1970.
std::uint64_t Local(const Civil& civil) {
    struct tm local{};
    local.tm_year = civil.year - 1900;
    local.tm_mon = civil.month - 1;
    local.tm_mday = civil.day;
    local.tm_hour = civil.hour;
    local.tm_min = civil.minute;
    local.tm_isdst = -1;
    return static_cast<std::uint64_t>(::mktime(&local)) * 1000;
}

std::uint64_t Berlin(int year, int month, int day, int hour, int minute) {
    return Local({year, month, day, hour, minute});
}

struct LabelCase {
    const char* name;
    Civil message;
    Civil now;
    const char* label;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class DayLabelTest : public ChatDaysTest, public testing::WithParamInterface<LabelCase> {};

TEST_P(DayLabelTest, NamesTheLocalCalendarDay) {
    if (Berlin(2026, 3, 30, 0, 30) - Berlin(2026, 3, 29, 0, 30) != 23ull * 3600 * 1000) {
        GTEST_SKIP() << "the zone database has no Europe/Berlin with daylight saving time";
    }
    EXPECT_EQ(DayLabel(Local(GetParam().message), Local(GetParam().now)), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Berlin, DayLabelTest,
    testing::Values(
        LabelCase{"half_past_midnight_today", {2026, 6, 10, 0, 30}, {2026, 6, 10, 12, 0}, "Today"},
        LabelCase{"late_yesterday", {2026, 6, 9, 23, 30}, {2026, 6, 10, 12, 0}, "Yesterday"},
        LabelCase{"two_days_ago", {2026, 6, 8, 23, 59}, {2026, 6, 10, 0, 1}, "8 June"},
        LabelCase{"earlier_this_year", {2026, 3, 5, 9, 0}, {2026, 6, 10, 12, 0}, "5 March"},
        LabelCase{"last_year", {2025, 3, 5, 9, 0}, {2026, 6, 10, 12, 0}, "5 March 2025"},
        LabelCase{"new_years_eve", {2025, 12, 31, 23, 50}, {2026, 1, 1, 0, 10}, "Yesterday"},
        // 29 March 2026 has 23 hours: 24 hours before 00:30 on the 30th is still the 28th.
        LabelCase{"after_the_short_day", {2026, 3, 29, 10, 0}, {2026, 3, 30, 0, 30}, "Yesterday"},
        LabelCase{"before_the_short_day", {2026, 3, 28, 23, 30}, {2026, 3, 30, 0, 30}, "28 March"},
        // 25 October 2026 has 25 hours: 24 hours before 23:30 that day is the same day's 00:30.
        LabelCase{"end_of_the_long_day", {2026, 10, 24, 12, 0}, {2026, 10, 25, 23, 30}, "Yesterday"},
        LabelCase{"start_of_the_long_day", {2026, 10, 25, 0, 30}, {2026, 10, 25, 23, 30}, "Today"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatDaysTest, PutsADividerBeforeTheFirstLineOfEachDay) {
    const std::uint64_t now = Berlin(2026, 6, 10, 12, 0);
    const std::vector<Line> lines = {
        Line{.outgoing = 1, .sender = "You", .text = "a", .id = Berlin(2026, 6, 9, 9, 0)},
        Line{.outgoing = 0, .sender = "Ann", .text = "b", .id = Berlin(2026, 6, 9, 22, 0)},
        Line{.outgoing = 1, .sender = "You", .text = "c", .id = Berlin(2026, 6, 10, 8, 0)}};
    const std::vector<Line> shown = WithDayDividers(lines, now);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], (Line{.outgoing = 0, .sender = "", .text = "Yesterday", .id = lines[0].id, .divider = 1}));
    EXPECT_EQ(shown[1], lines[0]);
    EXPECT_EQ(shown[2], lines[1]);
    EXPECT_EQ(shown[3], (Line{.outgoing = 0, .sender = "", .text = "Today", .id = lines[2].id, .divider = 1}));
    EXPECT_EQ(shown[4], lines[2]);
    EXPECT_TRUE(WithDayDividers(std::vector<Line>{}, now).empty());
}

}  // namespace
}  // namespace vorlyn::supportchat
