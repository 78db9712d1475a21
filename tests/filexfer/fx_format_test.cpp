/*
 * Checks the text for byte counts around each change of unit, where a wrong comparison would show.
 */
#include "filexfer/fx_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorlyn::fx {
namespace {

TEST(FxFormatTest, FormatBytesPicksTheUnit) {
    struct Case {
        std::uint64_t bytes;
        const wchar_t* text;
    };
    // The unit is chosen before rounding: 1048575 is below 1048576, so it stays in KB and rounds
    // to 1024.0.
    const std::vector<Case> cases{
        {0, L"0 B"},           {1023, L"1023 B"},         {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},     {1048575, L"1024.0 KB"},   {1048576, L"1.0 MB"},
        {1073741823, L"1024.0 MB"}, {1073741824, L"1.00 GB"}, {5 * 1073741824ull + 1073741824ull / 4, L"5.25 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace vorlyn::fx
