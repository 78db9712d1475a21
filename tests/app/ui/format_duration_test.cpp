/*
 * Pins the text for a number of seconds: zero gives an empty string, and remainders are dropped,
 * not rounded, so 3599 is "59 min" and 3725 is "1 h 02".
 */
#include "app/ui/format_duration.h"

#include <gtest/gtest.h>

namespace vorlyn::ui {
namespace {

TEST(FormatDuration, ShortFormsBySize) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},          {1, "1 s"},          {45, "45 s"},       {59, "59 s"},       {60, "1 min"},
        {125, "2 min"},   {3599, "59 min"},    {3600, "1 h 00"},   {3725, "1 h 02"},   {100000, "27 h 46"},
        {UINT32_MAX, "1193046 h 28"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

}  // namespace
}  // namespace vorlyn::ui
