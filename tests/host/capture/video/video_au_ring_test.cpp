/*
 * Exercises a ring of encoded video units that viewers read by sequence number, and the damage
 * tracking that decides when a unit may be read. A read ends in one of four answers: copied, not
 * produced yet, dropped, or held until the viewer has the tile frame that goes with the damage.
 * Captured damage is noted first, then resolved by a hand-off or at a read, and units are judged
 * against the resolved ranges. The fixture owns the epoch, the viewer registry and the per-tile
 * generations that the ring works on, so tests steer it by changing those.
 */
#include "host/capture/video/video_au_ring.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn {
namespace {

// 100 x 70 pixels: a 4 x 3 tile grid with partial tiles on the right and bottom.
constexpr VideoDamageGrid kGrid{100, 70, 4, 3};
// Has to equal columns times rows of kGrid, as the generation vectors and expected damage maps are
// sized by it.
constexpr std::size_t kTiles = 12;

class VideoAuRingTest : public ::testing::Test {
protected:
    // The ring is built from the members above it and sees later changes to them, so it must stay
    // last: members are constructed in declaration order and destroyed in reverse.
    std::atomic<std::uint32_t> videoEpoch{1};
    ViewerVideoRegistry viewers{videoEpoch, ViewerVideoHooks{}};
    Mutex tileMutex;
    // Generation of the exact pixels last sent for each tile; 0 means none were sent.
    std::vector<std::uint64_t> tileExactGeneration = std::vector<std::uint64_t>(kTiles, 0);
    // Generation at which each tile was lent to video; 0 means it was not lent.
    std::vector<std::uint64_t> tileLoanGeneration = std::vector<std::uint64_t>(kTiles, 0);
    VideoAuRing ring{{videoEpoch, viewers, tileMutex, [] {}, tileExactGeneration, tileLoanGeneration}};

    // Derives the content from the sequence so that a test can tell units apart: sequence 1 holds
    // {1, 0xAB} with pts 10. The first byte wraps after 255.
    void Enqueue(std::uint64_t captureSerial = 0, bool keyframe = false) {
        const std::uint64_t seq = ring.NextVideoAuSeq();
        ring.EnqueueVideoAu({static_cast<std::uint8_t>(seq), 0xAB}, keyframe, static_cast<std::int64_t>(seq) * 10,
                            captureSerial);
    }
    void EnqueueMany(std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            Enqueue();
        }
    }
    // Returns just the status. By default the viewer has been sent a tile frame, but none with
    // hand-offs, which is the strictest setting.
    int Read(std::uint64_t seq, std::uint64_t tileSeq = 0, bool noTileFrameSent = false) {
        VideoAu out;
        return ring.ReadVideoAu(seq, out, tileSeq, noTileFrameSent);
    }
    // The lambda returns the map by value, so the result remains valid after the call.
    std::vector<std::uint64_t> Damage() {
        return ring.WithVideoDamage([](VideoHandoffOrder&, std::vector<std::uint64_t>& damage) { return damage; });
    }
};

TEST_F(VideoAuRingTest, CopiesTheUnitAtItsSequence) {
    Enqueue(0, false);
    Enqueue(7, true);
    VideoAu out;
    // The last argument says this viewer has no tile picture, so capture serial 7 cannot hold the
    // unit back.
    ASSERT_EQ(ring.ReadVideoAu(1, out, 0, true), kVideoAuCopied);
    EXPECT_EQ(out.data, (std::vector<std::uint8_t>{1, 0xAB}));
    EXPECT_TRUE(out.keyframe);
    EXPECT_EQ(out.pts, 10);
    EXPECT_EQ(out.seq, 1u);
    EXPECT_EQ(out.captureSerial, 7u);
}

