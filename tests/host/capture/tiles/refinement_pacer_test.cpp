/*
 * Checks how refinement traffic is paced: byte credit, a cap chosen from delay, a pressure level
 * from the measured byte rate, and the order in which tiles are visited. The tables for credit,
 * queue delay and pressure feed one object step after step, so an expected number can depend on
 * earlier rows and rows cannot be reordered alone. Times are passed in as arguments, so nothing
 * waits on a real clock.
 */
#include "host/capture/tiles/refinement_pacer.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorlyn::MacRefinementPacer;
using vorlyn::MotionRateControl;

TEST(RefinementAllowance, CreditFromTimeAndAcknowledgements) {
    struct Step {
        const char* what;
        std::uint64_t acked;
        std::int64_t nowMs;
        unsigned inFlight;
        unsigned bytesSoFar;
        unsigned cap;
        std::uint64_t allowance;
        std::uint64_t credit;
    };
    const Step steps[] = {
        {"first call has no credit yet", 5'000, 1'000, 0, 0, 262'144, 0, 0},
        {"10 ms later", 5'000, 1'010, 0, 0, 262'144, 400, 400},
        {"half of newly acknowledged bytes", 7'000, 1'010, 0, 0, 262'144, 1'400, 1'400},
        {"acknowledgements going backwards add nothing", 1'000, 1'020, 0, 0, 262'144, 1'800, 1'800},
        {"the frame's cap", 1'000, 1'020, 0, 1'000, 1'500, 500, 1'800},
        {"room left below 96 KiB in flight", 1'000, 1'020, 97'304, 200, 262'144, 800, 1'800},
        {"nothing in flight room", 1'000, 1'020, 200'000, 0, 262'144, 0, 1'800},
        {"a clock going back adds nothing", 1'000, 500, 0, 0, 262'144, 1'800, 1'800},
        {"at most one second of time credit", 1'000, 100'000, 0, 0, 262'144, 41'800, 41'800},
        {"credit tops out at 64 KiB", 1'000'000, 100'000, 0, 0, 262'144, 65'536, 65'536},
    };
    // Time earns 40 bytes per ms and new acknowledgements earn half their size: 10 ms gives 400,
    // then 7'000 - 5'000 = 2'000 more acknowledged bytes add 1'000, making 1'400. Bytes already in
    // the frame count against the in-flight room too: 98'304 - 97'304 - 200 = 800.
    MacRefinementPacer pacer;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Asking does not use up credit, so it stays at 1'800 while the allowance drops to 500 or
        // 0; Spend() does the deduction.
        EXPECT_EQ(pacer.Allowance(step.acked, step.nowMs, step.inFlight, step.bytesSoFar, step.cap), step.allowance);
        EXPECT_EQ(pacer.credit, step.credit);
    }
    pacer.Spend(65'000);
    EXPECT_EQ(pacer.credit, 536u);
    // Spending more than the 536 left stops at 0.
    pacer.Spend(1'000);
    EXPECT_EQ(pacer.credit, 0u);
}

TEST(RefinementAutoCap, SendTimeAndDelayPickTheCap) {
    struct Row {
        float sendUs;
        float rttMs;
        std::uint32_t cap;
    };
    // Baseline 40 ms from a first calm sample.
    const Row rows[] = {
        {0.0f, 40.0f, 65'536},
        {0.0f, 84.9f, 65'536},
        {0.0f, 85.0f, 24'576},
        {0.0f, 120.0f, 16'384},
        {11'999.0f, 40.0f, 65'536},
        {12'000.0f, 40.0f, 24'576},
        {25'000.0f, 40.0f, 16'384},
        {30'000.0f, 1.0f, 16'384},  // a slow send whatever the delay (a busy sample never lowers the baseline)
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sendUs << " us, " << row.rttMs << " ms");
        // A fresh pacer per row keeps the baseline at 40 ms: 85 ms is then 45 above it and lowers
        // the cap, while 84.9 does not.
        MacRefinementPacer pacer;
        pacer.AutoCap(0.0f, 0.0f, 0, 40.0f, 0);
        EXPECT_EQ(pacer.AutoCap(0.0f, row.sendUs, 0, row.rttMs, 0), row.cap);
        EXPECT_EQ(pacer.rttBaselineMs, 40.0f);
    }
}

TEST(RefinementAutoCap, BusyMomentsNeverSetTheBaseline) {
    MacRefinementPacer pacer;
    pacer.AutoCap(0.0f, 0.0f, 0, 80.0f, 0);
    pacer.AutoCap(0.0f, 0.0f, 0, 30.0f, 20'000);  // bytes in flight inflate nothing here but do not count as calm
    EXPECT_EQ(pacer.rttBaselineMs, 80.0f);
    // 16'384 bytes in flight still count as calm, so the 30 ms ignored above now lowers the
    // baseline.
    pacer.AutoCap(0.0f, 0.0f, 0, 30.0f, 16'384);
    EXPECT_EQ(pacer.rttBaselineMs, 30.0f);
}

TEST(RefinementAutoCap, WithoutRoundTripTheQueueDelayIsMeasuredAboveItsRecentFloor) {
    struct Step {
        float q;
        std::int64_t nowMs;
        std::uint32_t cap;
    };
    const Step steps[] = {
        {10.0f, 0, 65'536},       // floor 10
        {50.0f, 1'500, 65'536},   // 40 above the floor
        {70.0f, 2'000, 24'576},   // 60 above
        {60.0f, 4'000, 24'576},   // the 10 ms second is still among the last five
        {60.0f, 5'000, 65'536},   // now it has expired: floor 50, counted as 30
        {200.0f, 5'100, 16'384},  // 170 above the floor
        {0.0f, 20'000, 65'536},   // no sample: nothing above the floor
    };
    MacRefinementPacer pacer;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.q << " ms at " << step.nowMs);
        EXPECT_EQ(pacer.AutoCap(step.q, 0.0f, step.nowMs, 0.0f, 0), step.cap);
    }
}

TEST(QueueFloor, BucketsExpireAfterFiveSeconds) {
    MacRefinementPacer::QueueFloor floor;
    EXPECT_EQ(floor.FloorMs(), 0.0f);
    floor.Update(12.0f, 100);
    floor.Update(15.0f, 100);
    EXPECT_EQ(floor.FloorMs(), 12.0f);
    floor.Update(18.0f, 104);
    EXPECT_EQ(floor.FloorMs(), 12.0f);
    // The second argument is in whole seconds. At 104 the floor covers 100 to 104 and still sees
    // 12; at 105 it covers 101 to 105, which leaves 18.
    floor.Update(18.0f, 105);
    EXPECT_EQ(floor.FloorMs(), 18.0f);
    floor.Update(9.0f, 90);  // an earlier second lands in the current bucket
    EXPECT_EQ(floor.FloorMs(), 9.0f);
    // The older buckets have all expired, which leaves 50, but the floor is limited to 30.
    floor.Update(50.0f, 1'000);
    EXPECT_EQ(floor.FloorMs(), 30.0f);
}

TEST(MotionRateControl, PressureFollowsSecondLongWindows) {
    struct Window {
        std::uint64_t bytes;
        std::int32_t pressure;
    };
    // Each window: one frame of `bytes` then a frame a second later that closes it.
    const Window windows[] = {
        {1'200'000, 0},  // one window above 1.15 MB/s is not yet a trend
        {1'200'000, 1},
        {1'200'000, 2},
        {900'000, 2},    // inside the band: counters cleared
        {1'200'000, 2},
        {1'200'000, 3},
        {1'200'000, 4},
        {1'200'000, 5},
        {1'200'000, 5},  // at most 5
        {100'000, 5},
        {100'000, 5},
        {100'000, 4},    // three quiet windows lower by one
        {100'000, 4},
        {100'000, 4},
        {100'000, 3},
    };
    // The first rise takes two heavy windows in a row, then each further one adds a step up to 5.
    // The 900'000 window restarts that count, so the next 1'200'000 leaves pressure at 2 and the
    // one after gives 3.
    MotionRateControl control;
    std::int64_t nowMs = 50'000;
    // Opens the first window at a known time, so each later pair of frames falls into one window.
    control.Observe(0, nowMs, false);
    for (std::size_t i = 0; i < std::size(windows); ++i) {
        SCOPED_TRACE(i);
        control.Observe(windows[i].bytes, nowMs + 500, false);
        nowMs += 1'000;
        control.Observe(0, nowMs, false);
        EXPECT_EQ(control.pressure, windows[i].pressure);
    }
}

TEST(MotionRateControl, KeyframeBytesNeverCount) {
    MotionRateControl control;
    for (int second = 0; second <= 3; ++second) {
        // At 5'000'000 bytes a second these frames would raise the pressure if they counted;
        // overWindows at 0 shows that not even the count toward a rise has begun.
        control.Observe(5'000'000, second * 1'000, true);
    }
    EXPECT_EQ(control.pressure, 0);
    EXPECT_EQ(control.overWindows, 0);
    control.Reset();
    EXPECT_EQ(control.windowStartMs, -1);
}

TEST(VisitMacUiRefinement, OneRoundFromTheCursorOverDegradedUiTiles) {
    const std::vector<std::uint8_t> degraded = {1, 1, 0, 1, 1, 1};
    const std::vector<std::uint8_t> ui = {1, 0, 1, 1, 1, 1};
    std::uint64_t cursor = 4;
    std::vector<std::size_t> visited;
    // The round goes 4, 5, wraps to 0, skips 1 (not UI) and 2 (not degraded), and ends with 3. A
    // full round leaves the cursor where it began.
    vorlyn::VisitMacUiRefinement(degraded, ui, cursor, [&](std::size_t i) {
        visited.push_back(i);
        return true;
    });
    EXPECT_EQ(visited, (std::vector<std::size_t>{4, 5, 0, 3}));
    EXPECT_EQ(cursor, 4u);

    // Stopping leaves the cursor on the refused tile.
    visited.clear();
    vorlyn::VisitMacUiRefinement(degraded, ui, cursor, [&](std::size_t i) {
        visited.push_back(i);
        // The third call returns false on tile 0, so the next round would start with that tile
        // again.
        return visited.size() < 3;
    });
    EXPECT_EQ(visited, (std::vector<std::size_t>{4, 5, 0}));
    EXPECT_EQ(cursor, 0u);

    const std::vector<std::uint8_t> shorter = {1, 1};
    bool called = false;
    // Lists of different lengths, like empty ones, cause no visits.
    vorlyn::VisitMacUiRefinement(degraded, shorter, cursor, [&](std::size_t) { return called = true; });
    vorlyn::VisitMacUiRefinement({}, {}, cursor, [&](std::size_t) { return called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
