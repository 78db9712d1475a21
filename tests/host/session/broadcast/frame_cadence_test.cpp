/*
 * Pins down how often tiles are sent and how much sound goes with them, as tables of inputs and
 * exact expected results. The automatic decision is tested by changing a quiet baseline one aspect
 * at a time, with values on and just below some of its thresholds. Two smaller tables cover the
 * intervals of chosen profiles and the slowdown of the tiles after a recent video submission. The
 * functions under test get their inputs, the current time included, as arguments, so the tests
 * need no clock or capture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/session/broadcast/frame_cadence.h"

namespace vorlyn::hostbroadcast {
namespace {

struct DecisionCase {
    const char* name;
    AutomaticCadenceInputs in;
    // Holds the frame interval in microseconds, then the audio bitrate in bits per second:
    // {16'667, 64'000} is about 60 frames a second with 64 kbit/s of sound.
    CadenceDecision expected;
};

// A quiet local-network stream with a measured, uncongested capture: the fastest cadence and full sound.
AutomaticCadenceInputs Quiet(bool busy) {
    // The capture figure is 10 and not 0 because the rows treat 0 as unmeasured, which slows the
    // cadence off the LAN.
    return {.delayExcessMs = 0.0f,
            .congested = false,
            .heavilyCongested = false,
            .policyIntervalUs = 16'667,
            .captureBusy = busy,
            .captureCongestion = 10.0f,
            .lanOnly = true};
}

// Works on a copy, so a row differs from its baseline only in what the change sets.
template <typename Change>
AutomaticCadenceInputs With(AutomaticCadenceInputs in, Change change) {
    change(in);
    return in;
}

TEST(DecideAutomaticCadenceTest, FirstMatchingRowDecides) {
    const auto d = [](float ms) { return [ms](AutomaticCadenceInputs& in) { in.delayExcessMs = ms; }; };
    // Sets only the congested flag, while dh below sets only the heavy one, so a row shows the
    // effect of one flag at a time.
    const auto dc = [](float ms) {
        return [ms](AutomaticCadenceInputs& in) {
            in.delayExcessMs = ms;
            in.congested = true;
        };
    };
    const auto dh = [](float ms) {
        return [ms](AutomaticCadenceInputs& in) {
            in.delayExcessMs = ms;
            in.heavilyCongested = true;
        };
    };
    const auto f = [](float figure, bool lanOnly) {
        return [figure, lanOnly](AutomaticCadenceInputs& in) {
            in.captureCongestion = figure;
            in.lanOnly = lanOnly;
        };
    };
    const auto p = [](std::uint32_t us) { return [us](AutomaticCadenceInputs& in) { in.policyIntervalUs = us; }; };

    // Busy and clear captures have different thresholds. Under heavy congestion a busy capture
    // goes to 66,666 us at a delay of 58 but stays at 50,000 at 57.9. A clear one leaves 16,667
    // for 20,000 at a delay of 18, not at 17.9. The policy interval counts only when the capture
    // is clear: 100,000 there gives 50,000, while a busy capture ignores even 200,000. Some rows
    // change the sound alone, as a capture figure of 61 instead of 60 does on the LAN, halving it
    // to 32,000.
    const std::vector<DecisionCase> cases = {
        // Busy capture.
        {"busy: quiet", Quiet(true), {16'667, 64'000}},
        {"busy: d 80", With(Quiet(true), d(80)), {66'666, 16'000}},
        {"busy: d 58 heavy", With(Quiet(true), dh(58)), {66'666, 16'000}},
        {"busy: d 57.9 heavy", With(Quiet(true), dh(57.9f)), {50'000, 24'000}},
        {"busy: d 52", With(Quiet(true), d(52)), {50'000, 24'000}},
        {"busy: d 38 heavy", With(Quiet(true), dh(38)), {50'000, 24'000}},
        {"busy: d 38", With(Quiet(true), d(38)), {33'333, 32'000}},
        {"busy: d 27 congested", With(Quiet(true), dc(27)), {33'333, 32'000}},
        {"busy: unmeasured capture off the LAN", With(Quiet(true), f(0, false)), {33'333, 32'000}},
        {"busy: unmeasured capture on the LAN", With(Quiet(true), f(0, true)), {16'667, 64'000}},
        {"busy: d 27", With(Quiet(true), d(27)), {25'000, 48'000}},
        {"busy: d 22 congested", With(Quiet(true), dc(22)), {25'000, 48'000}},
        {"busy: heavy capture congestion", With(Quiet(true), f(95, true)), {25'000, 32'000}},
        {"busy: the policy interval is not an input", With(Quiet(true), p(200'000)), {16'667, 64'000}},
        {"busy: off the LAN the sound is constrained", With(Quiet(true), f(10, false)), {16'667, 32'000}},
        // Capture not busy.
        {"clear: quiet", Quiet(false), {16'667, 64'000}},
        {"clear: d 80", With(Quiet(false), d(80)), {66'666, 16'000}},
        {"clear: d 65 heavy", With(Quiet(false), dh(65)), {66'666, 16'000}},
        {"clear: heavy congestion alone", With(Quiet(false), dh(0)), {50'000, 24'000}},
        {"clear: policy 100 ms", With(Quiet(false), p(100'000)), {50'000, 24'000}},
        {"clear: d 52", With(Quiet(false), d(52)), {50'000, 24'000}},
        {"clear: policy 45 ms", With(Quiet(false), p(45'000)), {33'333, 32'000}},
        {"clear: d 32 congested", With(Quiet(false), dc(32)), {33'333, 32'000}},
        {"clear: unmeasured capture off the LAN", With(Quiet(false), f(0, false)), {33'333, 32'000}},
        {"clear: policy 22 ms", With(Quiet(false), p(22'000)), {25'000, 48'000}},
        {"clear: d 25", With(Quiet(false), d(25)), {25'000, 48'000}},
        {"clear: d 25 congested constrains the sound on the LAN", With(Quiet(false), dc(25)), {25'000, 32'000}},
        {"clear: heavy capture congestion", With(Quiet(false), f(95, true)), {25'000, 32'000}},
        {"clear: d 18", With(Quiet(false), d(18)), {20'000, 48'000}},
        {"clear: d 17.9", With(Quiet(false), d(17.9f)), {16'667, 64'000}},
        {"clear: capture congestion 61 on the LAN", With(Quiet(false), f(61, true)), {16'667, 32'000}},
        {"clear: capture congestion 60 on the LAN", With(Quiet(false), f(60, true)), {16'667, 64'000}},
    };
    for (const DecisionCase& c : cases) {
        const CadenceDecision got = DecideAutomaticCadence(c.in);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << got.intervalUs << " us, " << got.audioBitrateBps
                                   << " bit/s";
    }
}

// Profile 1 stays at 16,667 us though the policy asks for 50,000, and profile 3 at 66,666 though
// it asks for 10,000. Profile 2 takes the slower of 33,333 and the policy: 20,000 becomes 33,333,
// while 70,000 is kept. Other numbers, negative ones included, yield no fixed interval.
TEST(FixedProfileIntervalTest, ChosenProfilesHaveTheirOwnCadence) {
    struct Case {
        int profile;
        std::uint32_t policyUs;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {1, 50'000, 16'667},    {3, 10'000, 66'666},     {2, 20'000, 33'333},
        {2, 70'000, 70'000},    {0, 16'667, std::nullopt}, {7, 16'667, std::nullopt},
        {-1, 16'667, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixedProfileIntervalUs(c.profile, c.policyUs), c.expected) << "profile " << c.profile;
    }
}

// A submission up to and including 150 ms old raises the interval to at least 50,000 us; at 151 ms
// the given interval comes back. An interval that is already slower, such as 66,666, is never
// shortened.
TEST(YieldToVideoPlaneTest, RecentVideoSubmissionsSlowTheTiles) {
    struct Case {
        const char* name;
        std::uint32_t intervalUs;
        std::int64_t lastSubmitMs;
        std::uint32_t expected;
    };
    // Far enough from zero that the stamp 0 of the never-submitted row lies 100 seconds back, well
    // outside the 150 ms window.
    const std::int64_t now = 100'000;
    const std::vector<Case> cases = {
        {"submitted just now", 16'667, now, 50'000},
        {"submitted 150 ms ago", 33'333, now - 150, 50'000},
        {"submitted 151 ms ago", 33'333, now - 151, 33'333},
        {"never submitted", 16'667, 0, 16'667},
        {"a slower interval stays", 66'666, now, 66'666},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(YieldToVideoPlane(c.intervalUs, now, c.lastSubmitMs), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::hostbroadcast
