/*
 * Tests the pass that brings degraded screen tiles back to exact pixels, following one frame's
 * decisions in order. A gate says whether refinement may run, a plan turns elapsed time,
 * acknowledged bytes and bytes in flight into limits, and an ordering step picks tiles until a
 * limit is reached. TileBudgetState carries the clock, credit and resume positions from one call
 * to the next, so tests that call twice depend on what the first call left. The later tests check
 * single tiles: whether video damage holds one back, whether it is flat, and which record its
 * pixels become.
 */
#include "host/capture/tiles/refinement_pass.h"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/codec/dpcm_codec.h"
#include "tests/support/log_capture.h"

namespace {

using vorlyn::PlaneRouting;
using vorlyn::RefinementGateInput;
using vorlyn::RefinementLimits;
using vorlyn::RefinementOrderInput;
using vorlyn::TileBudgetState;

// The gate, the tile check and the end of a pass take nanoseconds, while PlanRefinement takes its
// time in milliseconds. Mixing them up would shift a threshold by a factor of a million.
constexpr std::int64_t kMsInNs = 1'000'000;

// One gate decision. The times are ages in milliseconds, which the test turns into timestamps by
// subtracting them from now. Most rows change one value of the calm row, so a wrong result points
// at a single condition.
struct GateRow {
    const char* what;
    std::size_t degraded;
    std::size_t dirtyNotLent;
    bool hybrid;
    std::int64_t sinceBigDamageMs;
    std::int64_t sinceDegradeMs;
    std::int32_t denseStreak;
    std::int32_t motionStreak;
    std::uint32_t inFlight;
    bool open;
};

TEST(RefinementGate, OpensOnlyOnceTheScreenIsCalm) {
    const GateRow rows[] = {
        {"calm", 10, 0, false, 1'000, 1'000, 0, 0, 0, true},
        {"a few dirty tiles", 10, 8, false, 1'000, 1'000, 0, 0, 0, true},
        {"too many dirty tiles", 10, 9, false, 1'000, 1'000, 0, 0, 0, false},
        {"many degraded tiles allow more", 64, 256, false, 1'000, 1'000, 0, 0, 0, true},
        {"recent big damage", 10, 0, false, 249, 1'000, 0, 0, 0, false},
        {"recent degrade", 10, 0, false, 1'000, 199, 0, 0, 0, false},
        {"dense streak", 10, 0, false, 1'000, 1'000, 3, 0, 0, false},
        {"sustained motion", 10, 0, false, 1'000, 1'000, 0, 30, 0, false},
        {"hybrid ignores motion and degrade times", 10, 0, true, 0, 0, 5, 40, 0, true},
        {"96 KiB in flight", 10, 0, false, 1'000, 1'000, 0, 0, 98'304, false},
        {"just below 96 KiB", 10, 0, false, 1'000, 1'000, 0, 0, 98'303, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Far larger than the ages in the table, so the timestamps derived from it stay positive.
        const std::int64_t now = 100'000 * kMsInNs;
        TileBudgetState state;
        state.lastBigDamageAt = now - row.sinceBigDamageMs * kMsInNs;
        state.lastDegradeAt = now - row.sinceDegradeMs * kMsInNs;
        state.denseStreak = row.denseStreak;
        state.motionStreak = row.motionStreak;
        RefinementGateInput input{.now = now,
                                  .degradedTileCount = row.degraded,
                                  .dirtyNotLent = row.dirtyNotLent,
                                  .dirtyTiles = row.dirtyNotLent,
                                  .hybrid = row.hybrid,
                                  .inFlightBytes = row.inFlight,
                                  .tileFrameNumber = 1};
        EXPECT_EQ(vorlyn::RefinementGateOpen(state, input), row.open);
    }
}

// The message appears at frame 60 but not at 31, though the gate is held both times. Just the
// dirty count blocks here: 20 tiles against a limit of 8. The default state has no recorded
// damage, so both ages come out as the full 100000 ms.
TEST(RefinementGate, LogsWhyItIsHeldEveryThirtiethFrame) {
    vorlyn::test::LogCapture log;
    TileBudgetState state;
    RefinementGateInput input{.now = 100'000 * kMsInNs, .degradedTileCount = 12, .dirtyNotLent = 20, .dirtyTiles = 20,
                              .inFlightBytes = 4'096, .tileFrameNumber = 31};
    EXPECT_FALSE(vorlyn::RefinementGateOpen(state, input));
    EXPECT_FALSE(log.Contains("[REFINE-GATE]"));
    input.tileFrameNumber = 60;
    EXPECT_FALSE(vorlyn::RefinementGateOpen(state, input));
    EXPECT_TRUE(log.Contains("[REFINE-GATE] held: degraded=12 | dirty=20/8 BLOCK | sinceMotion=100000ms ok | "
                             "sinceDegrade=100000ms ok | inflight=4KB ok"));
}

// Software routing: no pacer and no tile limit, only what the bytes in flight leave.
TEST(RefinementLimits, SoftwareRoutingIsBoundedOnlyByBytesInFlight) {
    TileBudgetState state;
    for (const std::uint32_t inFlight : {0u, 100'000u, 600'000u}) {
        SCOPED_TRACE(inFlight);
        // The 12'288 frame cap does not enter the expected values. The clock stays at 1'000 for
        // all three rounds and the state is shared, so any dependence on elapsed time would show
        // as a missing allowance.
        const auto limits =
            vorlyn::PlanRefinement(state, 16'384, 12'288, 0, 1'000, inFlight, 500, 3, PlaneRouting::SoftwareEncoder);
        // The comparison comes first because the subtraction is unsigned: with more bytes in
        // flight than the bound it would wrap to a huge allowance instead of 0.
        const std::uint64_t left = inFlight >= vorlyn::kSoftwareRefineInFlight ? 0
                                                                               : vorlyn::kSoftwareRefineInFlight - inFlight;
        EXPECT_EQ(limits.allowance, left);
        EXPECT_EQ(limits.byteLimit, 500u + left);
        EXPECT_EQ(limits.tileLimit, std::numeric_limits<std::size_t>::max());
    }
    // Hybrid takes motion out of the decision, which leaves the bytes in flight. 200'000 is above
    // the 98'304 that closes the gate under the default routing, and the same input passes once
    // the routing is changed to software.
    RefinementGateInput input{.now = 100'000 * kMsInNs, .degradedTileCount = 12, .hybrid = true,
                              .inFlightBytes = 200'000, .tileFrameNumber = 1};
    EXPECT_FALSE(vorlyn::RefinementGateOpen(state, input));
    input.routing = PlaneRouting::SoftwareEncoder;
    EXPECT_TRUE(vorlyn::RefinementGateOpen(state, input));
}

TEST(RefinementLimits, CapTileLimitAndAllowance) {
    TileBudgetState state;
    // First call only starts the pacer's clock.
    auto limits = vorlyn::PlanRefinement(state, 16'384, 0, 0, 1'000, 0, 500, 0);
    EXPECT_EQ(limits.allowance, 0u);
    EXPECT_EQ(limits.byteLimit, 500u);
    EXPECT_EQ(limits.tileLimit, 192u);
    // A second later: 40 KB of credit; a small budget still allows 256 KiB, so the credit rules.
    limits = vorlyn::PlanRefinement(state, 16'384, 0, 0, 2'000, 0, 500, 3);
    EXPECT_EQ(limits.allowance, 40'000u);
    EXPECT_EQ(limits.byteLimit, 40'500u);
    EXPECT_EQ(limits.tileLimit, 96u);
    // A frame cap bounds the pass as well.
    limits = vorlyn::PlanRefinement(state, 16'384, 12'288, 0, 2'000, 0, 500, 0);
    EXPECT_EQ(limits.allowance, 11'788u);
}

// A 10 x 10 grid; refine() marks the tile exact and writes `tileCost` bytes.
class RefinementOrderTest : public testing::Test {
protected:
    // All tiles start degraded, so the recorded order shows the choice of the ordering step and
    // not gaps in the input.
    RefinementOrderTest() { degraded.fill(1); }

    // Runs one pass and records the visited indices. The refine callback has to clear the tile's
    // flag, because the later stages pass over tiles that an earlier stage made exact; without it
    // a tile could come up twice. The second callback reports the stream size that is held against
    // the byte limit.
    std::size_t Run(const RefinementLimits& limits, std::size_t tileCost = 100) {
        RefinementOrderInput input;
        input.degraded = degraded;
        input.uiTiles = ui;
        input.grid = {10, 10};
        input.sharpTextMode = sharpText;
        input.remoteCursorX = cursorX;
        input.remoteCursorY = cursorY;
        input.limits = limits;
        return vorlyn::RunRefinementOrder(
            state, input,
            [&](std::size_t index) {
                order.push_back(index);
                degraded[index] = 0;
                bytes += tileCost;
                return true;
            },
            [&] { return bytes; });
    }

    TileBudgetState state;
    std::array<std::uint8_t, 100> degraded{};
    std::array<std::uint8_t, 100> ui{};
    bool sharpText = true;
    // -1 stands for no known cursor; the tests that leave it so expect no block of tiles around a
    // cursor.
    std::int32_t cursorX = -1;
    std::int32_t cursorY = -1;
    std::vector<std::size_t> order;
    // Keeps growing across calls of Run, like a record stream. A test that wants a small byte
    // limit on a second run must set it back to 0 first.
    std::size_t bytes = 0;
};

TEST_F(RefinementOrderTest, UiTilesThenAroundTheCursorThenRoundRobin) {
    ui[95] = ui[96] = 1;
    // The cursor is in pixels and tiles are 32 wide: 69 / 32 = 2 and 96 / 32 = 3.
    cursorX = 2 * 32 + 5;  // tile (2, 3)
    cursorY = 3 * 32;
    EXPECT_EQ(Run({.allowance = 1'000'000, .byteLimit = 1'000'000, .tileLimit = 192}), 100u);
    ASSERT_EQ(order.size(), 100u);
    EXPECT_EQ(order[0], 95u);
    EXPECT_EQ(order[1], 96u);
    // 9 x 9 around (2, 3) clipped to the grid: columns 0..6 of rows 0..7, row by row.
    EXPECT_EQ(order[2], 0u);
    EXPECT_EQ(order[8], 6u);
    EXPECT_EQ(order[9], 10u);
    // Seven columns by eight rows are 56 tiles, which fill positions 2 to 57. The last one is row
    // 7, column 6, index 76.
    EXPECT_EQ(order[57], 76u);
    // Round robin picks up the rest from the start.
    EXPECT_EQ(order[58], 7u);
    // The 42 tiles left are 24 in columns 7 to 9 of the first eight rows and 18 in the last two
    // rows, where 95 and 96 are already done.
    EXPECT_EQ(order[99], 99u);
}

TEST_F(RefinementOrderTest, CursorOutsideTheCanvasClampsToTheEdgeTile) {
    sharpText = false;
    cursorX = 5'000;
    cursorY = 5'000;
    // The cursor clamps to tile (9, 9), whose 9 x 9 surroundings keep 25 tiles inside the grid. A
    // tile limit of 25 ends the pass exactly there, so no round robin tile hides the result.
    Run({.allowance = 1'000'000, .byteLimit = 1'000'000, .tileLimit = 25});
    ASSERT_EQ(order.size(), 25u);
    EXPECT_EQ(order.front(), 55u);  // rows 5..9, columns 5..9
    EXPECT_EQ(order.back(), 99u);
}

TEST_F(RefinementOrderTest, LimitsStopThePassAndTheRoundRobinResumes) {
    sharpText = false;
    // Refinement runs only while the record stream is below the byte limit: the last tile may overshoot it.
    EXPECT_EQ(Run({.allowance = 250, .byteLimit = 250, .tileLimit = 192}), 3u);
    EXPECT_EQ(state.refineCursor, 3);
    order.clear();
    // The stream still holds 300 bytes from the first run, far below the new limit, so the tile
    // limit of 2 ends this pass.
    EXPECT_EQ(Run({.allowance = 1'000'000, .byteLimit = 1'000'000, .tileLimit = 2}), 2u);
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 4}));
}

TEST_F(RefinementOrderTest, UiTilesGetAtMostThreeQuartersOfTheLimits) {
    ui.fill(1);
    // Three quarters of 8 is 6, so UI tiles 0 to 5 go first. The round robin then starts at 0,
    // passes over those six because they are exact, and takes 6 and 7.
    EXPECT_EQ(Run({.allowance = 1'000'000, .byteLimit = 1'000'000, .tileLimit = 8}), 8u);
    EXPECT_EQ(state.uiRefineCursor, 6u);  // six UI tiles, then two by round robin
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    order.clear();
    // Bytes, flags and both resume positions all have to go back to the start, or the first half
    // of the test would change the counts below.
    bytes = 0;
    degraded.fill(1);
    state = TileBudgetState{};
    // UI tiles may start while the stream is below 300 bytes, so three fit. The fourth tile comes
    // from the round robin, which may use the full 400.
    EXPECT_EQ(Run({.allowance = 400, .byteLimit = 400, .tileLimit = 192}), 4u);
    EXPECT_EQ(state.uiRefineCursor, 3u);  // 300 bytes for UI tiles
}

TEST_F(RefinementOrderTest, MismatchedGridRefinesNothing) {
    RefinementOrderInput input;
    input.degraded = degraded;
    input.grid = {10, 9};
    input.limits = {.allowance = 1'000, .byteLimit = 1'000, .tileLimit = 10};
    // A 10 x 9 grid has 90 tiles but there are 100 flags. The callbacks would accept any tile and
    // never reach the byte limit, so a result of 0 means that the mismatch itself stopped the
    // pass.
    EXPECT_EQ(vorlyn::RunRefinementOrder(state, input, [](std::size_t) { return true; }, [] { return 0u; }), 0u);
}

// One simulated link. framesUntilExact includes the first frame, which starts the pacer's clock
// and refines nothing. With 500 tiles at 192 a frame that makes 1 + 3 = 4 frames.
struct IdleRow {
    const char* what;
    std::size_t degradedTiles;
    std::size_t tileCost;
    std::int64_t frameIntervalMs;
    bool viewerAcks;
    int framesUntilExact;
};

// Frames of an idle link (nothing dirty, nothing in flight) until every degraded tile is exact again.
TEST(RefinementPacing, FramesUntilAllTilesAreExactOnAnIdleLink) {
    // In the acknowledged case a steady frame earns 640 bytes of time credit and half of the
    // previous 1'600, together 1'440. Tiles of 400 bytes start at 0, 400, 800 and 1'200, which
    // gives the four tiles a frame.
    const IdleRow rows[] = {
        // 40 bytes of credit per ms: 4000 bytes = 10 tiles per 100 ms frame, after a first frame without credit.
        {"time credit only", 100, 400, 100, false, 11},
        {"one second of credit at once", 100, 400, 1'000, false, 2},
        {"192 tiles a frame at most", 500, 100, 1'000, false, 4},
        // 60 fps: 640 bytes of time credit plus half of the acknowledged refinement bytes settle at 4 tiles a frame.
        {"acknowledged bytes earn credit", 40, 400, 16, true, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        vorlyn::test::LogCapture log;
        TileBudgetState state;
        std::vector<std::uint8_t> degraded(100 * 50, 0);
        std::fill_n(degraded.begin(), row.degradedTiles, 1);
        std::size_t degradedCount = row.degradedTiles;
        std::uint64_t acked = 0;
        std::int64_t nowMs = 50'000;
        int frames = 0;
        // The bound of 1'000 frames turns a pacer that never grants credit into a failed frame
        // count instead of an endless loop.
        while (degradedCount > 0 && frames < 1'000) {
            ++frames;
            nowMs += row.frameIntervalMs;
            // The acknowledged count is a running total, not the amount since the last call.
            const auto limits = vorlyn::PlanRefinement(state, 262'144, 0, acked, nowMs, 0, 0, 0);
            std::size_t bytes = 0;
            RefinementOrderInput input;
            input.degraded = degraded;
            input.uiTiles = degraded;
            input.grid = {100, 50};
            input.limits = limits;
            const std::size_t refined = vorlyn::RunRefinementOrder(
                state, input,
                [&](std::size_t index) {
                    degraded[index] = 0;
                    --degradedCount;
                    bytes += row.tileCost;
                    return true;
                },
                [&] { return bytes; });
            // Must follow each pass with what was really refined and written, since the next plan
            // and the totals checked below build on it. The time goes in as nanoseconds here,
            // unlike in the plan above.
            vorlyn::FinishRefinementPass(state, refined, bytes, nowMs * kMsInNs, degradedCount);
            if (row.viewerAcks) {
                // The bytes count as acknowledged before the next frame is planned, so this viewer
                // answers within one frame interval.
                acked += bytes;
            }
        }
        EXPECT_EQ(frames, row.framesUntilExact);
        EXPECT_EQ(state.refinedTotal, row.degradedTiles);
        // The cost per tile is a running estimate, so the range is wide: for 400-byte tiles
        // anything from 120 to 680 passes.
        EXPECT_NEAR(state.refineBytesPerTile, static_cast<double>(row.tileCost), row.tileCost * 0.7);
        EXPECT_TRUE(log.Contains("[REFINE] restored"));
    }
}

// Each hold time is tested on both sides of its edge: 250 ms for UI tiles, 800 ms for others and
// 200 ms under software routing. A tile whose age equals the hold time is refined. Pixels with a
// lower generation than the video hand-off are refused even without damage, while an equal
// generation is accepted.
TEST(RefineTile, VideoDamageHoldAndProvenance) {
    struct Row {
        const char* what;
        std::int64_t damageAgeMs;  // -1 = never damaged
        bool ui;
        std::uint64_t videoGeneration;
        std::uint64_t pixelGeneration;
        vorlyn::RefineTileVerdict verdict;
        bool software = false;
    };
    using V = vorlyn::RefineTileVerdict;
    const Row rows[] = {
        {"never on video", -1, false, 0, 7, V::Refine},
        {"UI tile after 250 ms", 250, true, 0, 7, V::Refine},
        {"UI tile within 250 ms", 249, true, 0, 7, V::HoldForVideoDamage},
        {"other tile within 800 ms", 799, false, 0, 7, V::HoldForVideoDamage},
        {"other tile after 800 ms", 800, false, 0, 7, V::Refine},
        {"pixels older than the hand-off", -1, false, 8, 7, V::PixelsPredateHandoff},
        {"pixels of the hand-off", -1, false, 7, 7, V::Refine},
        {"software routing: held while video owns the motion", 199, false, 0, 7, V::HoldForVideoDamage, true},
        {"software routing: refined once it calmed", 200, false, 0, 7, V::Refine, true},
    };
    const std::int64_t now = 90'000 * kMsInNs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A timestamp of 0 means never damaged. Using the age of -1 directly would put the damage
        // one millisecond in the future.
        const std::int64_t damageAt = row.damageAgeMs < 0 ? 0 : now - row.damageAgeMs * kMsInNs;
        EXPECT_EQ(vorlyn::CheckRefineTile(damageAt, now, row.ui, row.videoGeneration, row.pixelGeneration,
                                          row.software ? PlaneRouting::SoftwareEncoder : PlaneRouting::HardwareEncoder),
                  row.verdict);
    }
}

TEST(RefineTile, FlatAndAllZeroSources) {
    // Counted in pixels, not bytes. The rows are 8 pixels longer than the tile, so a check that
    // ignores the stride would read the padding.
    constexpr std::size_t kStride = 40;
    std::vector<std::uint32_t> pixels(kStride * 32, 0);
    EXPECT_TRUE(vorlyn::TileAllZero(pixels.data(), kStride, 32, 32));
    // Black is a found colour with the value 0, which differs from the empty result for a tile
    // that is not flat. Callers must test for a value, not for non-zero.
    EXPECT_EQ(vorlyn::FlatTileColour(pixels.data(), kStride, 32, 32), 0u);

    // Alpha does not count for flatness; every colour byte does.
    std::fill(pixels.begin(), pixels.end(), 0xFF336699u);
    pixels[5] = 0x00336699u;
    EXPECT_FALSE(vorlyn::TileAllZero(pixels.data(), kStride, 32, 32));
    EXPECT_EQ(vorlyn::FlatTileColour(pixels.data(), kStride, 32, 32), 0x336699u);
    // The last pixel of the last row differs by one in its lowest byte, so a comparison that stops
    // early or skips a channel would miss it.
    pixels[31 * kStride + 31] = 0xFF336698u;
    EXPECT_FALSE(vorlyn::FlatTileColour(pixels.data(), kStride, 32, 32).has_value());
    // Pixels beyond the tile's width (the rest of the row) are not part of it.
    pixels[31 * kStride + 31] = 0xFF336699u;
    // Index 32 is the first padding pixel of row 0, just past the tile.
    pixels[32] = 0;
    EXPECT_EQ(vorlyn::FlatTileColour(pixels.data(), kStride, 32, 32), 0x336699u);
}

}  // namespace

namespace {

using vorlyn::TileMode;

// Holds 3 x 2 tiles of 32 pixels. Its stride is in bytes, 96 * 4 = 384, unlike the pixel stride
// used in the flatness test above.
struct Canvas {
    static constexpr std::size_t kWidth = 96;
    static constexpr std::size_t kHeight = 64;
    static constexpr std::size_t kStride = kWidth * 4;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kStride * kHeight, 0);

    void Set(std::size_t x, std::size_t y, std::uint32_t bgra) {
        for (int i = 0; i < 4; ++i) {
            // Stores the lowest byte first, so 0xFF336699 lies in memory as 99 66 33 FF whatever
            // the byte order of the machine.
            bytes[y * kStride + x * 4 + i] = static_cast<std::uint8_t>(bgra >> (8 * i));
        }
    }
    const std::uint8_t* At(std::size_t x, std::size_t y) const { return bytes.data() + y * kStride + x * 4; }
};

// Walks the stream from header to header. The stream must begin at a header, because nothing marks
// where a record starts. Each step moves on by at least the header size, so the loop ends even for
// payloads of length 0.
std::vector<vorlyn::RecordHeader> Headers(std::span<const std::uint8_t> records) {
    std::vector<vorlyn::RecordHeader> headers;
    std::size_t offset = 0;
    while (offset + vorlyn::kRecordHeaderBytes <= records.size()) {
        const auto header =
            vorlyn::ParseRecordHeader(records.subspan(offset).first<vorlyn::kRecordHeaderBytes>());
        headers.push_back(header);
        offset += vorlyn::kRecordHeaderBytes + header.length;
    }
    return headers;
}

class WriteRefinedTileTest : public testing::Test {
protected:
    std::optional<vorlyn::RefinedTileRecord> Write(const vorlyn::TileRect& rect, std::uint64_t generation) {
        // The source pointer is already moved to the tile's top left pixel, while the stride stays
        // that of the whole canvas.
        return vorlyn::WriteRefinedTile(writer, rect, canvas.At(rect.x, rect.y), Canvas::kStride, generation, context,
                                        dpcmScratch, rawScratch);
    }

    Canvas canvas;
    vorlyn::TileFrameWriter writer;
    // The generation the stream currently stands for. Writing a tile of generation 5 therefore
    // adds no context record; another generation adds one and updates this value.
    std::uint64_t context = 5;
    std::vector<std::uint8_t> dpcmScratch = std::vector<std::uint8_t>(8192);
    // Starts empty and is never sized by the tests, yet the Raw case below gets its full 4'096
    // bytes.
    std::vector<std::uint8_t> rawScratch;
};

TEST_F(WriteRefinedTileTest, FlatTileBecomesSolidWithoutAlpha) {
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 32; ++x) {
            // The alpha alternates between columns while the colour stays the same, so the tile is
            // flat only if alpha is ignored.
            canvas.Set(x, y, (x % 2 ? 0xFF000000u : 0x7F000000u) | 0x336699u);
        }
    }
    const auto written = Write({0, 0, 32, 32}, 5);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->mode, TileMode::Solid);
    EXPECT_EQ(written->shownColour, 0xFF336699u);
    EXPECT_EQ(written->records, 1u);
    const auto records = writer.Records();
    ASSERT_EQ(records.size(), vorlyn::kRecordHeaderBytes + 4);
    // The payload carries 0 as its fourth byte, while shownColour above reports the same colour
    // with alpha 255. Code that compares the two has to allow for that.
    EXPECT_EQ(std::vector<std::uint8_t>(records.end() - 4, records.end()),
              (std::vector<std::uint8_t>{0x99, 0x66, 0x33, 0}));
}

TEST_F(WriteRefinedTileTest, NewGenerationIsAnnouncedOnce) {
    // The untouched canvas is all zero, so both tiles become Solid and the interest lies in the
    // records around them. The first write moves the context from 5 to 9, and the second finds it
    // already there.
    ASSERT_TRUE(Write({0, 0, 32, 32}, 9).has_value());
    ASSERT_TRUE(Write({32, 0, 32, 32}, 9).has_value());
    EXPECT_EQ(context, 9u);
    const auto headers = Headers(writer.Records());
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].mode, static_cast<std::uint8_t>(TileMode::GenerationContext));
    EXPECT_EQ(headers[0].length, 8u);
    EXPECT_EQ(headers[0].rect, (vorlyn::TileRect{}));
    EXPECT_EQ(headers[1].mode, static_cast<std::uint8_t>(TileMode::Solid));
    EXPECT_EQ(headers[2].mode, static_cast<std::uint8_t>(TileMode::Solid));
}

TEST_F(WriteRefinedTileTest, DetailedTilesAreLosslessDpcmWithRawFallback) {
    // Dpcm drops the alpha byte, so it is smaller than Raw for any tile it can encode; Raw is the fallback when it
    // cannot (here: a scratch buffer too small for the encoder).
    std::uint32_t seed = 12345;
    for (std::size_t y = 0; y < Canvas::kHeight; ++y) {
        for (std::size_t x = 0; x < Canvas::kWidth; ++x) {
            // The unsigned arithmetic wraps by definition, so the noise is the same on each run
            // and platform.
            seed = seed * 1664525u + 1013904223u;
            // Within the first 64 columns x * 2 is at most 126 and y * 3 at most 189, so neither
            // value spills into the next channel.
            const std::uint32_t gradient = 0xFF000000u | static_cast<std::uint32_t>(x * 2) << 8 | (y * 3);
            canvas.Set(x, y, x < 64 ? gradient : (seed >> 8) | 0xFF000000u);
        }
    }
    // Neither aligned to the tile grid nor square: columns 16 to 47 and rows 8 to 31, all inside
    // the gradient. Swapped sizes or a wrong offset would show in the comparison below.
    const auto smooth = Write({16, 8, 32, 24}, 5);
    ASSERT_TRUE(smooth.has_value());
    EXPECT_EQ(smooth->mode, TileMode::Dpcm);
    // Has to come after the smooth tile, which needs the full scratch buffer to be encoded as
    // Dpcm.
    dpcmScratch.resize(16);
    const auto noisy = Write({64, 0, 32, 32}, 5);
    ASSERT_TRUE(noisy.has_value());
    EXPECT_EQ(noisy->mode, TileMode::Raw);

    const auto records = writer.Records();
    const auto headers = Headers(records);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].aux, 0);
    // The Dpcm record decodes to the tile's pixels exactly (alpha comes back as 255).
    std::vector<std::uint8_t> decoded(32 * 24 * 4);
    ASSERT_TRUE(vorlyn::codec::DpcmCodec::DecodeTile(records.data() + vorlyn::kRecordHeaderBytes, headers[0].length,
                                                     32, 24, 0, decoded.data(), 32 * 4));
    for (std::size_t row = 0; row < 24; ++row) {
        // One row is 32 * 4 = 128 bytes. Alpha can be compared along with the colours because the
        // canvas was painted with alpha 255 throughout.
        EXPECT_EQ(std::memcmp(decoded.data() + row * 128, canvas.At(16, 8 + row), 128), 0) << row;
    }
    // The Raw record holds the rows packed at the tile's width.
    ASSERT_EQ(headers[1].length, 32u * 32 * 4);
    // Skips both headers and the first payload to reach the second payload.
    const std::uint8_t* raw = records.data() + 2 * vorlyn::kRecordHeaderBytes + headers[0].length;
    // The last row is the strictest check: it sits at 31 * 128 only if the canvas stride of 384
    // was dropped for each row before it.
    EXPECT_EQ(std::memcmp(raw + 31 * 128, canvas.At(64, 31), 128), 0);
}

}  // namespace
