/*
 * Runs PlaneOwnership through the exchange between host and viewer, with a fake session around it.
 * Exact pixels and hand-offs are recorded per tile, a watermark keeps a snapshot of that state,
 * and a viewer's digest is compared with the snapshot its watermark names. Rows that disagree are
 * queued, and maintenance passes drain the queue: lent tiles are announced again, the others are
 * marked suspect through a hook. Further tests cover lending tiles with video damage, the paced
 * refresh sweep, the trace log and the state kept per viewer.
 */
#include "host/capture/tiles/frames_published.h"
#include "host/capture/tiles/plane_ownership.h"
#include "host/capture/tiles/sync_diagnostics_hook.h"
#include "tests/host/capture/tiles/record_stream_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vorlyn {
namespace {

using TileXY = std::pair<std::uint32_t, std::uint32_t>;
// Times in these tests are nanoseconds; this is one millisecond.
constexpr std::int64_t kMs = 1'000'000;

// A capture session's view of the ownership: the grid, the tile mutex and the session hooks, recorded.
struct Host {
    explicit Host(PlaneGeometry geometry) : grid(geometry) {
        ownership.Resize(grid.tilesX, grid.tilesY);
        // The hooks capture this, so a Host must stay at the address where it was built.
        hooks.setTileSuspect = [this](std::uint32_t tx, std::uint32_t ty) { suspects.emplace_back(tx, ty); };
        hooks.anyViewerReportsPlaneDigest = [this] { return digestsReported; };
        hooks.markTileDegraded = [this](std::size_t tile) { degraded.push_back(tile); };
        hooks.resolveVideoDamageThrough = [this](std::uint64_t serial, std::uint64_t frame) {
            resolved.emplace_back(serial, frame);
        };
    }

    std::size_t Index(std::uint32_t tx, std::uint32_t ty) const { return std::size_t{ty} * grid.tilesX + tx; }

    // A loan lives in two places: RecordHandoff updates the recorded ownership that snapshots and
    // digests use, and tileLoanGeneration is what maintenance reads to find lent tiles. Setting
    // only one would leave the two at odds.
    void Lend(std::uint32_t tx, std::uint32_t ty, std::uint64_t generation) {
        ownership.RecordHandoff(grid, tx, tx, ty, ty, generation);
        ownership.tileLoanGeneration[Index(tx, ty)] = generation;
    }

    // Stamps a watermark as a tile frame would and returns it.
    std::uint64_t Stamp() {
        // Emptied before and after, so a test that reads the stream later sees only what it
        // appended itself. The append succeeds only if ownership changed since the last watermark,
        // so a test must record something between two stamps.
        ownership.recordStream.clear();
        EXPECT_TRUE(ownership.AppendOwnershipWatermark());
        ownership.recordStream.clear();
        return ownership.lastWatermarkSeq;
    }

    void SendDigest(const PlaneDigestWatermarkedHeader& header, const std::vector<std::uint8_t>& rows,
                    bool traceGranted = false) {
        // The handler gets the tile mutex rather than a held lock, and the grid as a callback. 42
        // is the source number that the trace lines show.
        OnViewerPlaneDigest(
            ownership, tileMutex, [this] { return grid; }, 42, header, rows.empty() ? nullptr : rows.data(),
            traceGranted, now);
    }

    // Copies the queue under its own mutex, which is separate from the tile mutex.
    std::vector<std::uint16_t> Pending() {
        const std::lock_guard lock(ownership.repairRowsMutex);
        return ownership.pendingRepairRows;
    }

    PlaneMaintenanceInputs Inputs() const {
        PlaneMaintenanceInputs inputs;
        inputs.geometry = grid;
        inputs.planeOk = true;
        inputs.nowNs = now;
        inputs.initialized = true;
        inputs.captureSerial = 33;
        return inputs;
    }

