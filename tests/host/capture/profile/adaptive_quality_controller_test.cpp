/*
 * Feeds link measurements to the quality controller and checks the level, flags and profile it
 * derives from them. Round trip, send time and bytes in flight can each signal congestion, so most
 * tests vary one and hold the others at harmless values. The controller keeps its baseline and
 * smoothed values between Evaluate calls, which makes the order of samples part of each case.
 * Tables that need independent rows call Reset before each row. The last test covers the pixel
 * quantizer, which takes its bit depths from a profile.
 */
#include "host/capture/profile/adaptive_quality_controller.h"

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using vorlyn::analysis::AdaptiveQualityController;
using vorlyn::analysis::DynamicQualityProfile;

constexpr std::uint32_t kMiB = 1024 * 1024;

class ControllerTest : public testing::Test {
protected:
    void SetUp() override { controller.Reset(); }

    // Puts the round trip first, unlike Evaluate, so a test names only what it varies. The
    // defaults are neutral: nothing in flight, a send time of 0 that is no sample, and 20 of 2040
    // tiles, enough for level 1 but too few for a bulk change.
    DynamicQualityProfile Feed(float rttMs, std::size_t changed = 20, std::uint32_t inFlight = 0,
                               std::uint32_t sendUs = 0, std::size_t total = 2040) {
        return controller.Evaluate(rttMs, inFlight, sendUs, changed, total);
    }

    AdaptiveQualityController controller;
};

TEST_F(ControllerTest, ResetStartsAtLevelOneWithoutHistory) {
    // Raises every value checked below before the reset; on an untouched controller the checks
    // would prove nothing.
    Feed(40.0f, 20, 5 * kMiB, 30'000);
    Feed(200.0f);
    controller.Reset();
    EXPECT_EQ(controller.level.load(), 1u);
    EXPECT_FALSE(controller.congested.load());
    EXPECT_FALSE(controller.severe.load());
    EXPECT_EQ(controller.baselineRttMs.load(), 0.0f);
    EXPECT_EQ(controller.smoothedSendUs.load(), 0.0f);
    EXPECT_EQ(controller.smoothedInFlightBytes.load(), 0u);
    EXPECT_EQ(controller.QueueDelayMs(), 0.0f);
}

TEST_F(ControllerTest, InstanceIsOneProcessWideObject) {
    EXPECT_EQ(&AdaptiveQualityController::Instance(), &AdaptiveQualityController::Instance());
}

struct RttStep {
    float rttMs;
    float expectedBaseline;
    float expectedDelay;
    std::uint32_t expectedLevel;
    bool congested;
    bool severe;
    std::uint32_t frameRateCap;
};

// A link at 40 ms gets queued up, recovers, and then finds a shorter path. 20 of 2040 tiles change per frame.
TEST_F(ControllerTest, ScriptedRoundTripsDriveCongestionAndRecovery) {
    // The steps share one controller without a reset, so their order matters. The delay is the
    // round trip minus the baseline, which rises by 0.0005 of the gap per sample: 40 + 30 * 0.0005
    // = 40.015, and 70 - 40.015 = 29.985. A lower round trip replaces the baseline outright.
    const RttStep steps[] = {
        {40.0f, 40.0f, 0.0f, 1, false, false, 60},       // first sample is the baseline
        {70.0f, 40.015f, 29.985f, 2, true, false, 60},   // 30 ms queue: congested; baseline creeps up 0.015
        {130.0f, 40.06f, 89.94f, 3, true, true, 30},     // 90 ms queue: severe
        {300.0f, 40.19f, 259.81f, 3, true, true, 15},    // beyond 250 ms round trip the frame rate halves again
        {60.0f, 40.2f, 19.8f, 1, false, false, 60},      // queue drained below 25 ms
        {0.0f, 40.2f, 19.8f, 1, false, false, 60},       // no sample keeps the last one
        {30.0f, 30.0f, 0.0f, 1, false, false, 60},       // a shorter path replaces the baseline at once
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.rttMs);
        const auto profile = Feed(step.rttMs);
        EXPECT_NEAR(controller.baselineRttMs.load(), step.expectedBaseline, 0.001f);
        EXPECT_NEAR(controller.QueueDelayMs(), step.expectedDelay, 0.001f);
        EXPECT_EQ(controller.level.load(), step.expectedLevel);
        EXPECT_EQ(controller.congested.load(), step.congested);
        EXPECT_EQ(controller.severe.load(), step.severe);
        EXPECT_EQ(profile.frameRateCap, step.frameRateCap);
    }
}

TEST_F(ControllerTest, ProfileFollowsLevel) {
    struct Row {
        float rttMs;
        std::size_t changed;
        DynamicQualityProfile expected;
    };
    const Row rows[] = {
        {40.0f, 5, {false, 8, 8, 0, 60, false}},   // few changes on a calm link
        {40.0f, 9, {false, 8, 8, 0, 60, false}},   // level 1
        {70.0f, 9, {true, 6, 4, 2, 60, false}},    // congested
        {70.0f, 3, {true, 6, 4, 2, 60, false}},    // congestion counts even for tiny changes
        {130.0f, 3, {true, 5, 3, 4, 30, false}},   // severe
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rttMs << " ms, " << row.changed << " tiles");
        controller.Reset();
        // Sets the baseline to 40 ms. Without this call the row's own round trip would become the
        // baseline and show no queue delay, so no row could be congested.
        Feed(40.0f, row.changed);
        const auto p = Feed(row.rttMs, row.changed);
        EXPECT_EQ(p.reduced, row.expected.reduced);
        EXPECT_EQ(p.lumaBits, row.expected.lumaBits);
        EXPECT_EQ(p.chromaBits, row.expected.chromaBits);
        EXPECT_EQ(p.degradeStep, row.expected.degradeStep);
        EXPECT_EQ(p.frameRateCap, row.expected.frameRateCap);
        EXPECT_EQ(p.bulkChange, row.expected.bulkChange);
    }
}

