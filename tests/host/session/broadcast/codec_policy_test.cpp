/*
 * Replays short histories of viewers joining, reporting, ending their handshake and leaving
 * against the codec policy, and checks which codec it settles on. The histories are tables of
 * steps, replayed in order on a fresh policy per case, so no state leaks between rows. A separate
 * test checks that the telemetry order hands out the earliest remaining arrival.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/broadcast/codec_policy.h"
#include "host/session/broadcast/telemetry_order.h"

namespace vorlyn::sharedvideo {
namespace {

// One step on the policy: a connection arrives, reports, ends its handshake wait or leaves.
struct Step {
    enum Kind { kAdd, kHevc, kH264, kFinish, kRemove } kind;
    std::uint64_t id;
};

struct SettleCase {
    const char* name;
    std::vector<Step> steps;
    // The rows use 4 for HEVC and 1 for H.264, which is also the answer before anyone has
    // reported.
    std::uint8_t codec;
};

// One viewer without HEVC is enough for H.264, and a handshake that ends with no report counts the
// same. The choice then sticks: when viewer 2 reports H.264 and leaves, viewer 1 stays on codec 1
// despite its HEVC report. Only an empty policy forgets, so viewer 3, joining after the last one
// left, gets 4.
TEST(CodecPolicyTest, SettlesOnHevcOnlyWhileNobodyNeedsH264) {
    const std::vector<SettleCase> cases = {
        {"nobody registered", {}, 1},
        {"one viewer not reported yet", {{Step::kAdd, 1}}, 1},
        {"one HEVC viewer", {{Step::kAdd, 1}, {Step::kHevc, 1}, {Step::kFinish, 1}}, 4},
        {"every viewer HEVC capable", {{Step::kAdd, 1}, {Step::kAdd, 2}, {Step::kHevc, 1}, {Step::kHevc, 2}}, 4},
        {"one HEVC report while another is still waiting", {{Step::kAdd, 1}, {Step::kAdd, 2}, {Step::kHevc, 1}}, 4},
        {"one H.264-only viewer among HEVC ones",
         {{Step::kAdd, 1}, {Step::kAdd, 2}, {Step::kHevc, 1}, {Step::kH264, 2}},
         1},
        {"a viewer silent through its handshake forces H.264",
         {{Step::kAdd, 1}, {Step::kAdd, 2}, {Step::kHevc, 1}, {Step::kFinish, 2}},
         1},
        {"a late HEVC report does not lift it",
         {{Step::kAdd, 1}, {Step::kFinish, 1}, {Step::kHevc, 1}},
         1},
        {"H.264 stays while any viewer is left",
         {{Step::kAdd, 1}, {Step::kAdd, 2}, {Step::kHevc, 1}, {Step::kH264, 2}, {Step::kRemove, 2}},
         1},
        {"the last viewer leaving clears it",
         {{Step::kAdd, 1}, {Step::kH264, 1}, {Step::kRemove, 1}, {Step::kAdd, 3}, {Step::kHevc, 3}},
         4},
        {"a report of an unknown viewer changes nothing", {{Step::kAdd, 1}, {Step::kHevc, 1}, {Step::kH264, 9}}, 4},
        {"a handshake end after a report keeps the report",
         {{Step::kAdd, 1}, {Step::kHevc, 1}, {Step::kFinish, 1}, {Step::kFinish, 1}},
         4},
    };
    for (const SettleCase& c : cases) {
        CodecPolicy policy;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::kAdd: policy.Add(step.id); break;
                case Step::kHevc: policy.Report(step.id, true); break;
                case Step::kH264: policy.Report(step.id, false); break;
                case Step::kFinish: policy.FinishHandshake(step.id); break;
                case Step::kRemove: policy.Remove(step.id); break;
            }
        }
        EXPECT_EQ(policy.SettledCodec(), c.codec) << c.name;
    }
}

TEST(CodecPolicyTest, RemoveTellsWhetherTheViewerWasRegistered) {
    CodecPolicy policy;
    policy.Add(4);
    EXPECT_TRUE(policy.Remove(4));
    // A second removal returns false, so a caller can tell the first departure from a repeat.
    EXPECT_FALSE(policy.Remove(4));
    EXPECT_FALSE(policy.Contains(4));
}

TEST(TelemetryOrderTest, KeepsArrivalOrderWithoutDuplicates) {
    TelemetryOrder order;
    EXPECT_EQ(order.First(), std::nullopt);
    order.Add(7);
    order.Add(3);
    // Adding 7 again neither moves it behind 3 nor stores it twice, so a single Remove(7) brings 3
    // to the front.
    order.Add(7);
    EXPECT_EQ(order.First(), 7u);
    order.Remove(7);
    EXPECT_EQ(order.First(), 3u) << "a duplicate Add must not leave a second 7 behind";
    order.Remove(3);
    EXPECT_EQ(order.First(), std::nullopt);
}

}  // namespace
}  // namespace vorlyn::sharedvideo