    PlaneGeometry grid;
    PlaneOwnership ownership;
    std::mutex tileMutex;
    PlaneSessionHooks hooks;
    // Makes the refresh sweep use its long period when true.
    bool digestsReported = false;
    std::vector<TileXY> suspects;
    std::vector<std::size_t> degraded;
    // Capture serial and frame number of each call; the frame is 0 when damage was resolved
    // without sending a frame.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resolved;
    // Tests move this clock by hand. It starts at 100 s, so times set a few seconds back stay
    // above zero.
    std::int64_t now = 100'000 * kMs;
    std::uint64_t tileFrameNumber = 70;
};

// Per-row counts and hash of a viewer mask, as a viewer reports them.
struct ViewerDigest {
    PlaneDigestWatermarkedHeader header;
    std::vector<std::uint8_t> rows;
};

// Sums a row-major mask into one count per row: index 6 on a grid 4 wide adds to row 1. An empty
// mask gives a count of 0 for each row.
ViewerDigest Digest(const PlaneGeometry& grid, std::uint64_t watermark, std::uint64_t presented,
                    const std::vector<std::uint8_t>& mask) {
    ViewerDigest digest;
    digest.rows.assign(grid.tilesY, 0);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        digest.rows[i / grid.tilesX] += mask[i];
    }
    digest.header = {.cols = static_cast<std::uint16_t>(grid.tilesX),
                     .rows = static_cast<std::uint16_t>(grid.tilesY),
                     .presentedGeneration = presented,
                     .digestHash = PlaneMaskHash(mask),
                     .watermark = watermark,
                     .rowCount = static_cast<std::uint16_t>(digest.rows.size())};
    return digest;
}

// 4 x 3 tiles on 128 x 80 (the last row 16 pixels high). Every tile holds exact pixels of generation 5; tiles
// (1,1), (2,1) and (0,2) are lent to video at generation 9, which the viewer has presented.
constexpr PlaneGeometry kGrid{4, 3, 128, 80};
// The zeros at indexes 5, 6 and 8 are the lent tiles (1,1), (2,1) and (0,2).
const std::vector<std::uint8_t> kTruth = {1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1};

// On the heap because a Host holds a mutex and hooks that point back at it, so it cannot be moved.
// The four records take sequences 1 to 4, in this order.
std::unique_ptr<Host> LentHost() {
    auto host = std::make_unique<Host>(kGrid);
    host->ownership.RecordExact(kGrid, 0, 3, 0, 2, 5);
    host->Lend(1, 1, 9);
    host->Lend(2, 1, 9);
    host->Lend(0, 2, 9);
    return host;
}

struct ViolationRecord {
    int calls = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint32_t tile = 0;
};
// The hook is a plain function without captures, so its results go here; the test resets them for
// each case.
ViolationRecord g_violations;

void RecordViolation(syncdiag::Violation violation, syncdiag::Stage stage, syncdiag::Plane plane,
                     std::uint64_t first, std::uint64_t second, std::uint32_t tile, std::uint16_t, std::uint16_t) {
    EXPECT_EQ(violation, syncdiag::Violation::VIEWER_HOST_STATE_MISMATCH);
    EXPECT_EQ(stage, syncdiag::Stage::ARBITRATE);
    EXPECT_EQ(plane, syncdiag::Plane::COMPOSITOR);
    g_violations = {g_violations.calls + 1, first, second, tile};
}

struct RepairCase {
    const char* name;
    std::vector<std::uint8_t> viewerMask;
    std::vector<std::uint16_t> repairRows;
    std::vector<Rec> frameHandoffs;  // the maintenance frame's records before its watermark
    std::vector<TileXY> suspects;    // tiles the tile plane must re-send
};