TEST_F(VideoAuRingTest, NextSequenceIsNotProducedYet) {
    EXPECT_FALSE(ring.HasVideoAuPending(0));
    // Position 0 of an empty ring is the next unit to come, hence not produced instead of dropped.
    EXPECT_EQ(Read(0), kVideoAuNotProduced);
    EnqueueMany(3);
    // Pending means that a unit at or after the position has been produced: after three units, 2
    // is pending and 3 is not.
    EXPECT_TRUE(ring.HasVideoAuPending(0));
    EXPECT_TRUE(ring.HasVideoAuPending(2));
    EXPECT_FALSE(ring.HasVideoAuPending(3));
    EXPECT_EQ(Read(3), kVideoAuNotProduced);
    EXPECT_EQ(Read(2), kVideoAuCopied);
}

TEST_F(VideoAuRingTest, HoldsAtMost128UnitsAndDropsTheOldest) {
    EnqueueMany(VideoAuRing::kCapacity);
    EXPECT_EQ(Read(0), kVideoAuCopied);

    // Unit 128 is the 129th and pushes out unit 0.
    Enqueue();
    VideoAu out;
    out.seq = 999;
    EXPECT_EQ(ring.ReadVideoAu(0, out, 0, true), kVideoAuDropped);
    EXPECT_EQ(out.seq, 999u) << "out is untouched unless the unit is copied";
    ASSERT_EQ(ring.ReadVideoAu(1, out, 0, true), kVideoAuCopied);
    EXPECT_EQ(out.seq, 1u);
    ASSERT_EQ(ring.ReadVideoAu(128, out, 0, true), kVideoAuCopied);
    EXPECT_EQ(out.seq, 128u);
    EXPECT_EQ(Read(129), kVideoAuNotProduced);
}

TEST_F(VideoAuRingTest, NewEpochEmptiesTheRingButSequencesRunOn) {
    // Sequences 0 to 499 are used up, though the ring holds just the newest 128 of them.
    EnqueueMany(500);
    viewers.RegisterViewerVideo(3);
    viewers.NoteViewerVideoSent(3, 1, 1, 1000);
    viewers.SetViewerVideoActive(3, false);

    EXPECT_EQ(ring.BeginNewVideoEpoch(), 2u);
    EXPECT_EQ(videoEpoch.load(), 2u);
    // Unit 499 was in the ring until the epoch changed. Dropped tells the reader to move on,
    // whereas waiting for it would never end.
    EXPECT_EQ(Read(499), kVideoAuDropped);
    EXPECT_EQ(Read(500), kVideoAuNotProduced);
    EXPECT_TRUE(ring.HasVideoAuPending(499)) << "a unit at 499 has existed";

    Enqueue();
    VideoAu out;
    ASSERT_EQ(ring.ReadVideoAu(500, out, 0, true), kVideoAuCopied);
    EXPECT_EQ(out.seq, 500u);

    const ViewerVideoDeliveryInfo info = viewers.ViewerVideoDelivery(3);
    EXPECT_EQ(info.epoch, 2u);
    // Delivery counters start again with the epoch, unlike the sequence numbers.
    EXPECT_EQ(info.sentHigh, 0u);
    EXPECT_EQ(info.baselineSent, 0u);
    EXPECT_FALSE(info.active) << "the tab state survives the epoch";
}

TEST_F(VideoAuRingTest, NotifyRunsOnAppendAndEpochWithoutTheRingLock) {
    int calls = 0;
    ring.SetVideoAuNotify([&] {
        ++calls;
        // Would deadlock if the ring still held its lock.
        (void)ring.HasVideoAuPending(0);
    });
    Enqueue();
    Enqueue();
    ring.BeginNewVideoEpoch();
    // Two appends and one epoch change make three calls.
    EXPECT_EQ(calls, 3);

    // An empty function switches notification off, and appending must still work.
    ring.SetVideoAuNotify({});
    Enqueue();
    EXPECT_EQ(calls, 3);
}

TEST_F(VideoAuRingTest, FindVideoKeyframeAnswersTheNewestAtOrAfterThePosition) {
    for (std::uint64_t seq = 0; seq < 50; ++seq) {
        Enqueue(0, seq == 10 || seq == 40);
    }
    // From 0 the answer is 40 and not 10, because the newest keyframe wins. The position itself
    // counts, so 40 finds 40 and 41 finds none.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 40}, {5, 40}, {20, 40}, {40, 40}, {41, kNoVideoKeyframe}, {1000, kNoVideoKeyframe},
    };
    for (const auto& [from, expected] : cases) {
        EXPECT_EQ(ring.FindVideoKeyframe(from), expected) << "from " << from;
    }
    ring.BeginNewVideoEpoch();
    EXPECT_EQ(ring.FindVideoKeyframe(0), kNoVideoKeyframe);
}

