/*
 * Drives the tile plane encoder with painted pictures and a fake clock, then checks the records it
 * emits and the state it keeps. The usual path is a first picture that becomes the keyframe, a
 * time step, a changed picture, and a look at the delta's records. Without a video viewer the
 * tiles travel as records; after AddConfirmedVideoViewer the tiles can be lent to video, and
 * refinement has to bring them back exactly. The harness overwrites its header and payload on each
 * encode, so results must be read before the next one. The clock and the g_ globals are shared by
 * the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "tests/host/capture/tile_plane_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using test::ParsedRecord;
using test::Picture;
using test::TilePlaneHarness;

// 104 x 200: full tiles and an 8-pixel edge column; the tile row at y = 96 is neither in the top two rows nor in
// the bottom 60 pixels, so it is not UI chrome.
constexpr std::uint32_t kSide = 104;
constexpr std::uint32_t kHeight = 200;
constexpr std::uint32_t kTileX = 32;
constexpr std::uint32_t kTileY = 96;
constexpr std::uint32_t kEdgeX = 96;

// Row-major index with the column count rounded up, so a partial edge column still counts. For
// (32, 96) at width 104 there are 4 columns, giving 3 * 4 + 1 = 13.
std::size_t TileIndexAt(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    return std::size_t{y / 32} * ((width + 31) / 32) + x / 32;
}

TEST(TilePlaneEncoderTest, FirstFrameIsAFullPictureKeyframeAndAnUnchangedDeltaSendsNothing) {
    TilePlaneHarness h(kSide, kSide);
    const Picture picture = test::TextPage(kSide, kSide, 3);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    EXPECT_EQ(h.header.keyframe, 1);
    EXPECT_EQ(h.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::FullRgb));
    EXPECT_EQ(h.header.rawSize, kSide * kSide * 4);
    EXPECT_EQ(h.header.tileCount, 0u);
    // No video viewer is registered here. The hybrid test below expects the flags to be 0 instead.
    EXPECT_EQ(h.header.flags, kFlagExactOnly);
    EXPECT_EQ(h.header.version, 600);
    PayloadDecoder decoder;
    const auto raw = decoder.Decode(h.header, h.payload);
    ASSERT_TRUE(raw);
    // Compares whole bytes, alpha included, which is stricter than the SameRgb check on the
    // reference that follows.
    EXPECT_TRUE(std::equal(raw->begin(), raw->end(), picture.Bytes().begin()));
    EXPECT_TRUE(test::SameRgb(h.Reference(), picture.pixels));

    h.Advance(16);
    h.IngestAndEncode(picture);  // the first delta carries the cursor position and the ownership watermark
    const std::uint64_t frame = h.header.frameNumber;
    h.Advance(16);
    EXPECT_FALSE(h.IngestAndEncode(picture)) << "nothing changed, nothing to send";
    h.Advance(16);
    h.IngestAndEncode(picture);
    // Two encodes ran since the number was noted: the one that sent nothing and the one just
    // above. Both count, hence + 2.
    EXPECT_EQ(h.session->Tiles().Encoder().tileFrameNumber, frame + 2) << "empty delta frames still advance the counter";
}

// One painted tile with the outcome it must lead to. The fill gets coordinates relative to the
// tile's corner, and the set of modes lists each record kind that is acceptable where the choice
// is not pinned down to one.
struct ModeCase {
    const char* name;
    std::uint32_t x;
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> fill;
    std::set<TileMode> modes;
    std::uint32_t bodyBytes;  // 0 = any
    int exact;                // 1: the tile leaves the frame exact, 0: refinement is owed, -1: either
};

TEST(TilePlaneEncoderTest, ChoosesTheRecordKindPerTile) {
    // The fixed body sizes follow from 32 * 32 = 1024 pixels and 4-byte colours. Two colours take
    // 8 + 1024 / 8 = 136 bytes, four palette entries 16 + 1024 / 4 = 272, sixteen 64 + 1024 / 2 =
    // 576, and a hundred colours need 400 bytes of palette, 1024 one-byte indices and one byte
    // more. The gradient gives every pixel its own colour, so no palette can hold it.
    const std::vector<ModeCase> cases = {
        {"uniform tile", kTileX, [](auto, auto) { return 0xFF123456u; }, {TileMode::Solid}, 4, 1},
        {"two colours", kTileX, [](auto x, auto y) { return (x + y) % 2 ? 0xFF000000u : 0xFFFFFFFFu; },
         {TileMode::Bitmap2}, 136, 1},
        {"three colours", kTileX, [](auto x, auto) { return 0xFF000000u | (x % 3) * 0x404040u; },
         {TileMode::Palette4}, 272, 1},
        {"sixteen colours", kTileX, [](auto x, auto y) { return 0xFF000000u | ((x + y) % 16) * 0x0F0F0Fu; },
         {TileMode::Palette16}, 576, 1},
        {"a hundred colours", kTileX, [](auto x, auto y) { return 0xFF000000u | ((x * 7 + y * 3) % 100) * 0x020202u; },
         {TileMode::Palette256}, 1 + 400 + 1024, 1},
        {"smooth gradient", kTileX,
         [](auto x, auto y) { return 0xFF000000u | (x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4); },
         {TileMode::YuvDelta}, 0, 0},
        {"sharp noise", kTileX,
         [](auto x, auto y) { return 0xFF000000u | ((x * 2654435761u + y * 40503u) * 2246822519u >> 8); },
         {TileMode::Dpcm, TileMode::Raw}, 0, 1},
        {"narrow edge tile, uniform", kEdgeX, [](auto, auto) { return 0xFF123456u; },
         {TileMode::YuvDelta, TileMode::Dpcm, TileMode::Raw}, 0, -1},
    };
    for (const ModeCase& c : cases) {
        TilePlaneHarness h(kSide, kHeight);
        Picture picture(kSide, kHeight);
        // The plain grey picture goes out first as the keyframe, so the painted tile is the only
        // change the following delta has to describe.
        ASSERT_TRUE(h.IngestAndEncode(picture)) << c.name;
        // Paint clips at the picture's border: at x = 96 only 8 of the 32 columns exist, which
        // makes the edge case a narrow tile.
        picture.Paint(c.x, kTileY, 32, 32, c.fill);
        h.Advance(16);
        ASSERT_TRUE(h.IngestAndEncode(picture)) << c.name;
        const std::vector<ParsedRecord> tiles = test::TileRecords(h.Records());
        ASSERT_EQ(tiles.size(), 1u) << c.name;
        EXPECT_TRUE(c.modes.contains(tiles[0].Mode())) << c.name << ": mode " << int(tiles[0].header.mode);
        EXPECT_EQ(tiles[0].header.rect.x, c.x) << c.name;
        EXPECT_EQ(tiles[0].header.rect.y, kTileY) << c.name;
        if (c.bodyBytes != 0) {
            EXPECT_EQ(tiles[0].body.size(), c.bodyBytes) << c.name;
        }
        const std::size_t tile = TileIndexAt(c.x, kTileY, kSide);
        if (c.exact >= 0) {
            // Compares two truths, so it fails both when an exact tile is marked degraded and when
            // a lossy one is not marked.
            EXPECT_EQ(h.session->Tiles().Encoder().tileDegraded[tile] == 0, c.exact == 1) << c.name;
        }
        // Lossy tiles and the undecided edge case are left out, as their reference need not match
        // the source yet.
        if (c.exact == 1) {
            EXPECT_TRUE(test::SameRgb(h.Reference(), picture.pixels)) << c.name;
        }
    }
}

TEST(TilePlaneEncoderTest, BandedReadbackKeyframeIsRefusedEightTimesThenAccepted) {
    struct Case {
        const char* name;
        std::uint32_t zeroRows;
        int refusals;
    };
    // Only a partial band counts as suspicious: 10 zero rows of 104 are refused, while none at all
    // or 52 of them pass at the first attempt.
    const std::vector<Case> cases = {
        {"a band of zero rows", 10, 8},
        {"no zero row", 0, 0},
        {"half the rows zero", kSide / 2, 0},
    };
    for (const Case& c : cases) {
        TilePlaneHarness h(kSide, kSide);
        Picture picture(kSide, kSide);
        // Writes zero words, alpha included, unlike an opaque black. With zeroRows = 0 nothing is
        // painted.
        picture.Paint(0, 0, kSide, c.zeroRows, [](auto, auto) { return 0u; });
        int refusals = 0;
        // The encode runs before the counter is tested, so an accepted frame ends the loop without
        // being counted: eight refusals mean the ninth attempt went through. The limit of 20 keeps
        // an encoder that never accepts from hanging the test.
        while (!h.IngestAndEncode(picture) && refusals < 20) {
            ++refusals;
            h.Advance(16);
        }
        EXPECT_EQ(refusals, c.refusals) << c.name;
        EXPECT_EQ(h.header.keyframe, 1) << c.name;
    }
}

TEST(TilePlaneEncoderTest, HybridFirstFrameIsAHeaderOnlyVideoPlaneKeyframeLendingEveryTile) {
    TilePlaneHarness h(kSide, kSide);
    HostCaptureSession& s = *h.session;
    // The viewer has to be confirmed before the first encode, because that frame's keyframe mode
    // is what the test examines.
    test::AddConfirmedVideoViewer(s, 7);
    ASSERT_TRUE(s.VideoPlaneConfirmed());

    ASSERT_TRUE(h.IngestAndEncode(test::TextPage(kSide, kSide, 1)));
    EXPECT_EQ(h.header.keyframe, 1);
    EXPECT_EQ(h.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::VideoPlane));
    EXPECT_EQ(h.header.compressedSize, 0u);
    EXPECT_TRUE(h.payload.empty());
    EXPECT_EQ(h.header.flags, 0) << "a video plane exists";
    // One entry per tile. A lent tile carries the picture generation it was lent under, and 0
    // means it is not lent, as the refinement tests below rely on.
    const std::vector<std::uint64_t>& loans = s.Tiles().Ownership().tileLoanGeneration;
    EXPECT_TRUE(
        std::all_of(loans.begin(), loans.end(), [&](std::uint64_t g) { return g == h.header.pictureGeneration; }));
    EXPECT_TRUE(s.Tiles().Encoder().tileVideoBypass.load());
}

// A video-plane keyframe leaves every tile on the lossy video picture: on a screen that then stands still the
// refinement pass must still bring each tile back exactly, or the viewers keep the lossy picture for good.
TEST(TilePlaneEncoderTest, StillScreenLentByAVideoPlaneKeyframeIsRefinedToExact) {
    constexpr std::uint32_t kWidth = 512;
    constexpr std::uint32_t kHeightPx = 256;
    TilePlaneHarness h(kWidth, kHeightPx);
    HostCaptureSession& s = *h.session;
    test::AddConfirmedVideoViewer(s, 7);
    const Picture still = test::TextPage(kWidth, kHeightPx, 3);
    ASSERT_TRUE(h.IngestAndEncode(still));
    ASSERT_EQ(h.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::VideoPlane));
    // A reference to the live state, so the loop below sees the count fall as frames are encoded.
    TilePlaneEncoderState& tp = s.Tiles().Encoder();
    EXPECT_EQ(tp.degradedTileCount.load(), tp.tileDegraded.size()) << "every lent tile owes its exact pixels";

    // The capture worker re-offers the unchanged picture while tiles are degraded.
    constexpr std::size_t kFrameBound = 40;
    std::size_t frames = 0;
    // Each round moves the clock by 100 ms, so refinement has at most 40 frames, or 4 seconds of
    // fake time, to finish. A stalled refinement then fails the checks below instead of looping
    // forever.
    while (tp.degradedTileCount.load() > 0 && frames < kFrameBound) {
        h.Advance(100);
        h.IngestAndEncode(still);
        ++frames;
    }
    EXPECT_EQ(tp.degradedTileCount.load(), 0u) << "after " << frames << " frames of a still screen";
    const std::vector<std::uint64_t>& loans = s.Tiles().Ownership().tileLoanGeneration;
    EXPECT_TRUE(std::all_of(loans.begin(), loans.end(), [](std::uint64_t loan) { return loan == 0; }))
        << "a refined tile is back on the exact plane";
    EXPECT_TRUE(test::SameRgb(h.Reference(), still.pixels));
}

TEST(TilePlaneEncoderTest, HybridTakesSmallChangesBackExactAndHandsLargeOnesToVideo) {
    constexpr std::uint32_t kWidth = 512;
    constexpr std::uint32_t kHeightPx = 256;  // 16 x 8 tiles
    TilePlaneHarness h(kWidth, kHeightPx);
    HostCaptureSession& s = *h.session;
    test::AddConfirmedVideoViewer(s, 7);
    Picture picture(kWidth, kHeightPx);
    ASSERT_TRUE(h.IngestAndEncode(picture));  // video-plane keyframe: every tile lent
    // The still picture is refined until every tile is exact again.
    TilePlaneEncoderState& tp = s.Tiles().Encoder();
    // Starting from a fully exact plane matters: otherwise refinement records for other tiles
    // would mix with the single record expected after the small change.
    for (std::size_t frames = 0; tp.degradedTileCount.load() > 0 && frames < 60; ++frames) {
        h.Advance(100);
        h.IngestAndEncode(picture);
    }
    ASSERT_EQ(tp.degradedTileCount.load(), 0u);
    // Tile column 3, row 3 of a 16-column grid: 3 * 16 + 3 = 51.
    const std::size_t small = TileIndexAt(96, 96, kWidth);

    // Lent tiles are re-announced by the ownership sweep; only the other records are of interest here.
    const auto exactRecords = [&] {
        std::vector<ParsedRecord> exact;
        for (const ParsedRecord& record : test::TileRecords(h.Records())) {
            if (record.Mode() != TileMode::VideoHandoff) {
                exact.push_back(record);
            }
        }
        return exact;
    };
    // Alternating black and white columns give exactly two colours, which is why the record below
    // must be Bitmap2.
    picture.Paint(96, 96, 32, 32, [](auto x, auto) { return x % 2 ? 0xFF000000u : 0xFFFFFFFFu; });
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    const std::vector<ParsedRecord> exact = exactRecords();
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].Mode(), TileMode::Bitmap2) << "a few calm tiles come back to the exact plane";
    EXPECT_EQ(TileIndexAt(exact[0].header.rect.x, exact[0].header.rect.y, kWidth), small);
    // The loan and the told-exact flag have to change together: the tile is no longer lent, and
    // the viewers have been told so. The large change below flips both back.
    EXPECT_EQ(s.Tiles().Ownership().tileLoanGeneration[small], 0u);
    EXPECT_EQ(s.Tiles().Ownership().tileToldExact[small], 1);

    // Rows 64 to 223 cover tile rows 2 to 6, so 5 * 16 = 80 of the 128 tiles change, the small one
    // among them. In the fill, % binds tighter than <<, so the value is reduced to one byte and
    // then moved into the green channel.
    picture.Paint(0, 64, kWidth, 160, [](auto x, auto y) { return 0xFF000000u | (x * 3 + y) % 256 << 8; });
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    bool handedWithThisFrame = false;
    for (const ParsedRecord& record : test::TileRecords(h.Records())) {
        // The ownership sweep may announce lent tiles as well, so the record is matched by tile
        // and its generation is compared with this frame's. The size is checked first because a
        // fixed-extent span must be built from exactly that many bytes.
        if (record.Mode() == TileMode::VideoHandoff && record.body.size() == kGenerationBodyBytes &&
            TileIndexAt(record.header.rect.x, record.header.rect.y, kWidth) == small) {
            handedWithThisFrame = ParseGeneration(std::span<const std::uint8_t, kGenerationBodyBytes>(
                                      record.body.data(), kGenerationBodyBytes)) == h.header.pictureGeneration;
        }
    }
    EXPECT_TRUE(handedWithThisFrame) << "too many tiles changed: the exact tile goes back to video";
    EXPECT_EQ(s.Tiles().Ownership().tileLoanGeneration[small], h.header.pictureGeneration);
    EXPECT_EQ(s.Tiles().Ownership().tileToldExact[small], 0);
    EXPECT_EQ(s.Tiles().Encoder().tileDegraded[small], 1) << "refinement owes the exact pixels";
}

// Motion hands the same tiles to the video plane frame after frame. When it ends, every tile it touched shows a lossy
// video picture, also those that were lent already before their last change: refinement must bring them all back
// exactly once the screen stands still.
TEST(TilePlaneEncoderTest, TilesHandedToVideoAgainAndAgainAreRefinedOnceMotionEnds) {
    constexpr std::uint32_t kWidth = 1024;
    constexpr std::uint32_t kHeightPx = 512;  // more tiles than a frame may take back exactly
    TilePlaneHarness h(kWidth, kHeightPx);
    HostCaptureSession& s = *h.session;
    test::AddConfirmedVideoViewer(s, 7);
    Picture picture(kWidth, kHeightPx);
    ASSERT_TRUE(h.IngestAndEncode(picture));  // video-plane keyframe: every tile lent
    TilePlaneEncoderState& tp = s.Tiles().Encoder();
    // Re-offers whatever the picture holds at the time of the call, since it is captured by
    // reference. The first call therefore refines the grey start picture, the second one the last
    // motion frame.
    const auto settle = [&] {
        for (std::size_t frames = 0; tp.degradedTileCount.load() > 0 && frames < 60; ++frames) {
            h.Advance(100);
            h.IngestAndEncode(picture);
        }
    };
    settle();
    ASSERT_EQ(tp.degradedTileCount.load(), 0u);

    // Each step adds 5 * 3 = 15 to the green value modulo 256, so every pixel differs from the
    // frame before and all 32 * 16 = 512 tiles are damaged each time.
    for (std::uint32_t frame = 1; frame <= 4; ++frame) {
        picture.Paint(0, 0, kWidth, kHeightPx,
                      [frame](auto x, auto y) { return 0xFF000000u | ((x + 5 * frame) * 3 + y) % 256 << 8; });
        h.Advance(33);
        ASSERT_TRUE(h.IngestAndEncode(picture));
    }
    ASSERT_NE(s.Tiles().Ownership().tileLoanGeneration[0], 0u) << "the motion went to the video plane";
    // The plane was fully exact before the motion, so a full count can only come from tiles marked
    // again while they were being handed over.
    EXPECT_EQ(tp.degradedTileCount.load(), tp.tileDegraded.size()) << "every tile the motion last touched is lossy";

    settle();
    EXPECT_EQ(tp.degradedTileCount.load(), 0u);
    const std::vector<std::uint64_t>& loans = s.Tiles().Ownership().tileLoanGeneration;
    EXPECT_TRUE(std::all_of(loans.begin(), loans.end(), [](std::uint64_t loan) { return loan == 0; }))
        << "every tile is back on the exact plane";
    EXPECT_TRUE(test::SameRgb(h.Reference(), picture.pixels));
}

TEST(TilePlaneEncoderTest, UnresolvedVideoDamageWakesTheWorkerAndOlderFramesAreDropped) {
    using namespace std::chrono_literals;
    TilePlaneHarness h(kSide, kHeight);
    HostCaptureSession& s = *h.session;
    s.Ingest().SetRunning(true);  // accepting work without running threads
    // A zero timeout turns the wait into a poll. It must be false here, or the true result after
    // the damage is noted would prove nothing.
    EXPECT_FALSE(s.WaitForReadyFrame(0ms));
    // The last two values are the tile columns and rows: 104 / 32 and 200 / 32 rounded up give 4
    // and 7.
    const VideoDamageGrid grid{kSide, kHeight, 4, 7};
    s.videoPlane.AuRing().NoteCapturedVideoDamage({}, 5, true, grid);
    EXPECT_TRUE(s.WaitForReadyFrame(0ms)) << "damage captured but not settled against the tile plane";
    s.videoPlane.AuRing().ResolveVideoDamageWithoutHandoffs();
    EXPECT_FALSE(s.WaitForReadyFrame(0ms));

    // Ingest increments the serial before using it, so this picture is captured as number 4, which
    // is below the 5 noted with the damage.
    h.serial = 3;  // the next frame was captured before the settled damage
    h.Ingest(Picture(kSide, kHeight));
    EXPECT_FALSE(h.Encode());
    // Dropping the frame must also hand its slot back, or a stale picture would keep the slot
    // occupied.
    EXPECT_EQ(s.Tiles().Slot(0).state.load(), TilePlane::kSlotFree);
    EXPECT_FALSE(s.fullTileFrameSent.load()) << "nothing was built from the stale frame";
    s.Ingest().SetRunning(false);
}

TEST(TilePlaneEncoderTest, ScrollIsReplayedAsCopiesAndOnlyExposedTilesAreSent) {
    if (!g_sharpTextMode) {
        GTEST_SKIP() << "scroll detection runs in sharp-text mode only";
    }
    constexpr std::uint32_t kWidth = 256;
    constexpr std::uint32_t kHeight = 256;
    constexpr std::uint32_t kShift = 40;
    TilePlaneHarness h(kWidth, kHeight);
    // The page is 40 rows taller than the window. One picture shows rows 0 to 255 and the other
    // rows 40 to 295, so the content moves up by 40 and only rows 216 to 255 are new. The page has
    // the window's width, which is why kWidth serves as the stride in both fills.
    const Picture page = test::TextPage(kWidth, kHeight + kShift, 11);
    Picture before(kWidth, kHeight);
    Picture after(kWidth, kHeight);
    before.Paint(0, 0, kWidth, kHeight, [&](auto x, auto y) { return page.pixels[std::size_t{y} * kWidth + x]; });
    after.Paint(0, 0, kWidth, kHeight,
                [&](auto x, auto y) { return page.pixels[std::size_t{y + kShift} * kWidth + x]; });
    ASSERT_TRUE(h.IngestAndEncode(before));
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(after));

    const std::vector<ParsedRecord> tiles = test::TileRecords(h.Records());
    const auto copies = std::count_if(tiles.begin(), tiles.end(),
                                      [](const ParsedRecord& r) { return r.Mode() == TileMode::CopyRect; });
    EXPECT_GE(copies, 1);
    for (const ParsedRecord& record : tiles) {
        if (record.Mode() != TileMode::CopyRect) {
            // A tile sent with pixels must reach into the exposed rows from 216 on. The tile row
            // at y = 192 ends at 224 and passes; the one at y = 160 ends at 192 and could have
            // been copied completely.
            EXPECT_GE(record.header.rect.y + 32u, kHeight - kShift)
                << "tile at y=" << record.header.rect.y << " was moved, not exposed";
        }
    }
    // The two bottom tile rows hold 2 * 8 = 16 tiles, so if all of them are sent, the limit leaves
    // room for at most three copies.
    EXPECT_LT(tiles.size(), 20u) << "64 tiles changed; the copies replace almost all of them";
    EXPECT_TRUE(test::SameRgb(h.Reference(), after.pixels));
}

TEST(TilePlaneEncoderTest, LossyTilesScrollAsMovesAndWaitForRefinement) {
    if (!g_sharpTextMode) {
        GTEST_SKIP() << "scroll detection runs in sharp-text mode only";
    }
    constexpr std::uint32_t kWidth = 512;
    constexpr std::uint32_t kHeight = 256;
    constexpr std::uint32_t kShift = 40;
    TilePlaneHarness h(kWidth, kHeight);
    // A plain keyframe goes first so that the page arrives as a delta. A keyframe would carry it
    // exactly and leave no lossy tiles to scroll.
    ASSERT_TRUE(h.IngestAndEncode(Picture(kWidth, kHeight)));
    Picture page(kWidth, kHeight + kShift);
    page.Paint(0, 0, kWidth, kHeight + kShift, [](auto x, auto y) {
        return 0xFF000000u | (x * 7 + y * 3) % 256 << 16 | (y * 5 + (x ^ y)) % 256 << 8 | (x * y / 7) % 256;
    });
    Picture before(kWidth, kHeight);
    Picture after(kWidth, kHeight);
    before.Paint(0, 0, kWidth, kHeight, [&](auto x, auto y) { return page.pixels[std::size_t{y} * kWidth + x]; });
    after.Paint(0, 0, kWidth, kHeight,
                [&](auto x, auto y) { return page.pixels[std::size_t{y + kShift} * kWidth + x]; });
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(before));  // one big change: sent lossily
    const TilePlaneEncoderState& tp = h.session->Tiles().Encoder();
    ASSERT_GT(tp.degradedTileCount.load(), 0u);
    // Reference returns a copy, so this keeps the lossy rows as they were before the scroll
    // changes the encoder's state.
    const std::vector<std::uint32_t> lossy = h.Reference();

    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(after));
    const std::vector<ParsedRecord> tiles = test::TileRecords(h.Records());
    EXPECT_GE(std::count_if(tiles.begin(), tiles.end(),
                            [](const ParsedRecord& r) { return r.Mode() == TileMode::CopyRect; }),
              1);
    for (const ParsedRecord& record : tiles) {
        if (record.Mode() != TileMode::CopyRect) {
            EXPECT_GE(record.header.rect.y + 32u, kHeight - kShift) << "moved tile at y=" << record.header.rect.y;
        }
    }
    // The viewer's lossy rows moved up; the tiles they fill stay degraded for refinement.
    const std::vector<std::uint32_t> moved = h.Reference();
    // Stops at 192 because the next tile row, 192 to 223, contains exposed rows from 216 on and
    // may be sent anew. The highest source row read is 191 + 40 = 231, still inside the old
    // picture. The comparison is against the lossy reference and not the page: a copy must move
    // what the viewer really has.
    for (std::uint32_t y = 0; y < 192; ++y) {
        ASSERT_TRUE(std::equal(moved.begin() + std::ptrdiff_t{y} * kWidth,
                               moved.begin() + std::ptrdiff_t{y + 1} * kWidth,
                               lossy.begin() + std::ptrdiff_t{y + kShift} * kWidth))
            << "row " << y;
    }
    EXPECT_GT(tp.degradedTileCount.load(), 0u);
}

TEST(TilePlaneEncoderTest, ScrollDetectionRestsForThirtyFramesAfterThreeRunsWithoutAMove) {
    if (!g_sharpTextMode) {
        GTEST_SKIP() << "scroll detection runs in sharp-text mode only";
    }
    TilePlaneHarness h(256, 256);
    Picture picture = test::TextPage(256, 256, 2);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    TilePlaneEncoderState& tp = h.session->Tiles().Encoder();
    // The fixed seed repeats the same noise on each run of the test.
    std::mt19937 random{1};
    // Replaces rows 96 to 191 with fresh noise. Much of the picture changes, yet no row is a
    // shifted old one, so the detector has a reason to run and no move to find.
    const auto changeText = [&] {
        picture.Paint(0, 96, 256, 96, [&](auto, auto) { return test::Noise(random); });
        h.Advance(16);
        h.IngestAndEncode(picture);
    };
    for (int run = 0; run < 3; ++run) {
        changeText();
    }
    EXPECT_EQ(tp.scrollCooldownFrames, 30u);
    // Noted after the third run, so the next frame can show that the detector was skipped while
    // the cooldown went from 30 to 29.
    const std::int32_t runs = tp.scrollStats.runs;
    changeText();
    EXPECT_EQ(tp.scrollStats.runs, runs) << "the detector rests";
    EXPECT_EQ(tp.scrollCooldownFrames, 29u);
}

TEST(TilePlaneEncoderTest, CursorRecordFollowsThePositionAndTellsRemoteMovesApart) {
    TilePlaneHarness h(kSide, kSide);
    Picture picture(kSide, kSide);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    // Gives the position from the last encoded frame, or nothing when that frame carries no cursor
    // record. The size check has to come before the fixed-extent span is built.
    const auto cursorOf = [&]() -> std::optional<CursorBody> {
        for (const ParsedRecord& record : h.Records()) {
            if (record.Mode() == TileMode::Cursor && record.body.size() == kCursorBodyBytes) {
                return ParseCursor(
                    std::span<const std::uint8_t, kCursorBodyBytes>(record.body.data(), kCursorBodyBytes));
            }
        }
        return std::nullopt;
    };
    const auto nextFrame = [&] {
        // Inverting the colour bits makes the pixel differ from the previous frame on every call,
        // so each delta has a tile to send even if the cursor record is absent.
        picture.At(40, 70) ^= 0x00FFFFFFu;  // keep something to send
        h.Advance(16);
        return h.IngestAndEncode(picture);
    };
    // The offsets are process-wide, so the values found here are put back at the end for the tests
    // that follow.
    const std::int32_t savedX = g_monitorOffsetX.load();
    const std::int32_t savedY = g_monitorOffsetY.load();
    g_monitorOffsetX.store(0);
    g_monitorOffsetY.store(0);
    ASSERT_TRUE(nextFrame());
    ASSERT_TRUE(cursorOf());
    ASSERT_TRUE(nextFrame());
    EXPECT_FALSE(cursorOf()) << "an unchanged position is not repeated";

    // The test moves the monitor's origin instead of the pointer. A pointer at 0 then lies at 0 -
    // (-100) = 100 and 0 - (-50) = 50 relative to the monitor.
    g_monitorOffsetX.store(-100);
    g_monitorOffsetY.store(-50);
    // The fake clock counts nanoseconds and this global milliseconds. The next frame advances time
    // by 16 ms, so the remote input is 16 ms old when the cursor is judged.
    g_lastRemoteInjectMs.store(test::FakeNow() / 1'000'000);
    ASSERT_TRUE(nextFrame());
    const std::optional<CursorBody> moved = cursorOf();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->kind, kCursorPacketKind);
    EXPECT_EQ(moved->x, 100);
    EXPECT_EQ(moved->y, 50);
    EXPECT_EQ(moved->localMove, 0) << "remote input moved it a moment ago";
    g_monitorOffsetX.store(savedX);
    g_monitorOffsetY.store(savedY);
    g_lastRemoteInjectMs.store(-1);
}

TEST(TilePlaneEncoderTest, TileChangedWithoutDamageIsFoundByTheAuditAndSent) {
    // Created before the harness so that the log lines of every encode below are captured.
    test::LogCapture logs;
    TilePlaneHarness h(kSide, kSide);
    Picture picture(kSide, kSide);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    // The picture is only 104 rows high, so the paint is clipped to rows 96 to 103 and the changed
    // tile is 32 by 8 pixels.
    picture.Paint(kTileX, kTileY, 32, 32, [](auto, auto) { return 0xFF00FF00u; });
    h.PlaceWithoutDamage(picture);
    h.Advance(16);
    // Encodes directly, since another ingest would compare the pictures and publish the very
    // damage this test withholds.
    ASSERT_TRUE(h.Encode());
    const std::vector<ParsedRecord> tiles = test::TileRecords(h.Records());
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].header.rect.x, kTileX);
    EXPECT_EQ(tiles[0].header.rect.y, kTileY);
    EXPECT_TRUE(logs.Contains("[REFRESH-AUDIT]"));
}

TEST(TilePlaneEncoderTest, BlackReadbackBurstIsRefusedAndTheTilesStaySuspectUntilRealPixelsCome) {
    constexpr std::uint32_t kWidth = 512;
    constexpr std::uint32_t kHeight = 256;
    TilePlaneHarness h(kWidth, kHeight);
    Picture picture = test::TextPage(kWidth, kHeight, 5);
    ASSERT_TRUE(h.IngestAndEncode(picture));
    Picture black = picture;
    // Rows 64 to 159 are tile rows 2 to 4 across 16 columns, and the zero words have no alpha
    // either.
    black.Paint(0, 64, kWidth, 96, [](auto, auto) { return 0u; });  // 48 tiles
    h.Advance(16);
    // The result is not checked, because what matters is that no record of this frame touches the
    // black band.
    h.IngestAndEncode(black);
    for (const ParsedRecord& record : test::TileRecords(h.Records())) {
        EXPECT_FALSE(record.header.rect.y >= 64 && record.header.rect.y < 160) << "black tile shipped";
    }
    EXPECT_TRUE(h.session->TileIsSuspect(3, 2));
    EXPECT_TRUE(test::SameRgb(h.Reference(), picture.pixels)) << "the reference keeps the real pixels";

    // Built from the original picture, not the black one. The other 47 tiles of the band return to
    // what the reference already holds, so they need no record; only the blue tile at (96, 64)
    // really differs. Had the black pixels entered the reference, all 48 would have to be sent.
    Picture fresh = picture;
    fresh.Paint(96, 64, 32, 32, [](auto, auto) { return 0xFF0000FFu; });
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(fresh));
    const std::vector<ParsedRecord> tiles = test::TileRecords(h.Records());
    ASSERT_EQ(tiles.size(), 1u) << "only the tile whose real pixels changed";
    EXPECT_EQ(tiles[0].header.rect.x, 96);
    EXPECT_TRUE(test::SameRgb(h.Reference(), fresh.pixels));
}

TEST(TilePlaneEncoderTest, RefinementFramesStayWithinThePacedAllowanceUntilEveryTileIsExact) {
    constexpr std::uint32_t kWidth = 512;
    constexpr std::uint32_t kHeight = 256;
    TilePlaneHarness h(kWidth, kHeight);
    ASSERT_TRUE(h.IngestAndEncode(Picture(kWidth, kHeight)));
    // Every tile turns into a smooth, many-coloured picture at once: sent lossily under pressure.
    Picture scene(kWidth, kHeight);
    // Red follows x and green follows y, so each of a tile's 1024 pixels has its own colour and no
    // palette mode can carry the tile exactly.
    scene.Paint(0, 0, kWidth, kHeight,
                [](auto x, auto y) { return 0xFF000000u | (x % 256) << 16 | (y % 256) << 8 | ((x + y) / 3 % 256); });
    h.Advance(16);
    ASSERT_TRUE(h.IngestAndEncode(scene));
    TilePlaneEncoderState& tp = h.session->Tiles().Encoder();
    const std::uint32_t degraded = tp.degradedTileCount.load();
    ASSERT_GT(degraded, 0u);

    // Idle link, one second between frames: 40 bytes per ms of credit, at most 64 KiB.
    constexpr std::size_t kCreditCap = 65'536;
    constexpr std::size_t kOneTile = 14 + 32 * 32 * 4 + 14 + 8;
    // One second of credit is 1000 * 40 = 40,000 bytes, below the cap. The division rounds up and
    // two frames are added as slack. If all 128 tiles are degraded, 128 * 4132 = 528,896 bytes
    // need 14 frames, so the bound is 16.
    const std::size_t frameBound = (degraded * kOneTile + 40'000 - 1) / 40'000 + 2;
    std::size_t frames = 0;
    while (tp.degradedTileCount.load() > 0 && frames < frameBound) {
        h.Advance(1000);
        h.IngestAndEncode(scene);
        ++frames;
        // Allows one tile beyond the cap, 65,536 + 4,132 = 69,668 bytes, so the last tile of a
        // frame may overshoot the credit. The bound is on the size before compression.
        EXPECT_LE(h.header.rawSize, kCreditCap + kOneTile) << "frame " << frames;
    }
    EXPECT_EQ(tp.degradedTileCount.load(), 0u) << "after " << frames << " refinement frames";
    EXPECT_TRUE(test::SameRgb(h.Reference(), scene.pixels));
}

}  // namespace
}  // namespace vorlyn