// Each case sends one digest and then encodes one maintenance frame. In row 1 the viewer counts 4
// exact tiles where the host expects 2, so the two lent tiles are handed off again and tiles 0 and
// 3 become suspect. In the last case row 1 still counts 2, only the hash differs, and so all three
// rows are repaired.
TEST(PlaneOwnershipTest, DisagreeingRowsAreRepairedByTheMaintenanceFrame) {
    const RepairCase cases[] = {
        {"viewer agrees", kTruth, {}, {}, {}},
        {"row 1 shows lent tiles exact",
         {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
         {1},
         {Handoff({32, 32, 32, 32}, 9), Handoff({64, 32, 32, 32}, 9)},
         {{0, 1}, {3, 1}}},
        {"rows 0 and 2 disagree",
         {0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1},
         {0, 2},
         {Handoff({0, 64, 32, 16}, 9)},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 2}, {2, 2}, {3, 2}}},
        {"right counts on the wrong tiles",
         {1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1},
         {0, 1, 2},
         {Handoff({32, 32, 32, 32}, 9), Handoff({64, 32, 32, 32}, 9), Handoff({0, 64, 32, 16}, 9)},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
    };
    syncdiag::SetViolationHook(&RecordViolation);
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_violations = {};
        test::LogCapture log;
        auto host = LentHost();
        const std::uint64_t watermark = host->Stamp();
        const ViewerDigest digest = Digest(kGrid, watermark, 9, c.viewerMask);

        host->SendDigest(digest.header, digest.rows);
        EXPECT_EQ(host->Pending(), c.repairRows);
        EXPECT_EQ(host->ownership.digestsCompared, 1u);
        const bool mismatch = !c.repairRows.empty();
        EXPECT_EQ(host->ownership.digestMismatches, mismatch ? 1u : 0u);
        EXPECT_EQ(g_violations.calls, mismatch ? 1 : 0);
        if (mismatch) {
            EXPECT_EQ(g_violations.first, c.repairRows.size());
            EXPECT_EQ(g_violations.second, 9u);
            EXPECT_EQ(g_violations.tile, syncdiag::kNoTile);
            EXPECT_TRUE(log.Contains("HostCaptureSession: PLANE DIVERGENCE -- viewer mask is incompatible with the "
                                     "watermarked ownership (presentedGen=9, watermark=" +
                                     std::to_string(watermark)));
        }

        // Hold the refresh sweep so the frame carries the repairs alone.
        host->now += 200 * kMs;
        host->ownership.lastRefreshAt = host->now - kMs;
        FrameHeader header;
        std::vector<std::uint8_t> payload;
        const bool produced = host->ownership.EncodePlaneMaintenanceFrame(header, payload, false, host->Inputs(),
                                                                          host->tileFrameNumber, host->hooks);
        EXPECT_EQ(host->suspects, c.suspects);
        EXPECT_TRUE(host->Pending().empty());
        // Without a frame there is no header or payload to compare, so a wrong answer must end the
        // test here.
        ASSERT_EQ(produced, !c.frameHandoffs.empty());
        if (!produced) {
            continue;
        }
        std::vector<Rec> expected = c.frameHandoffs;
        expected.push_back(Watermark(host->ownership.ownershipRecordSeq));
        EXPECT_EQ(Records(payload), expected);
        // Each repeated hand-off takes a sequence of its own: with two of them the watermark rises
        // from 4 to 6.
        EXPECT_EQ(host->ownership.ownershipRecordSeq, watermark + c.frameHandoffs.size());
        EXPECT_EQ(header.tileCount, expected.size());
        EXPECT_EQ(header.rawSize, payload.size());
        // Equal to the raw size, as the records travel uncompressed.
        EXPECT_EQ(header.compressedSize, payload.size());
        EXPECT_EQ(header.frameNumber, 71u);
        EXPECT_EQ(host->tileFrameNumber, 71u);
        EXPECT_EQ(header.width, 128u);
        EXPECT_EQ(header.height, 80u);
        EXPECT_EQ(header.pictureGeneration, 33u);
        EXPECT_EQ(header.engine, 1);
        EXPECT_EQ(header.version, 600);
    }
    // The hook is shared by the whole process, and later tests cause mismatches that
    // RecordViolation must not check.
    syncdiag::SetViolationHook(nullptr);
}

// Ownership moves on while a digest is on its way, so each digest must be judged by the state its
// watermark names, not by the latest one.
TEST(PlaneOwnershipTest, ComparesWithTheSnapshotOfTheViewersWatermark) {
    auto host = LentHost();
    const std::uint64_t older = host->Stamp();
    host->Lend(3, 0, 11);
    host->Stamp();

    // The old truth matches the old watermark but not the current ownership.
    const ViewerDigest atOlder = Digest(kGrid, older, 9, kTruth);
    host->SendDigest(atOlder.header, atOlder.rows);
    EXPECT_EQ(host->ownership.digestsCompared, 1u);
    EXPECT_EQ(host->ownership.digestMismatches, 0u);

    const ViewerDigest atCurrent = Digest(kGrid, host->ownership.ownershipRecordSeq, 9, kTruth);
    // The newer snapshot lends tile (3,0), which this mask still shows as exact, so row 0
    // disagrees.
    host->SendDigest(atCurrent.header, atCurrent.rows);
    EXPECT_EQ(host->ownership.digestMismatches, 1u);
    EXPECT_EQ(host->Pending(), (std::vector<std::uint16_t>{0}));
}