TEST_F(VideoAuRingTest, DamageRectanglesMarkTheTilesTheyTouch) {
    // Needs 64-bit RECT fields; cutting it to 32 bits would turn it into -1 and lose the damage.
    constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        RECT rect;
        std::vector<std::size_t> tiles;
    };
    // Tiles are 32 pixels wide and high and numbered row by row. Right and bottom are exclusive,
    // so x from 31 to 33 touches columns 0 and 1. The point 96, 64 lies in column 3, row 2: 2 * 4
    // + 3 = 11.
    const Case cases[] = {
        {"inside one tile", {1, 1, 5, 5}, {0}},
        {"across a tile edge", {31, 0, 33, 1}, {0, 1}},
        {"partial bottom-right tile", {96, 64, 100, 70}, {11}},
        {"negative origin clamps to the canvas", {-50, -50, 1, 1}, {0}},
        {"beyond the canvas touches nothing", {100, 0, 200, 10}, {}},
        {"empty touches nothing", {10, 10, 10, 20}, {}},
        {"coordinates beyond 32 bits clamp instead of wrapping", {0, 64, kHuge, kHuge}, {8, 9, 10, 11}},
    };
    std::uint64_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring.ResetVideoDamage();
        // A new serial for each case also shows that the captured serial advances when the damage
        // touches no tile.
        ++serial;
        ring.NoteCapturedVideoDamage({c.rect}, serial, false, kGrid);
        std::vector<std::uint64_t> expected(kTiles, 0);
        for (std::size_t tile : c.tiles) {
            expected[tile] = serial;
        }
        EXPECT_EQ(Damage(), expected);
        EXPECT_EQ(ring.VideoDamageProgress().capturedSerial, serial);
    }
}

TEST_F(VideoAuRingTest, FullFrameDamageAndGridChanges) {
    ring.NoteCapturedVideoDamage({RECT{0, 0, 1, 1}}, 4, false, kGrid);
    // The full-frame flag marks each tile without any rectangle and replaces the 4 noted for tile
    // 0.
    ring.NoteCapturedVideoDamage({}, 6, true, kGrid);
    EXPECT_EQ(Damage(), std::vector<std::uint64_t>(kTiles, 6));

    // A new grid starts from a clean map.
    ring.NoteCapturedVideoDamage({RECT{0, 0, 1, 1}}, 7, false, VideoDamageGrid{64, 32, 2, 1});
    EXPECT_EQ(Damage(), (std::vector<std::uint64_t>{7, 0}));
    // The captured serial never goes back.
    ring.NoteCapturedVideoDamage({}, 3, false, VideoDamageGrid{64, 32, 2, 1});
    EXPECT_EQ(ring.VideoDamageProgress().capturedSerial, 7u);
}

