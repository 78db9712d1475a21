/*
 * Pins down the numeric rules by which tile capture sets a per-frame byte budget and a quality
 * level. The budget tests drive one persistent state and controller through ComputeFrameBudget
 * with a scripted clock and round trip, so each call depends on the frames before it. The streak
 * tests do the same with counts of changed tiles and also check the captured log text. The level
 * and admission tables start each row from fresh values and probe both sides of the limits. No
 * real time passes: every timestamp is computed by the test.
 */
#include "host/capture/tiles/tile_budget.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/profile/adaptive_quality_controller.h"
#include "tests/support/log_capture.h"

namespace {

using vorlyn::FrameBudgetInput;
using vorlyn::TileBudgetState;
using vorlyn::analysis::AdaptiveQualityController;

// Nanoseconds in a millisecond. Frame clocks here are in nanoseconds, while the bulk transfer hold
// is in milliseconds, so mixing the two needs this factor.
constexpr std::int64_t kMs = 1'000'000;
// 1080 / 32 is 33.75, so the partial bottom row counts as a full one: 60 x 34 = 2040 tiles. Many
// expected numbers below are shares of 2040.
constexpr std::size_t kTiles1080p = 60 * 34;  // 1920 x 1080 on the 32-pixel grid
constexpr int kLocalNetwork = 1;
constexpr int kBalanced = 2;
constexpr int kSlow = 3;
constexpr int kAutomatic = 0;

// The target depends on two delays, and the worse one decides: a smoothed 5 ms with a 120 ms peak
// gives the same 16 KiB as a smoothed 80 ms. The rows sit on or just beside the switching points,
// for example 24 against 25 ms, so changing < to <= in the lookup shows up here.
TEST(FrameBudgetTarget, QueueDelayTable) {
    struct Row {
        float smoothed;
        float peak;
        std::uint64_t target;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 262'144},
        {12.0f, 25.0f, 262'144},
        {12.0f, 30.0f, 262'144},  // a peak of exactly 30 ms still counts as low
        {12.0f, 30.01f, 131'072},
        {12.5f, 0.0f, 131'072},
        {9.0f, 60.0f, 131'072},   // one 60 ms sample from an empty history
        {24.0f, 40.0f, 131'072},
        {25.0f, 40.0f, 65'536},
        {30.0f, 40.0f, 65'536},
        {52.5f, 60.0f, 32'768},
        {60.0f, 60.0f, 32'768},
        {79.9f, 119.9f, 32'768},
        {80.0f, 80.0f, 16'384},
        {5.0f, 120.0f, 16'384},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "smoothed " << row.smoothed << " peak " << row.peak);
        EXPECT_EQ(vorlyn::FrameBudgetTarget(row.smoothed, row.peak), row.target);
    }
}

// A stream confined to the local network starts at the top tier of 256 KiB; any other starts at 32
// KiB and has to earn more.
TEST(FrameBudget, InitialTierDependsOnLanOnlyStream) {
    EXPECT_EQ(vorlyn::InitialFrameBudgetTier(true), 262'144u);
    EXPECT_EQ(vorlyn::InitialFrameBudgetTier(false), 32'768u);
}

// Frames fed through the budget step with a scripted clock and round trip.
class FrameBudgetTest : public testing::Test {
protected:
    // Starts from the 32 KiB tier that the rise tests count from. GoogleTest builds a new fixture
    // for each test, so the clock, profile and hold below also return to their initial values.
    void SetUp() override {
        controller.Reset();
        state.frameBudgetTier = vorlyn::InitialFrameBudgetTier(false);
    }

    // Runs one frame. The clock moves before the call, so advanceMs is the time since the previous
    // frame. The default of 20 changed tiles is about 1 % of the canvas, far below the 40 % that
    // counts as a scene change, and zero bytes in flight means an idle link.
    vorlyn::FrameBudget Frame(float rttMs, std::uint32_t inFlight = 0, std::int64_t advanceMs = 16,
                              std::size_t ext = 20) {
        now += advanceMs * kMs;
        FrameBudgetInput input;
        input.now = now;
        input.ext = ext;
        input.tiles = kTiles1080p;
        input.smoothedRttMs = rttMs;
        input.inFlightBytes = inFlight;
        input.profile = profile;
        input.hybrid = hybrid;
        input.captureWidth = 1920;
        input.captureHeight = 1080;
        // This one is in milliseconds, unlike input.now, and zero means that no hold is active.
        input.bulkTransferHoldUntilMs = holdUntilMs;
        return vorlyn::ComputeFrameBudget(state, input, controller);
    }

    vorlyn::test::LogCapture log;
    AdaptiveQualityController controller;
    TileBudgetState state;
    // In nanoseconds, so the first default frame lands at 10,016 ms.
    std::int64_t now = 10'000 * kMs;
    int profile = kLocalNetwork;
    bool hybrid = false;
    std::int64_t holdUntilMs = 0;
};

// The rows share one state, so their order matters. From 32 KiB the first frame doubles at once,
// 399 ms later nothing happens, and 1 ms more completes the 400 ms wait counted from the last
// raise. The last row is idle, has waited long enough and has a 256 KiB target, yet stays at 128
// KiB.
TEST_F(FrameBudgetTest, TierRisesByDoublingUntilTheAdaptationCeiling) {
    struct Row {
        const char* what;
        std::uint32_t inFlight;
        std::int64_t advanceMs;
        std::uint64_t tier;
    };
    // 20 ms round trip throughout: no queueing delay, target 256 KiB.
    const Row rows[] = {
        {"busy link doubles", 1'000, 16, 65'536},
        {"busy link waits 400 ms", 1'000, 399, 65'536},
        {"then doubles again", 1'000, 1, 131'072},
        {"never above 128 KiB by adaptation", 0, 1'000, 131'072},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Frame(20.0f, row.inFlight, row.advanceMs);
        EXPECT_EQ(state.frameBudgetTier, row.tier);
    }
}

// With nothing in flight the step is fourfold and the wait is 150 ms instead of 400. 16 KiB
// becomes 64 KiB, 149 ms is too early, and at 150 ms a further fourfold step would give 256 KiB,
// which the ceiling prevents.
TEST_F(FrameBudgetTest, IdleLinkQuadruplesTheTier) {
    state.frameBudgetTier = 16'384;
    Frame(20.0f, 0);
    EXPECT_EQ(state.frameBudgetTier, 65'536u);
    Frame(20.0f, 0, 149);
    EXPECT_EQ(state.frameBudgetTier, 65'536u);
    Frame(20.0f, 0, 1);
    EXPECT_EQ(state.frameBudgetTier, 131'072u);  // doubling reaches the ceiling, no quadrupling past it
}

// Tiers need not be powers of two. 24,576 x 4 = 98,304 still fits, but even doubling that gives
// 196,608, so the raise must be cut to 131,072 rather than skipped.
TEST_F(FrameBudgetTest, RaisesFromAnOddTierStopAtTheCeiling) {
    state.frameBudgetTier = 24'576;  // left by a round-trip cap of the automatic profile
    Frame(20.0f, 0);
    EXPECT_EQ(state.frameBudgetTier, 98'304u);
    Frame(20.0f, 0, 150);
    EXPECT_EQ(state.frameBudgetTier, 131'072u);
}

TEST_F(FrameBudgetTest, QueueingDropsTheTierAtOnceAndRecoversSlowly) {
    state.frameBudgetTier = 131'072;
    // Sets the base round trip. Queueing delay is the excess over it, so the following 100 ms
    // frame means 60 ms of queueing.
    Frame(40.0f);
    // 60 ms of queueing: congested, so 64 KiB at most, in this very frame.
    auto budget = Frame(100.0f);
    // The target table allows 128 KiB for a single 60 ms sample, so this drop comes from the
    // congestion limit and does not wait for the average to climb.
    EXPECT_EQ(state.frameBudgetTier, 65'536u);
    EXPECT_EQ(budget.budget, 65'536u);
    // 130 ms: severe.
    Frame(170.0f);
    EXPECT_EQ(state.frameBudgetTier, 16'384u);
    // Back to the base round trip: the smoothed delay must fall below 42 ms before the first raise.
    int frames = 0;
    // Steps of 100 ms let the averaged delay decay. The frame limit keeps the test from hanging if
    // the tier never rises.
    while (state.frameBudgetTier == 16'384u && frames < 1000) {
        Frame(40.0f, 0, 100);
        ++frames;
    }
    // More than one frame must be needed: a single good sample after severe queueing may not raise
    // the tier. The two checks below read the state left by the frame that did raise it.
    EXPECT_GT(frames, 1);
    EXPECT_LT(state.smoothedQueueDelayMs, 42.0f);
    EXPECT_LT(state.peakQueueDelayMs, 120.0f);
}

TEST_F(FrameBudgetTest, BulkTransferFreezesTierAndSkipsTheController) {
    Frame(40.0f);
    // Set after the frame above because that idle frame raises the tier itself. The frozen value
    // has to be known exactly for the checks in the loop.
    state.frameBudgetTier = 65'536;
    const std::int64_t nowMs = now / kMs;
    // Ten frames of 16 ms take 160 ms, so the whole loop runs inside this 2,500 ms hold.
    holdUntilMs = nowMs + 2'500;
    const float lastRtt = controller.lastRttMs.load();
    for (int i = 0; i < 10; ++i) {
        // Swings between 300 and 20 ms would normally both cut and raise the tier. Neither may
        // happen during the hold.
        const auto budget = Frame(i % 2 == 0 ? 300.0f : 20.0f);
        EXPECT_EQ(state.frameBudgetTier, 65'536u);
        EXPECT_EQ(budget.budget, 65'536u);
    }
    // An unchanged value after ten differing round trips shows that the controller was not fed, so
    // transfer delays cannot colour its later decisions.
    EXPECT_EQ(controller.lastRttMs.load(), lastRtt);
    holdUntilMs = 0;
    // Clearing the hold and waiting a full second leaves the raise wait well behind, so the tier
    // may move in this very frame.
    Frame(20.0f, 0, 1'000);
    EXPECT_GT(state.frameBudgetTier, 65'536u);

    const std::string text = log.Text();
    EXPECT_NE(text.find("[QHOLD] clipboard bulk transfer active - quality tier frozen at 64 KB."), std::string::npos);
    EXPECT_NE(text.find("[QHOLD] transfer done - quality free to recover."), std::string::npos);
    // The first [QHOLD] entry is also the last clipboard one, so ten held frames logged the start
    // a single time and no release message preceded it.
    EXPECT_EQ(text.find("[QHOLD]"), text.rfind("[QHOLD] clipboard")) << "each change is logged once";
}

// The budget is the smallest of the limits that apply. For the automatic profile at 40 ms these
// are the 131,072 tier, the 65,536 frame cap and the 24,576 round-trip cap, so 24,576 wins while
// frameCap still reports 65,536. A frameCap of 0 means no cap, which leaves the local network
// profile with the whole tier.
TEST_F(FrameBudgetTest, ProfileCapsBoundTheBudget) {
    struct Row {
        int profile;
        float rttMs;
        std::uint32_t sendUs;
        std::uint64_t budget;
        std::uint32_t frameCap;
    };
    const Row rows[] = {
        {kLocalNetwork, 20.0f, 0, 131'072, 0},
        {kBalanced, 20.0f, 0, 12'288, 12'288},
        {kSlow, 20.0f, 0, 10'922, 10'922},
        {kAutomatic, 20.0f, 0, 65'536, 65'536},      // calm: the pacer's widest cap
        // A long but steady round trip caps the budget; the pacer's cap sees no queueing and stays wide.
        {kAutomatic, 40.0f, 0, 24'576, 65'536},      // round trip above 35 ms
        {kAutomatic, 70.0f, 0, 16'384, 65'536},      // above 60 ms
        {kAutomatic, 20.0f, 30'000, 16'384, 16'384}, // slow sends are severe
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "profile " << row.profile << " rtt " << row.rttMs);
        // State and controller are both reset so that one row's base round trip cannot turn the
        // next row's longer one into queueing delay. With 20 ms remembered, the steady 40 ms row
        // would look congested.
        state = TileBudgetState{};
        state.frameBudgetTier = 131'072;
        controller.Reset();
        profile = row.profile;
        now += 2'000 * kMs;
        // Built by hand instead of through Frame, which has no way to pass a send time.
        FrameBudgetInput input;
        input.now = now;
        input.ext = 20;
        input.tiles = kTiles1080p;
        input.smoothedRttMs = row.rttMs;
        input.lastSendUs = row.sendUs;
        input.profile = row.profile;
        input.captureWidth = 1920;
        input.captureHeight = 1080;
        const auto budget = vorlyn::ComputeFrameBudget(state, input, controller);
        EXPECT_EQ(budget.budget, row.budget);
        EXPECT_EQ(budget.frameCap, row.frameCap);
    }
}

// 40 % of 2040 is exactly 816 tiles, the smallest count that earns the boost, and 1920 x 1080 x
// 0.6 = 1,244,160 bytes, far above any tier. The 400 ms wait counts from the last granted boost:
// the refused frame at 399 ms does not restart it, so 1 ms later the boost is back.
TEST_F(FrameBudgetTest, SceneChangeOnAnIdleLinkBoostsTheBudget) {
    const std::size_t sceneTiles = kTiles1080p * 40 / 100;
    // 0.6 bytes per pixel of a 1920 x 1080 canvas.
    EXPECT_EQ(Frame(20.0f, 0, 16, sceneTiles).budget, 1'244'160u);
    EXPECT_TRUE(log.Contains("[SCENE] 816 of 2040 tiles dirty on an idle link"));
    // A second scene within 400 ms gets only the tier.
    EXPECT_EQ(Frame(20.0f, 0, 399, sceneTiles).budget, state.frameBudgetTier);
    EXPECT_EQ(Frame(20.0f, 0, 1, sceneTiles).budget, 1'244'160u);
    // Too little of the canvas changed.
    EXPECT_EQ(Frame(20.0f, 0, 1'000, sceneTiles - 1).budget, state.frameBudgetTier);
    // Hybrid frames carry big changes as video.
    hybrid = true;
    EXPECT_EQ(Frame(20.0f, 0, 1'000, sceneTiles).budget, state.frameBudgetTier);
}

// The expected values fit 15 % of the tiles for the dense bar from 1,200 tiles up (2040 gives 306)
// and a flat 40 below that. The motion bar fits 3 %, rounded down, with a floor of 120: 2040 would
// give only 61, while 8,160 gives 244. Edges count as low below 20 sharp votes in 100, and also
// when nobody voted, which avoids dividing by zero.
TEST(Streaks, BarsScaleWithTheCanvas) {
    EXPECT_EQ(vorlyn::DenseBar(1'199), 40u);
    EXPECT_EQ(vorlyn::DenseBar(1'200), 180u);
    EXPECT_EQ(vorlyn::DenseBar(kTiles1080p), 306u);
    EXPECT_EQ(vorlyn::MotionBar(kTiles1080p), 120u);
    EXPECT_EQ(vorlyn::MotionBar(8'160), 244u);
    EXPECT_TRUE(vorlyn::LowEdges(0, 0));
    EXPECT_TRUE(vorlyn::LowEdges(19, 100));
    EXPECT_FALSE(vorlyn::LowEdges(20, 100));
}

// One step of a scripted sequence: the frame's input, then the three streaks expected after it.
struct StreakFrame {
    std::size_t ext;
    std::uint32_t sharpVotes;
    std::int32_t dense;
    std::int32_t churn;
    std::int32_t motion;
};

// Fixes the canvas at 1,000 tiles, which puts the dense bar at 40 and the motion bar at 120. By
// default no vote is sharp, so the frame has low edges and may feed all three streaks.
vorlyn::StreakInput Streak(std::size_t ext, std::uint32_t sharpVotes = 0, std::uint32_t votes = 100) {
    vorlyn::StreakInput input;
    input.ext = ext;
    input.tiles = 1'000;
    input.sharpVotes = sharpVotes;
    input.votes = votes;
    return input;
}

// Streaks survive two calm frames and are cleared by the third. A dense frame in between starts
// the calm count over. Sharp edges, here 50 votes of 100, clear the dense and motion streaks
// immediately, but churn keeps counting because it ignores edges: it runs 1, 2, 3, 4 across the
// edge-rich frames.
TEST(Streaks, NeedTwoCalmFramesBeforeTheThirdClears) {
    vorlyn::test::LogCapture log;
    TileBudgetState state;
    // 1000 tiles: dense bar 40, motion bar 120. 100 votes per frame.
    const StreakFrame frames[] = {
        {150, 0, 1, 1, 1},
        {150, 0, 2, 2, 2},
        {10, 0, 2, 2, 2},     // first calm frame
        {10, 0, 2, 2, 2},     // second
        {10, 0, 0, 0, 0},     // third clears
        {50, 0, 1, 1, 0},     // dense but not motion
        {150, 50, 0, 2, 0},   // edge-rich: dense and motion streaks cleared, churn still counts
        {150, 50, 0, 3, 0},
        {150, 0, 1, 4, 1},
        {10, 0, 1, 4, 1},
        {150, 0, 2, 5, 2},    // one calm frame between dense ones resets nothing
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(i);
        const auto& frame = frames[i];
        vorlyn::UpdateStreaks(state, Streak(frame.ext, frame.sharpVotes));
        EXPECT_EQ(state.denseStreak, frame.dense);
        EXPECT_EQ(state.churnStreak, frame.churn);
        EXPECT_EQ(state.motionStreak, frame.motion);
    }
}

// Forty frames take both streaks past the 30 at which they are reported, and the three calm ones
// are just enough to clear them. The drain messages say 40, so the calm frames are not counted.
// With zero votes the edges count as low, without which the motion streak would not grow.
TEST(Streaks, SustainedChurnAndMotionAreLoggedOnceAndWhenDrained) {
    vorlyn::test::LogCapture log;
    TileBudgetState state;
    for (int i = 0; i < 40; ++i) {
        vorlyn::UpdateStreaks(state, Streak(200, 0, 0));
    }
    for (int i = 0; i < 3; ++i) {
        vorlyn::UpdateStreaks(state, Streak(0, 0, 0));
    }
    const std::string text = log.Text();
    const std::string churn = "[CHURN] 30 dense frames in a row - sustained churn";
    const std::string motion = "[MOTION] 30 frames over 120 tiles - sustained motion";
    ASSERT_NE(text.find(churn), std::string::npos);
    // Equal first and last positions mean that the text occurs exactly once, although the streak
    // stays above 30 for ten more frames.
    EXPECT_EQ(text.find(churn), text.rfind(churn));
    ASSERT_NE(text.find(motion), std::string::npos);
    EXPECT_EQ(text.find(motion), text.rfind(motion));
    EXPECT_NE(text.find("[CHURN] churn drained after 40 frames - normal quality restored."), std::string::npos);
    EXPECT_NE(text.find("[MOTION] motion drained after 40 frames - desktop quality restored."), std::string::npos);
    EXPECT_EQ(state.churnStreak, 0);
    EXPECT_EQ(state.motionStreak, 0);
}

// A busy, edge-rich screen: a dense frame every half second between quiet ones, for a minute.
TEST(Streaks, DenseFramesThatGoOnAreWarnedAboutOnceAndEndedWithTheirCount) {
    constexpr std::int64_t kMs = 1'000'000;
    vorlyn::test::LogCapture log;
    TileBudgetState state;
    std::int64_t now = 0;
    for (int i = 0; i < 120; ++i, now += 500 * kMs) {
        vorlyn::StreakInput dense = Streak(200, 80);
        dense.sample = "(3,4)";
        dense.now = now;
        vorlyn::UpdateStreaks(state, dense);
        vorlyn::StreakInput quiet = Streak(0);
        quiet.now = now + 250 * kMs;
        vorlyn::UpdateStreaks(state, quiet);
    }
    const std::string warning = "[DENSE] bar crossed: 200 voting tiles; sample (x,y): (3,4)";
    std::string text = log.Text();
    ASSERT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning), text.rfind(warning));
    // Sixty quiet frames' worth of short gaps must not have closed the episode yet.
    EXPECT_EQ(text.find("ended after"), std::string::npos);

    vorlyn::StreakInput quiet = Streak(0);
    // The loop leaves now at 60,000 ms, so this quiet frame is at 65,000 ms, 5.5 s after the last
    // dense one. The reported length runs from the first dense frame to the last, 119 x 500 ms =
    // 59.5 s, printed as 59 s, and leaves out the quiet tail.
    quiet.now = now + 5'000 * kMs;
    vorlyn::UpdateStreaks(state, quiet);
    text = log.Text();
    EXPECT_NE(text.find("[DENSE] dense frames ended after 120 occurrences in 59 s."), std::string::npos);
}

// The second argument is the number of tile columns. Index 128 is 2 x 60 + 8, hence (8,2), and
// index 256 is (16,4), so a huge list is sampled sparsely and the log line stays under 160
// characters.
TEST(Streaks, DenseSampleListStaysShort) {
    std::vector<std::uint32_t> dirty(100'000);
    for (std::uint32_t i = 0; i < dirty.size(); ++i) {
        dirty[i] = i;
    }
    const std::string list = vorlyn::DenseSampleList(dirty, 60);
    EXPECT_LT(list.size(), 160u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(list.rfind("(0,0) (8,2) (16,4)", 0), 0u) << list;
    EXPECT_EQ(vorlyn::DenseSampleList({}, 60), "");
}

struct LevelRow {
    std::size_t ext;
    std::size_t tiles;
    int profile;
    std::int32_t churnStreak;
    std::int32_t motionPressure;
    int level;
    bool pressure;
    bool lossy;
};

// 82 of 2040 tiles is 4.02 %, just over the first step. The absolute count matters too: 399 of
// 100,000 is under 1 % and still reaches level 3. Level 2 reached through churn alone does not
// allow lossy tiles, whereas level 2 reached by share does. Rate pressure counts only for the
// automatic profile and only with enough changed tiles, so 63 stays at level 1.
TEST(QualityLevel, FollowsShareOfChangedTiles) {
    const LevelRow rows[] = {
        {10, 2'040, kLocalNetwork, 0, 0, 1, false, false},
        {82, 2'040, kLocalNetwork, 0, 0, 2, false, true},   // 4 % or more of the tiles
        {204, 2'040, kLocalNetwork, 0, 0, 3, true, true},   // 10 %
        {408, 2'040, kLocalNetwork, 0, 0, 4, true, true},   // 20 %
        {399, 100'000, kLocalNetwork, 0, 0, 3, true, true},
        {400, 100'000, kLocalNetwork, 0, 0, 4, true, true},  // 400 tiles whatever the share
        {10, 2'040, kLocalNetwork, 30, 0, 2, false, false},  // sustained churn adds one
        {82, 2'040, kAutomatic, 0, 4, 5, true, true},        // the rate pressure of the automatic profile
        {82, 2'040, kBalanced, 0, 4, 2, false, true},
        {63, 2'040, kAutomatic, 0, 4, 1, false, false},     // too few changed tiles for the rate pressure
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ext << "/" << row.tiles << " profile " << row.profile);
        TileBudgetState state;
        state.churnStreak = row.churnStreak;
        state.motionRate.pressure = row.motionPressure;
        const auto decision = vorlyn::DecideQualityLevel(state, row.ext, row.tiles, row.profile);
        EXPECT_EQ(decision.level, row.level);
        // The two clamps are the same level confined to different ranges. Level 1 becomes 3 and 1,
        // level 5 becomes 5 and 4.
        EXPECT_EQ(decision.clampA, std::clamp(row.level, 3, 5));
        EXPECT_EQ(decision.clampB, std::clamp(row.level, 1, 4));
        EXPECT_EQ(decision.pressure, row.pressure);
        EXPECT_EQ(decision.lossyAllowed, row.lossy);
    }
}

struct AdmitRow {
    const char* what;
    unsigned dirty;
    unsigned lent;
    bool allCalm;
    bool clean;
    bool underBudget;
    std::uint32_t used;
    bool lowEdges;
    double scale;
    bool admitted;
    std::uint32_t usedAfter;
};

// An update needs every flag set, at least one dirty tile, no more lent tiles than dirty ones, a
// dirty count within 64 (128 with sharp edges) and room in a window of 48 lent tiles. From 46
// used, lending 2 lands on 48 and passes, while 3 is refused and leaves the count at 46. With 49
// already used even lending none is refused; an unsigned 48 - 49 would wrap to a huge remainder.
TEST(AdmitExactTileUpdate, Table) {
    const AdmitRow rows[] = {
        {"nothing dirty", 0, 0, true, true, true, 0, true, 1.0, false, 0},
        {"low edges within 64", 64, 10, true, true, true, 0, true, 1.0, true, 10},
        {"low edges above 64", 130, 10, true, true, true, 0, true, 1.0, false, 0},
        {"sharp edges within 128", 120, 10, true, true, true, 0, false, 1.0, true, 10},
        {"sharp edges above 128", 129, 10, true, true, true, 0, false, 1.0, false, 0},
        {"more lent than dirty", 5, 6, true, true, true, 0, true, 1.0, false, 0},
        {"over budget", 10, 1, true, true, false, 0, true, 1.0, false, 0},
        {"not clean", 10, 1, true, false, true, 0, true, 1.0, false, 0},
        {"not calm", 10, 1, false, true, true, 0, true, 1.0, false, 0},
        {"49 lent in one second", 60, 49, true, true, true, 0, true, 1.0, false, 0},
        {"48 lent in one second", 60, 48, true, true, true, 0, true, 1.0, true, 48},
        {"window nearly spent", 10, 3, true, true, true, 46, true, 1.0, false, 46},
        {"window exactly spent", 10, 2, true, true, true, 46, true, 1.0, true, 48},
        {"used beyond cap", 10, 0, true, true, true, 49, true, 1.0, false, 49},
        {"scale below one counts as one", 64, 48, true, true, true, 0, true, 0.5, true, 48},
        {"a 4K canvas scales both limits", 128, 96, true, true, true, 0, true, 2.0, true, 96},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The call updates its count in place, so each row works on a copy and the const table
        // stays intact.
        std::uint32_t used = row.used;
        EXPECT_EQ(vorlyn::AdmitExactTileUpdate(row.dirty, row.lent, row.allCalm, row.clean, row.underBudget, used,
                                               row.lowEdges, row.scale),
                  row.admitted);
        EXPECT_EQ(used, row.usedAfter);
    }
}

TEST(AdmitExactTileUpdate, WindowRefillsAfterOneSecond) {
    TileBudgetState state;
    const std::int64_t start = 5'000 * kMs;
    // The admission call takes no clock, so the window has to be refreshed with the current time
    // before each attempt.
    vorlyn::RefreshExactAdmitWindow(state, start);
    const double scale = vorlyn::ExactAdmitScale(kTiles1080p);
    EXPECT_EQ(scale, 1.0);
    EXPECT_TRUE(vorlyn::AdmitExactTileUpdate(40, 40, true, true, true, state.exactAdmitUsed, true, scale));
    vorlyn::RefreshExactAdmitWindow(state, start + 999 * kMs);
    // 40 of 48 are already used and the window is 1 ms short of a second, so another 40 would make
    // 80. At 1,000 ms the count starts from zero and the same request fits.
    EXPECT_FALSE(vorlyn::AdmitExactTileUpdate(40, 40, true, true, true, state.exactAdmitUsed, true, scale));
    vorlyn::RefreshExactAdmitWindow(state, start + 1'000 * kMs);
    EXPECT_TRUE(vorlyn::AdmitExactTileUpdate(40, 40, true, true, true, state.exactAdmitUsed, true, scale));
    // The scale is the tile count relative to 1920 x 1080: 8,160 / 2,040 = 4.
    EXPECT_DOUBLE_EQ(vorlyn::ExactAdmitScale(8'160), 4.0);
}

}  // namespace