// A digest for another grid is turned away before it counts as received. The other two are
// received and then dropped under a counter of their own. Watermark 1 is unknown because LentHost
// makes four records before the first stamp, which is therefore 4.
TEST(PlaneOwnershipTest, DigestsThatCannotBeComparedAreCountedAndDropped) {
    struct Case {
        const char* name;
        std::uint64_t watermark;  // 0 = none; 1 = unknown
        std::uint16_t cols;
        bool busy;
        std::uint64_t PlaneOwnership::*counter;  // null: not even received
        const char* log;
    };
    const Case cases[] = {
        {"no watermark", 0, 4, false, &PlaneOwnership::digestsWithoutWatermark, ""},
        {"watermark no longer kept", 1, 4, false, &PlaneOwnership::digestsExpired,
         "HostCaptureSession: plane digest watermark 1 is outside retained history (current="},
        {"grid of another size", 0, 5, false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto host = LentHost();
        host->Stamp();
        ViewerDigest digest = Digest(kGrid, c.watermark, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        digest.header.cols = c.cols;
        host->SendDigest(digest.header, digest.rows);
        EXPECT_EQ(host->ownership.digestsReceived, c.counter ? 1u : 0u);
        if (c.counter) {
            EXPECT_EQ(host->ownership.*c.counter, 1u);
        }
        EXPECT_EQ(host->ownership.digestsCompared, 0u);
        EXPECT_TRUE(host->Pending().empty());
        EXPECT_TRUE(log.Contains(c.log));
    }
}

// A digest that finds the tile mutex taken is given up at once and counts as busy, not as
// received.
TEST(PlaneOwnershipTest, BusyTileMutexDropsTheDigestWithoutWaiting) {
    auto host = LentHost();
    const std::uint64_t watermark = host->Stamp();
    const ViewerDigest digest = Digest(kGrid, watermark, 9, {});
    const std::lock_guard busy(host->tileMutex);
    host->SendDigest(digest.header, digest.rows);
    EXPECT_EQ(host->ownership.digestsBusy.load(), 1u);
    EXPECT_EQ(host->ownership.digestsReceived, 0u);
}

// 130 stamps push out the first two, so index 1 has expired, index 2 is the oldest one kept and
// index 129 the newest. The generation rises in each round because a stamp needs a change of
// ownership.
TEST(PlaneOwnershipTest, HistoryKeepsTheLast128Watermarks) {
    Host host(kGrid);
    std::vector<std::uint64_t> watermarks;
    for (int i = 0; i < 130; ++i) {
        host.ownership.RecordExact(kGrid, 0, 3, 0, 2, 5 + i);
        watermarks.push_back(host.Stamp());
    }
    EXPECT_EQ(host.ownership.ownershipHistory.size(), kMaxOwnershipHistory);
    const std::vector<std::uint8_t> allExact(12, 1);
    for (const auto& [index, expired] : {std::pair{1, true}, {2, false}, {129, false}}) {
        const ViewerDigest digest = Digest(kGrid, watermarks[index], 0, allExact);
        const std::uint64_t before = host.ownership.digestsExpired;
        host.SendDigest(digest.header, digest.rows);
        EXPECT_EQ(host.ownership.digestsExpired - before, expired ? 1u : 0u) << index;
    }
    EXPECT_EQ(host.ownership.digestsCompared, 2u);
    EXPECT_EQ(host.ownership.digestMismatches, 0u);
}

TEST(PlaneOwnershipTest, WatermarkIsStampedOnlyWhenOwnershipChanged) {
    Host host(kGrid);
    EXPECT_FALSE(host.ownership.AppendOwnershipWatermark());  // nothing recorded yet
    host.ownership.RecordExact(kGrid, 0, 0, 0, 0, 3);
    EXPECT_TRUE(host.ownership.AppendOwnershipWatermark());
    EXPECT_FALSE(host.ownership.AppendOwnershipWatermark());
    EXPECT_EQ(Records(host.ownership.recordStream), (std::vector<Rec>{Watermark(1)}));

    // A new grid forgets the history but the sequence keeps counting, so watermarks never repeat.
    host.ownership.Resize(2, 2);
    EXPECT_TRUE(host.ownership.ownershipHistory.empty());
    // A resize alone makes a watermark due, and its snapshot has the 4 tiles of the new grid.
    EXPECT_TRUE(host.ownership.AppendOwnershipWatermark());
    EXPECT_EQ(host.ownership.lastWatermarkSeq, 1u);
    EXPECT_EQ(host.ownership.ownershipHistory.back().tileExactGeneration.size(), 4u);
}

// All 40 rows are selected because only the hash is wrong. Rows 0 to 31 fill the queue and the
// last eight are left out until a later digest selects them again.
TEST(PlaneOwnershipTest, RepairQueueHoldsThirtyTwoRowsAndReleasesFourPerPass) {
    const PlaneGeometry tall{1, 40, 32, 1280};
    Host host(tall);
    host.ownership.RecordExact(tall, 0, 0, 0, 39, 5);
    const std::uint64_t watermark = host.Stamp();
    ViewerDigest digest = Digest(tall, watermark, 0, std::vector<std::uint8_t>(40, 1));
    digest.header.digestHash ^= 1;  // counts agree, hash does not: every row selected
    test::LogCapture log;
    host.SendDigest(digest.header, digest.rows);

    std::vector<std::uint16_t> expected(32);
    for (std::uint16_t r = 0; r < 32; ++r) {
        expected[r] = r;
    }
    EXPECT_EQ(host.Pending(), expected);
    EXPECT_TRUE(log.Contains("40 row(s) selected, 32 queued for repair; 1 mismatches of 1 digests, 0 indeterminate"));
    EXPECT_TRUE(log.Contains("HostCaptureSession: first repair row=0 expectedExact=1..1 viewerExact=1 presentedGen=0"));

    host.ownership.lastRefreshAt = host.now;
    // No tile is lent, so the pass appends no records; the four released rows reach the tile plane
    // as suspect tiles instead.
    EXPECT_EQ(host.ownership.AppendPlaneMaintenanceTiles(true, false, tall, host.now, 0, host.hooks), 0u);
    EXPECT_EQ(host.suspects, (std::vector<TileXY>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    expected.erase(expected.begin(), expected.begin() + 4);
    EXPECT_EQ(host.Pending(), expected);

    // Re-queues the released rows without duplicating the waiting ones.
    host.SendDigest(digest.header, digest.rows);
    // Rows 4 to 31 still take 28 places. Rows 0 to 3 go in behind them, and rows 32 to 39 find the
    // queue full again.
    const auto pending = host.Pending();
    EXPECT_EQ(pending.size(), 32u);
    EXPECT_EQ(std::vector<std::uint16_t>(pending.end() - 4, pending.end()), (std::vector<std::uint16_t>{0, 1, 2, 3}));
}

// The sweep announces one lent tile per record and moves its cursor along by the same number. What
// a pass may send follows the time since the last sweep: 1200 x 110 / 1000 = 132, capped at 256.
// With the 30 s period 1200 x 100 / 30000 gives 4, while 20 ms gives 0.8 and is raised to 2.
TEST(PlaneOwnershipTest, SweepSpreadsReannouncementsOverItsPeriod) {
    const PlaneGeometry grid{40, 30, 1280, 960};
    Host host(grid);
    std::fill(host.ownership.tileLoanGeneration.begin(), host.ownership.tileLoanGeneration.end(), 7);
    struct Step {
        std::int64_t advanceMs;
        bool digests;
        std::uint32_t records;
        std::uint64_t cursor;
    };
    const Step steps[] = {
        {0, false, 256, 256},     // first pass: a whole period's worth, capped
        {10, false, 0, 256},      // too soon after the last pass
        {100, false, 132, 388},   // 1200 tiles x 110 ms since the last sweep / 1 s
        {1000, false, 256, 644},  // capped again
        {100, true, 4, 648},      // viewers report digests: 30 s period
        {20, true, 2, 650},       // floor
    };
    for (const Step& step : steps) {
        host.now += step.advanceMs * kMs;
        host.digestsReported = step.digests;
        host.ownership.recordStream.clear();
        EXPECT_EQ(host.ownership.AppendPlaneMaintenanceTiles(true, false, grid, host.now, 0, host.hooks), step.records);
        EXPECT_EQ(host.ownership.refreshCursor, step.cursor);
        EXPECT_EQ(Records(host.ownership.recordStream).size(), step.records);
    }
    // A hand-offs-only pass skips the sweep, however long ago the last one was.
    EXPECT_EQ(host.ownership.AppendPlaneMaintenanceTiles(true, true, grid, host.now + 1000 * kMs, 0,
                                                         host.hooks),
              0u);
}

// A tile is lent when its damage is newer than its exact pixels and it is not lent yet. Neighbours
// in a row with the same generation share one record: 7 7 becomes a hand-off 64 wide, and the 8
// beside them gets its own.
TEST(PlaneMaintenanceFrameTest, LendsRunsOfTilesWithNewerVideoDamage) {
    Host host(kGrid);
    host.ownership.RecordExact(kGrid, 0, 3, 0, 2, 5);
    host.ownership.RecordExact(kGrid, 3, 3, 1, 1, 9);
    // Row 0: 7 7 8 3 (the last is older than its pixels); row 1: 7 7 0 7 (tile 3 holds newer pixels);
    // row 2: tile 0 already lent.
    host.ownership.tileLoanGeneration[host.Index(0, 2)] = 6;
    const std::vector<std::uint64_t> damage = {7, 7, 8, 3, 7, 7, 0, 7, 8, 0, 0, 0};
    PlaneMaintenanceInputs inputs = host.Inputs();
    inputs.newestCapturedSerial = 8;
    inputs.tileVideoDamage = damage;
    const std::uint64_t publishedBefore = g_framesPublished.load();

    FrameHeader header;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(host.ownership.EncodePlaneMaintenanceFrame(header, payload, true, inputs, host.tileFrameNumber,
                                                           host.hooks));
    const std::vector<Rec> expected = {Handoff({0, 0, 64, 32}, 7), Handoff({64, 0, 32, 32}, 8),
                                       Handoff({0, 32, 64, 32}, 7),
                                       Watermark(host.ownership.ownershipRecordSeq)};
    EXPECT_EQ(Records(payload), expected);
    EXPECT_EQ(header.tileCount, 4u);
    EXPECT_EQ(host.degraded, (std::vector<std::size_t>{0, 1, 2, 4, 5}));
    EXPECT_EQ(host.suspects, (std::vector<TileXY>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}));
    // Index 8 keeps its older loan 6 although its damage is 8, and indexes 3 and 7 stay unlent
    // because their pixels are newer than the damage.
    EXPECT_EQ(host.ownership.tileLoanGeneration,
              (std::vector<std::uint64_t>{7, 7, 8, 0, 7, 7, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(host.ownership.tileToldExact[2], 0);
    EXPECT_EQ(host.ownership.tileVideoGeneration[2], 8u);
    EXPECT_EQ(host.ownership.highestLoanedGeneration.load(), 8u);
    EXPECT_EQ(host.ownership.highestDamageHandled, 8u);
    EXPECT_EQ(host.ownership.tileVideoDamageAt[0], static_cast<std::uint64_t>(host.now / kMs));
    // Damage is settled through the newest captured serial, 8, and tied to the frame that carries
    // the hand-offs.
    EXPECT_EQ(host.resolved, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{8, header.frameNumber}}));
    EXPECT_EQ(g_framesPublished.load(), publishedBefore + 1);

    // The same damage again: everything is lent already, so a hand-offs-only pass has nothing to send.
    host.resolved.clear();
    EXPECT_FALSE(host.ownership.EncodePlaneMaintenanceFrame(header, payload, true, inputs, host.tileFrameNumber,
                                                            host.hooks));
    EXPECT_EQ(host.resolved, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{8, 0}}));
}

TEST(PlaneMaintenanceFrameTest, ProducesNothingWithoutVideoPlaneOrWithoutRecords) {
    auto host = LentHost();
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    PlaneMaintenanceInputs inputs = host->Inputs();
    inputs.newestCapturedSerial = 12;

    inputs.planeOk = false;
    EXPECT_FALSE(host->ownership.EncodePlaneMaintenanceFrame(header, payload, false, inputs, host->tileFrameNumber,
                                                             host->hooks));
    // Damage is resolved even when there is no video plane, with frame 0 as no frame carries it.
    EXPECT_EQ(host->resolved, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{12, 0}}));

    // Ownership changed (a watermark is due) but there are no loans, repairs or refreshes: no frame.
    Host idle(kGrid);
    idle.ownership.RecordExact(kGrid, 0, 3, 0, 2, 5);
    EXPECT_FALSE(idle.ownership.EncodePlaneMaintenanceFrame(header, payload, false, idle.Inputs(),
                                                            idle.tileFrameNumber, idle.hooks));
    // The due watermark was not stamped and no frame number was used up, so both are left for the
    // next real frame.
    EXPECT_EQ(idle.ownership.lastWatermarkSeq, 0u);
    EXPECT_EQ(idle.tileFrameNumber, 70u);
}

