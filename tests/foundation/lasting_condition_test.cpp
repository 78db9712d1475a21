/*
 * Drives LastingCondition with made-up times instead of a clock, so settle times and durations can
 * be checked exactly. The first test replays tables of checks: the steps of a case share one
 * condition and one log capture, so their order matters and the log text builds up from step to
 * step. After a step it compares the answer, the count, the active state and the number of end
 * lines so far. The second test ends the condition by hand.
 */
#include "foundation/lasting_condition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace vorlyn::common {
namespace {

using testing::HasSubstr;

constexpr std::int64_t kSecond = 1'000'000'000;

struct Step {
    bool present;
    std::int64_t atSeconds;
    bool starts;          // what Check answers
    std::uint64_t count;  // Count() afterwards
    // The duration in this line runs from the first to the last check that saw the condition. Seen
    // at 10, 12 and 14 and gone at 16, it reports 4 s, not 6.
    const char* endLine;  // the end line this check logs, or null
};

struct Case {
    const char* name;
    // Absence is measured from the last check that saw the condition, not from the first that
    // missed it. With 5 and a last sighting at 3, the check at 7 is 4 s on and keeps the spell,
    // while the one at 8 ends it.
    std::int64_t settleSeconds;
    std::vector<Step> steps;
};

TEST(LastingConditionTest, LogsTheStartOnceAndTheEndWithItsCount) {
    const std::vector<Case> cases = {
        {"absent from the start: nothing",
         0,
         {{false, 0, false, 0, nullptr}, {false, 2, false, 0, nullptr}}},
        {"every check while it lasts counts; the first without it ends it",
         0,
         {{true, 10, true, 1, nullptr},
          {true, 12, false, 2, nullptr},
          {true, 14, false, 3, nullptr},
          {false, 16, false, 0, "[T] cond ended after 3 occurrences in 4 s."},
          {false, 18, false, 0, nullptr}}},
        {"a second spell starts afresh",
         0,
         {{true, 0, true, 1, nullptr},
          {false, 1, false, 0, "[T] cond ended after 1 occurrence in 0 s."},
          {true, 5, true, 1, nullptr},
          {true, 9, false, 2, nullptr},
          {false, 9, false, 0, "[T] cond ended after 2 occurrences in 4 s."}}},
        {"short gaps within the settle time keep it going",
         5,
         {{true, 0, true, 1, nullptr},
          {false, 1, false, 1, nullptr},
          {true, 3, false, 2, nullptr},
          {false, 7, false, 2, nullptr},
          {false, 8, false, 0, "[T] cond ended after 2 occurrences in 3 s."},
          {true, 20, true, 1, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        LastingCondition condition("[T] cond", c.settleSeconds * kSecond);
        std::size_t ends = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            EXPECT_EQ(condition.Check(step.present, step.atSeconds * kSecond), step.starts);
            EXPECT_EQ(condition.Count(), step.count);
            // Also holds during a gap: an absent check inside the settle time leaves the count
            // above zero and the condition active.
            EXPECT_EQ(condition.Active(), step.count > 0);
            const std::string text = log.Text();
            if (step.endLine != nullptr) {
                ++ends;
                EXPECT_THAT(text, HasSubstr(step.endLine));
            }
            // HasSubstr alone would pass on a line logged twice or left over from an earlier step.
            // Counting every end line so far also catches one logged at a step that expects none.
            std::size_t logged = 0;
            for (std::size_t at = text.find(" ended after "); at != std::string::npos;
                 at = text.find(" ended after ", at + 1)) {
                ++logged;
            }
            EXPECT_EQ(logged, ends);
        }
    }
}

TEST(LastingConditionTest, EndDoesNotWaitForTheSettleTime) {
    test::LogCapture log;
    LastingCondition condition("[T] cond", 60 * kSecond);
    condition.End();
    EXPECT_THAT(log.Text(), testing::Not(HasSubstr(" ended after "))) << "nothing to end";
    condition.Check(true, 3 * kSecond);
    condition.Check(true, 5 * kSecond);
    // End takes no time, so the 2 s comes from the checks at 3 and 5.
    condition.End();
    EXPECT_FALSE(condition.Active());
    EXPECT_THAT(log.Text(), HasSubstr("[T] cond ended after 2 occurrences in 2 s."));
}

}  // namespace
}  // namespace vorlyn::common
