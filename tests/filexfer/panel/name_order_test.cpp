#include "filexfer/panel/name_order.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::files {
namespace {

TEST(NameOrderTest, OrdersNamesAsAFileManagerShowsThem) {
    struct Case {
        std::wstring a;
        std::wstring b;
        int expected;
    };
    const Case cases[] = {
        {L"file2", L"file10", -1},          // digits compare as numbers
        {L"file10", L"file9", 1},
        {L"File", L"file", 0},              // case does not count
        {L"apple", L"Banana", -1},
        {L"a", L"ab", -1},                  // a prefix goes first
        {L"img007", L"img7", 1},            // equal numbers: more leading zeros after
        {L"img007", L"img8", -1},
        {L"x99999999999999999999999", L"x100000000000000000000000", -1},  // longer than any integer type
        {L"v1.10", L"v1.9", 1},
        {L"report 2.pdf", L"Report 2.pdf", 0},
        {L"", L"a", -1},
        {L"0", L"", 1},
    };
    for (const Case& c : cases) {
        const int forward = CompareNames(c.a, c.b);
        const int backward = CompareNames(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.expected) << std::string(c.a.begin(), c.a.end());
        EXPECT_EQ((backward > 0) - (backward < 0), -c.expected) << std::string(c.b.begin(), c.b.end());
    }
}

}  // namespace
}  // namespace vorlyn::files