// A refused attempt does not restart the wait: 50 ms is too soon, but 50 + 60 = 110 ms after the
// last frame is enough. Likewise 400 ms fails with long-retained video and 400 + 100 = 500 ms
// passes.
TEST(PlaneMaintenanceFrameTest, RefreshFramesArePaced) {
    auto host = LentHost();
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    const auto encode = [&](std::int64_t advanceMs, std::int64_t retainedVideoAt) {
        host->now += advanceMs * kMs;
        // Built after the clock has moved, because Inputs copies the current time.
        PlaneMaintenanceInputs inputs = host->Inputs();
        inputs.retainedVideoAt = retainedVideoAt;
        return host->ownership.EncodePlaneMaintenanceFrame(header, payload, false, inputs, host->tileFrameNumber,
                                                           host->hooks);
    };
    EXPECT_TRUE(encode(0, 0));
    EXPECT_EQ(Records(payload).size(), 4u);  // three lent tiles and the watermark
    EXPECT_FALSE(encode(50, 0));
    EXPECT_TRUE(encode(60, 0));
    // Video retained for over 4 s slows maintenance to every 500 ms.
    const std::int64_t retainedAt = host->now - 5000 * kMs;
    EXPECT_FALSE(encode(400, retainedAt));
    EXPECT_TRUE(encode(100, retainedAt));
}

