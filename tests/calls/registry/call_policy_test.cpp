/*
 * Checks, as a table, which state follows when member 7's request to share in a direct call is
 * answered: each row gives the state before, the answer and the state expected after it.
 */
#include "calls/registry/call_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::callpolicy {
namespace {

struct ApprovalCase {
    std::string name;
    bool allow;
    DirectShareState state;
    bool callRemote;
    std::uint16_t requestSeq;
    DirectShareState expected;
};

TEST(DirectCallShareAfterApprovalTest, Cases) {
    // Both states carry request number 4, so a row answering 3 or 0 does not match and must leave
    // them as they are. A presenter of 65535 stands for an empty seat.
    const DirectShareState pending{.granted = false, .requested = true, .presenter = 65535, .requestSeq = 4};
    const DirectShareState presenting{.granted = true, .requested = false, .presenter = 7, .requestSeq = 4};
    const std::vector<ApprovalCase> cases = {
        {"allowing the pending request makes the member present", true, pending, false, 4,
         {.granted = true, .requested = false, .presenter = 7, .requestSeq = 4}},
        {"an answer to an older request changes nothing", true, pending, false, 3, pending},
        {"sequence 0 answers nothing", false, presenting, false, 0, presenting},
        {"allowing without a pending request changes nothing", true, presenting, false, 4, presenting},
        {"allowing while remote control is attached refuses", true, pending, true, 4,
         {.granted = false, .requested = false, .presenter = 65535, .requestSeq = 4}},
        {"a refusal takes the seat from the member", false, presenting, false, 4,
         {.granted = false, .requested = false, .presenter = 65535, .requestSeq = 4}},
        {"a refusal leaves another presenter seated", false,
         {.granted = false, .requested = true, .presenter = 0, .requestSeq = 4}, false, 4,
         {.granted = false, .requested = false, .presenter = 0, .requestSeq = 4}},
    };
    for (const ApprovalCase& c : cases) {
        // The member is 7 in each row, so a presenter of 7 means the asking member is seated. The
        // row's name is printed on failure because all rows share one test.
        EXPECT_EQ(DirectCallShareAfterApproval(7, c.allow, c.state, c.callRemote, c.requestSeq), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::callpolicy