TEST_F(ControllerTest, FewChangedTilesOnACalmLinkAreLevelZero) {
    // The comma operator runs Feed first and then reads the level, so 8 changed tiles is the last
    // count at level 0 and 9 the first at level 1.
    EXPECT_EQ((Feed(40.0f, 8), controller.level.load()), 0u);
    EXPECT_EQ((Feed(40.0f, 9), controller.level.load()), 1u);
}

TEST_F(ControllerTest, BulkChangeIsReportedOnlyAtSevereLevel) {
    struct Row {
        std::size_t changed;
        std::size_t total;
        bool bulk;
    };
    // Either limit is enough: more than 150 tiles, or more than 15 percent of the canvas. 151 of
    // 10,000 is only 1.51 percent but passes by count; 16 of 100 passes by share. With a total of
    // 0, even 500 tiles are not bulk.
    const Row rows[] = {
        {151, 10'000, true},  // many tiles though a small share
        {150, 10'000, false},
        {16, 100, true},      // a large share though few tiles
        {15, 100, false},
        {500, 0, false},      // an unknown canvas never counts
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.changed << "/" << row.total);
        controller.Reset();
        Feed(40.0f, row.changed, 0, 0, row.total);
        EXPECT_EQ(Feed(130.0f, row.changed, 0, 0, row.total).bulkChange, row.bulk);
        EXPECT_FALSE(Feed(40.0f, row.changed, 0, 0, row.total).bulkChange) << "not severe";
    }
}

TEST_F(ControllerTest, SlowSendsAreSevereFromTheFirstSample) {
    // The round trip stays at its baseline, so the send time alone decides. The first sample is
    // taken whole instead of being blended with 0, which is why one slow send is already severe.
    Feed(40.0f, 20, 0, 30'000);
    EXPECT_EQ(controller.smoothedSendUs.load(), 30'000.0f);
    EXPECT_TRUE(controller.severe.load());
    // 0.8 * 30000 + 0.2 * 5000 = 25000 stays severe; then 21000 is only congested.
    Feed(40.0f, 20, 0, 5'000);
    EXPECT_TRUE(controller.severe.load());
    Feed(40.0f, 20, 0, 5'000);
    EXPECT_FALSE(controller.severe.load());
    EXPECT_TRUE(controller.congested.load());
    // A send time of 0 is no sample.
    Feed(40.0f, 20, 0, 0);
    EXPECT_EQ(controller.smoothedSendUs.load(), 21'000.0f);
}

TEST_F(ControllerTest, InFlightBytesAreSevereAtOnceButCongestedOnlyWhenSmoothed) {
    Feed(40.0f, 20, 9 * kMiB);
    EXPECT_TRUE(controller.severe.load());
    EXPECT_FALSE(controller.congested.load());
    // The smoothed value approaches 9 MiB by a quarter of the gap per call: 8 MiB after the 8th call.
    int calls = 1;
    // Smoothing starts from 0, so after n calls the value is 9 * (1 - 0.75^n) MiB: about 7.80
    // after 7 and 8.10 after 8, the first above 8. The limit of 50 ends the loop if congestion
    // never sets in.
    while (!controller.congested.load() && calls < 50) {
        Feed(40.0f, 20, 9 * kMiB);
        ++calls;
    }
    EXPECT_EQ(calls, 8);
    // Zero in flight still decays the smoothed value.
    Feed(40.0f, 20, 0);
    EXPECT_LT(controller.smoothedInFlightBytes.load(), 8 * kMiB);
    EXPECT_FALSE(controller.severe.load());
}

struct PixelRow {
    std::uint8_t r, g, b;
    std::uint8_t lumaBits, chromaBits;
    std::uint8_t y, u, v;
};

TEST(QuantizeYuvPixel, LimitedRangeBt601WithDroppedLowBits) {
    // Dropped low bits become zero and the value is not rounded: luma 235 at 5 bits gives 232, and
    // chroma 90 at 4 bits gives 80. Chroma 128 is a multiple of 32, so white keeps it even at 3
    // bits.
    const PixelRow rows[] = {
        {255, 255, 255, 8, 8, 235, 128, 128},
        {255, 255, 255, 5, 3, 232, 128, 128},
        {0, 0, 0, 8, 8, 16, 128, 128},
        {255, 0, 0, 8, 8, 82, 90, 240},
        {255, 0, 0, 6, 4, 80, 80, 240},
        {0, 0, 255, 8, 8, 41, 240, 110},
        {0, 0, 255, 5, 3, 40, 224, 96},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.r) << "," << int(row.g) << "," << int(row.b) << " bits "
                                        << int(row.lumaBits) << "/" << int(row.chromaBits));
        DynamicQualityProfile profile;
        profile.lumaBits = row.lumaBits;
        profile.chromaBits = row.chromaBits;
        std::uint8_t y = 0, u = 0, v = 0;
        AdaptiveQualityController::QuantizeYuvPixel(row.r, row.g, row.b, profile, y, u, v);
        // The casts make a failure print numbers; gtest would show a std::uint8_t as a character.
        EXPECT_EQ(int(y), int(row.y));
        EXPECT_EQ(int(u), int(row.u));
        EXPECT_EQ(int(v), int(row.v));
    }
}

}  // namespace