TEST(PlaneMaintenanceFrameTest, StaleHandoffFilterLogsSuppressedCellsAtMostOncePerSecond) {
    Host host(kGrid);
    host.ownership.RecordExact(kGrid, 0, 3, 0, 2, 5);
    test::LogCapture log;
    std::uint32_t count = 0;
    AppendVideoHandoffRecord(host.ownership.recordStream, {0, 0, 64, 32}, 3);
    ASSERT_TRUE(host.ownership.FilterMacHandoffPayload(0, count, kGrid, host.now));
    // The filter sets the count to the records it kept; the only hand-off was stale on both of its
    // tiles.
    EXPECT_EQ(count, 0u);
    AppendVideoHandoffRecord(host.ownership.recordStream, {0, 0, 32, 32}, 3);
    ASSERT_TRUE(host.ownership.FilterMacHandoffPayload(0, count, kGrid, host.now + 500 * kMs));
    // Holds only the cell dropped since the last log line: the two cells already logged are no
    // longer in it, and this one waits for the next line.
    EXPECT_EQ(host.ownership.suppressedStaleCells, 1u);
    EXPECT_TRUE(log.Contains("[MAC-HANDOFF-FILTER] suppressed 2 stale ownership cells; retained actual pixel "
                             "generations."));

    // Five bytes are less than a record header, so the filter refuses the stream and leaves the
    // count alone.
    host.ownership.recordStream.assign(5, 0);
    count = 9;
    EXPECT_FALSE(host.ownership.FilterMacHandoffPayload(0, count, kGrid, host.now));
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(log.Contains("[MAC-HANDOFF-FILTER] Invalid payload or ownership geometry; refusing publication."));
}