// Damage resolves at the next read unless an exactly-shown tile still waits for its hand-off.
TEST_F(VideoAuRingTest, ResolutionWaitsOnlyForExactTilesOlderThanTheDamage) {
    struct Case {
        const char* name;
        std::uint64_t exactGeneration;
        std::uint64_t loanGeneration;
        bool resolved;
    };
    // Damage has serial 5. It waits when the tile has exact pixels older than 5 and was not lent.
    // Any loan is enough, even 2 against exact generation 3.
    const Case cases[] = {
        {"never sent exactly", 0, 0, true},
        {"exact pixels older, not lent", 3, 0, false},
        {"exact pixels older, already lent", 3, 2, true},
        {"exact pixels as new as the damage", 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the resolved serial back to 0; otherwise the 5 from the first case would spoil the
        // one that must stay unresolved.
        ring.ResetVideoDamage();
        tileExactGeneration.assign(kTiles, 0);
        tileLoanGeneration.assign(kTiles, 0);
        tileExactGeneration[4] = c.exactGeneration;
        tileLoanGeneration[4] = c.loanGeneration;
        // Column 0, row 1 of the grid, which is tile 4, the one whose generations were set above.
        ring.NoteCapturedVideoDamage({RECT{0, 32, 32, 64}}, 5, false, kGrid);
        ring.ResolveVideoDamageWithoutHandoffs();
        EXPECT_EQ(ring.VideoDamageProgress().resolvedSerial, c.resolved ? 5u : 0u);
    }
}

// Ranges {through 100, tile frame 7} and {through 150, tile frame 9}; damage captured through 160 that cannot
// resolve yet because tile 0 still shows older exact pixels.
class VideoAuHandoffTest : public VideoAuRingTest {
protected:
    void SetUp() override {
        // Exact pixels from 50 are older than damage 160 and the tile is not lent, so reads cannot
        // resolve past 150 by themselves.
        tileExactGeneration[0] = 50;
        ring.NoteCapturedVideoDamage({RECT{0, 0, 1, 1}}, 160, false, kGrid);
        ring.WithVideoDamage([](VideoHandoffOrder& order, std::vector<std::uint64_t>&) {
            order.ResolveThrough(100, 7);
            order.ResolveThrough(150, 9);
        });
        // Sequences 0 to 3 get these serials in this order; the cases below refer to them by
        // sequence.
        for (std::uint64_t serial : {120, 90, 160, 0}) {
            Enqueue(serial);
        }
    }
};

TEST_F(VideoAuHandoffTest, UnitsWaitForTheTileFrameOfTheirDamage) {
    struct Case {
        const char* name;
        std::uint64_t seq;
        std::uint64_t tileSeq;
        bool noTileFrameSent;
        int expected;
    };
    // A unit needs the tile frame of the first range that reaches its serial: 90 falls under 100
    // and needs 7, 120 falls under 150 and needs 9. Serial 160 lies past both ranges, so even tile
    // frame 100 does not release it.
    const Case cases[] = {
        {"serial 120 before tile frame 9", 0, 8, false, kVideoAuHeld},
        {"serial 120 with tile frame 9", 0, 9, false, kVideoAuCopied},
        {"serial 90 with tile frame 7", 1, 7, false, kVideoAuCopied},
        {"serial 90 before tile frame 7", 1, 6, false, kVideoAuHeld},
        {"serial 160 beyond the resolved damage", 2, 100, false, kVideoAuHeld},
        {"serial 0 judged by the captured serial", 3, 100, false, kVideoAuHeld},
        {"viewer without any tile picture", 2, 0, true, kVideoAuCopied},
        {"a tile frame sent, none with hand-offs", 2, 0, false, kVideoAuHeld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoAu out;
        // A marker value that shows a held read leaves the output alone.
        out.seq = 777;
        EXPECT_EQ(ring.ReadVideoAu(c.seq, out, c.tileSeq, c.noTileFrameSent), c.expected);
        EXPECT_EQ(out.seq, c.expected == kVideoAuCopied ? c.seq : 777u);
    }
}

TEST_F(VideoAuHandoffTest, HeldUnitIsReleasedOnceResolvedAndItsTileFrameWasSent) {
    EXPECT_EQ(Read(2, 9), kVideoAuHeld);
    tileLoanGeneration[0] = 160;  // the maintenance frame lent the tile to video
    // The read resolves through 160 without a new hand-off: the newest range's tile frame is still 9.
    EXPECT_EQ(Read(2, 8), kVideoAuHeld);
    // The read just before was held, yet it already moved the resolved serial forward.
    EXPECT_EQ(ring.VideoDamageProgress().resolvedSerial, 160u);
    EXPECT_EQ(Read(2, 9), kVideoAuCopied);
    // Serial 0 is judged by the captured serial 160, which is now resolved, so this unit is
    // released as well.
    EXPECT_EQ(Read(3, 9), kVideoAuCopied);
}

}  // namespace
}  // namespace vorlyn
