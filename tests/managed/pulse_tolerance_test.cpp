#include "managed/pulse_tolerance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::machineclient {
namespace {

using namespace std::chrono_literals;

const machine::Reply kTimeout(75, R"({"error":"service_timeout"})");

TEST(PulseToleranceTest, FailuresThatMayPassEndTheLeaseOnlyAfterFortySecondsWithoutABreak) {
    const PulseTolerance::Clock::time_point start{};
    PulseTolerance tolerance;
    EXPECT_FALSE(tolerance.Lost(kTimeout, start));
    EXPECT_FALSE(tolerance.Lost(machine::Reply(74, "{}"), start + 20s));
    EXPECT_FALSE(tolerance.Lost(kTimeout, start + 39s));
    EXPECT_TRUE(tolerance.Lost(kTimeout, start + 40s));

    PulseTolerance forgiven;
    EXPECT_FALSE(forgiven.Lost(kTimeout, start));
    EXPECT_FALSE(forgiven.Lost(kTimeout, start + 30s));
    forgiven.Succeeded();
    EXPECT_FALSE(forgiven.Lost(kTimeout, start + 60s)) << "a success starts the count afresh";
    EXPECT_TRUE(forgiven.Lost(kTimeout, start + 100s));
}

TEST(PulseToleranceTest, AnswersThatCannotPassEndTheLeaseAtOnce) {
    const std::vector<machine::Reply> replies = [] {
        std::vector<machine::Reply> list;
        list.emplace_back(77, R"({"error":"invalid_host_lease"})");
        list.emplace_back(77, R"({"error":"host_session_changed"})");
        list.emplace_back(77, R"({"error":"host_disabled_or_revoked"})");
        list.emplace_back(75, R"({"error":"host_lease_expired"})");
        list.emplace_back(78, R"({"error":"background_not_ready"})");
        list.emplace_back(65, "{}");
        list.emplace_back(64, R"({"error":"invalid_request"})");
        return list;
    }();
    for (const machine::Reply& reply : replies) {
        SCOPED_TRACE(std::to_string(reply.code) + " " + reply.body);
        PulseTolerance tolerance;
        EXPECT_TRUE(tolerance.Lost(reply, PulseTolerance::Clock::time_point{}));
    }
}

}  // namespace
}  // namespace vorlyn::machineclient