TEST(PlaneDigestTraceTest, GrantedTraceLogsOneLinePerRowWithRuns) {
    auto host = LentHost();
    const std::uint64_t watermark = host->Stamp();
    const ViewerDigest digest = Digest(kGrid, watermark, 9, kTruth);
    test::LogCapture log;
    host->SendDigest(digest.header, digest.rows, true);
    EXPECT_TRUE(log.Contains("[PLANE-DIGEST-TRACE] uncertainTiles=0 verdict=0 (mask trace uses the video-visible "
                             "bound)"));
    // Row 1: exact tile (seq 1), two tiles lent at 9 (seq 2 and 3), exact tile.
    EXPECT_TRUE(log.Contains("[PLANE-DIGEST-TRACE] side=host source=42 cols=4 rows=3 hash=" +
                             std::to_string(digest.header.digestHash) +
                             " digestGen=9 arbGen=9 snapshot=0 row=1 runs=0:1:5:0:1:0:1:1:5:5:0,1:1:5:9:1:2:0:0:9:5:0,"
                             "2:1:5:9:1:3:0:0:9:5:0,3:1:5:0:1:0:1:1:5:5:0 watermark=" +
                             std::to_string(watermark) + " version=2"));
    // The four tiles of row 0 are alike and form one run, starting at 0 with length 4. The lent
    // tiles in row 1 differ in their sequence, 2 and 3, so they cannot share a run.
    EXPECT_TRUE(log.Contains("row=0 runs=0:4:5:0:1:0:1:1:5:5:0 watermark="));
    EXPECT_TRUE(log.Contains("row=2 runs="));

    test::LogCapture quiet;
    host->SendDigest(digest.header, digest.rows, false);
    EXPECT_FALSE(quiet.Contains("[PLANE-DIGEST-TRACE]"));
}

