/*
 * Checks the text rules behind the ID field: IdDigits filters a string down to its ASCII digits,
 * and RegroupId also limits them to nine, groups a full ID in threes and moves the caret along.
 */
#include "calls/callspane/id_digits.h"

#include <gtest/gtest.h>

namespace vorlyn::callspane {
namespace {

TEST(IdDigitsTest, KeepsOnlyAsciiDigits) {
    EXPECT_EQ(IdDigits("12a 3-4\xD9\xA5" "5"), "12345");  // an Arabic-Indic five is no ASCII digit
    EXPECT_EQ(IdDigits(""), "");
}

TEST(RegroupIdTest, KeepsNineDigitsGroupsThemAndKeepsTheCaretAfterTheSameDigit) {
    // Carets count characters, not bytes. The new caret follows as many kept digits as stood
    // before the old one, plus any blanks between them: in the paste case ten digits precede the
    // caret but nine are kept, so it ends at 9 + 2 = 11.
    const struct {
        const char* name;
        const char* text;
        std::size_t caret;
        const char* want;
        std::size_t wantCaret;
    } cases[] = {
        {"three digits stay ungrouped", "123", 3, "123", 3},
        {"the ninth digit groups", "123456789", 9, "123 456 789", 11},
        {"a letter typed between digits goes", "12a3", 3, "123", 2},
        {"a letter typed at the start goes", "x123", 1, "123", 0},
        {"a deleted digit ungroups", "123 46 789", 5, "12346789", 4},
        {"twelve pasted digits keep the first nine", "123456789012", 12, "123 456 789", 11},
        {"a paste in the middle past nine digits ends at the end", "12999999993", 10, "129 999 999", 11},
        {"the caret before a blank stays before the next group", "123 456 789", 4, "123 456 789", 3},
        {"a caret past the end stands at the end", "1 2", 99, "12", 2},
        {"characters of several bytes count once", "\xE2\x82\xAC" "1\xC3\xA9" "2", 3, "12", 1},
        {"no digits at all", "abc", 2, "", 0},
    };
    for (const auto& c : cases) {
        const RegroupedId regrouped = RegroupId(c.text, c.caret);
        EXPECT_EQ(regrouped.text, c.want) << c.name;
        EXPECT_EQ(regrouped.caret, c.wantCaret) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::callspane