// The digest functions are templates over the viewer type, so this struct only needs fields with
// the names they use.
struct FakeViewerVideo {
    std::uint64_t digestSerial = 0;
    std::int64_t digestAdvancedAt = 0;
    std::uint32_t digestIntervalMs = 0;
    std::int64_t lastDigestAt = 0;
    std::int64_t lastDigestTraceAt = 0;
    std::uint32_t decodedHigh = 0;
    std::uint32_t sentHigh = 0;
    std::uint32_t firstSent = 0;
    std::int64_t lastFeedbackAt = 0;
    std::int64_t progressAt = 0;
};

// The interval changes only when the presented generation rises, and a new gap counts for a
// quarter: (3 x 200 + 400) / 4 = 250, then (3 x 250 + 3400) / 4 = 1037, rounded down. The 3400 ms
// run from 1600, as the digests at 1700 brought nothing newer. A trace is granted again exactly
// 4000 ms after the last grant.
TEST(ViewerPlaneDigestTest, TracksDigestPaceAndGrantsTracesEvery4Seconds) {
    struct Step {
        std::int64_t atMs;
        std::uint64_t presented;
        bool traceRequested;
        std::uint32_t intervalMs;
        bool traceGranted;
    };
    const Step steps[] = {
        {1000, 5, true, 0, true},     {1200, 6, true, 200, false}, {1600, 7, false, 250, false},
        {1700, 7, false, 250, false}, {1700, 3, false, 250, false}, {5000, 8, true, 1037, true},
    };
    FakeViewerVideo viewer;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMs);
        PlaneDigestWatermarkedHeader header{.presentedGeneration = step.presented};
        header.traceMarker = step.traceRequested ? kPlaneDigestTraceMarker : 0;
        EXPECT_EQ(NoteViewerPlaneDigest(viewer, header, step.atMs * kMs), step.traceGranted);
        EXPECT_EQ(viewer.digestIntervalMs, step.intervalMs);
        EXPECT_EQ(viewer.lastDigestAt, step.atMs * kMs);
    }
    EXPECT_EQ(viewer.digestSerial, 8u);
    EXPECT_EQ(viewer.digestAdvancedAt, 5000 * kMs);
}

// With no viewers the answer is no. Exactly 5000 ms still counts as recent and 5001 does not, and
// one silent viewer is enough to fail the check.
TEST(ViewerPlaneDigestTest, EveryViewerMustHaveReportedWithinFiveSeconds) {
    const std::int64_t now = 20'000 * kMs;
    std::map<std::uint64_t, FakeViewerVideo> viewers;
    EXPECT_FALSE(EveryViewerReportsPlaneDigest(viewers, now));
    viewers[1].lastDigestAt = now - 5000 * kMs;
    EXPECT_TRUE(EveryViewerReportsPlaneDigest(viewers, now));
    viewers[2].lastDigestAt = 0;
    EXPECT_FALSE(EveryViewerReportsPlaneDigest(viewers, now));
    viewers[2].lastDigestAt = now - 5001 * kMs;
    EXPECT_FALSE(EveryViewerReportsPlaneDigest(viewers, now));
}

// Viewer 1 has decoded video, so its confirmation is dropped and firstSent moves to 44 + 1 = 45:
// nothing sent before can confirm the new base. Viewer 2 has decoded nothing, so there is nothing
// to drop and its firstSent stays at 3.
TEST(ViewerPlaneDigestTest, NewVideoBaseDropsOnlyConfirmedViewers) {
    std::map<std::uint64_t, FakeViewerVideo> viewers;
    viewers[1] = {.decodedHigh = 40, .sentHigh = 44, .firstSent = 1, .lastFeedbackAt = 7, .progressAt = 7};
    viewers[2] = {.decodedHigh = 0, .sentHigh = 9, .firstSent = 3, .lastFeedbackAt = 7, .progressAt = 7};
    test::LogCapture log;
    const std::size_t dropped = DropViewerVideoConfirmations(viewers, 99);
    LogDroppedVideoConfirmations(dropped, "negotiated codec changed");
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(viewers[1].decodedHigh, 0u);
    EXPECT_EQ(viewers[1].firstSent, 45u);
    EXPECT_EQ(viewers[1].lastFeedbackAt, 0);
    EXPECT_EQ(viewers[1].progressAt, 99);
    EXPECT_EQ(viewers[2].firstSent, 3u);
    EXPECT_TRUE(log.Contains("HostCaptureSession: dropped 1 viewer video confirmation(s) (negotiated codec changed) - "
                             "complete pixels resume until each viewer confirms the new video base."));
}

}  // namespace
}  // namespace vorlyn
