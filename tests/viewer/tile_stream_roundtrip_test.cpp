// End to end: synthetic desktops through the host's ingest and tile plane encoder into the viewer's decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/capture/tiles/plane_digest.h"
#include "tests/host/capture/tile_plane_fixture.h"
#include "viewer/client_decode_session.h"

namespace vorlyn {
namespace {

using test::Picture;
using test::TilePlaneHarness;

constexpr std::uint32_t kDesktopWidth = 320;
constexpr std::uint32_t kDesktopHeight = 224;  // 10 x 7 tiles

// The frames of one synthetic desktop sequence, starting with its first picture.
struct Sequence {
    // Becomes part of the test name, so it must be unique among the sequences and hold only
    // characters GoogleTest accepts there.
    const char* name;
    // A function and not a finished list, so the pictures are made when a test runs. Fixed seeds
    // make repeated calls return the same frames.
    std::function<std::vector<Picture>()> frames;
};

std::vector<Picture> Typing() {
    Picture screen = test::TextPage(kDesktopWidth, kDesktopHeight, 21);
    screen.Paint(40, 80, 240, 100, [](auto, auto) { return 0xFFFFFFFFu; });  // the text area
    std::vector<Picture> frames{screen};
    std::mt19937 random{5};
    for (std::uint32_t letter = 0; letter < 24; ++letter) {
        // Letters are 7 wide and 9 apart. The last starts at 44 + 23 * 9 = 251 and ends at column
        // 257, inside the text area that reaches to 279.
        const std::uint32_t x = 44 + (letter % 24) * 9;
        // Rows 90 to 99 cross the tile border at 96, so a letter can touch two rows of tiles.
        // Earlier letters stay, as the same screen is painted on.
        screen.Paint(x, 90, 7, 10, [&](auto, auto) { return random() % 2 ? 0xFF202020u : 0xFFFFFFFFu; });
        frames.push_back(screen);
    }
    return frames;
}

std::vector<Picture> Scroll() {
    // The last view starts at row 160 and needs 160 + 224 = 384 rows, within the 424 of the page.
    const Picture page = test::TextPage(kDesktopWidth, kDesktopHeight + 200, 8);
    std::vector<Picture> frames;
    // Five frames, 40 rows apart. A step is one tile plus 8 rows, so moved content does not line
    // up with the tile grid.
    for (std::uint32_t offset = 0; offset <= 160; offset += 40) {
        Picture view(kDesktopWidth, kDesktopHeight);
        view.Paint(0, 0, kDesktopWidth, kDesktopHeight,
                   [&](auto x, auto y) { return page.pixels[std::size_t{y + offset} * kDesktopWidth + x]; });
        frames.push_back(view);
    }
    return frames;
}

std::vector<Picture> SolidFill() {
    Picture screen = test::TextPage(kDesktopWidth, kDesktopHeight, 3);
    std::vector<Picture> frames{screen};
    // The edges lie off the tile grid (columns 17 to 266, rows 23 to 172), so border tiles mix the
    // fill with the old text.
    screen.Paint(17, 23, 250, 150, [](auto, auto) { return 0xFF3366CCu; });
    frames.push_back(screen);
    return frames;
}

std::vector<Picture> WindowDrag() {
    const Picture desktop(kDesktopWidth, kDesktopHeight, 0xFF204060u);
    const Picture window = test::TextPage(120, 90, 4);
    std::vector<Picture> frames;
    for (std::uint32_t step = 0; step < 8; ++step) {
        // Starts again from the plain desktop for each step, so the area the window leaves behind
        // has to be restored as well.
        Picture screen = desktop;
        // At step 7 the window is at (171, 97) and ends at column 290 and row 186, still inside
        // the desktop.
        const std::uint32_t left = 10 + step * 23;
        const std::uint32_t top = 20 + step * 11;
        screen.Paint(left, top, 120, 90, [&](auto x, auto y) {
            // Paint passes coordinates relative to the painted area, so 0, 119 and 89 are the
            // window's own edges and become a black frame one pixel wide.
            return x == 0 || y == 0 || x == 119 || y == 89 ? 0xFF000000u : window.pixels[std::size_t{y} * 120 + x];
        });
        frames.push_back(screen);
    }
    return frames;
}

std::vector<Picture> PhotoNoise() {
    Picture screen = test::TextPage(kDesktopWidth, kDesktopHeight, 9);
    std::vector<Picture> frames{screen};
    std::mt19937 random{17};
    for (int frame = 0; frame < 6; ++frame) {
        // Smooth colour with grain, as in a photo or a video playing in a window.
        const std::uint32_t phase = random() % 64;
        // The area covers exactly 5 x 3 tiles. Grain is drawn anew for each pixel and frame, so
        // there is no earlier content that could simply be moved.
        screen.Paint(64, 64, 160, 96, [&](auto x, auto y) {
            const std::uint32_t grain = random() % 6;
            return 0xFF000000u | ((x + phase + grain) % 256) << 16 | ((y * 2 + grain) % 256) << 8 | ((x + y) % 256);
        });
        frames.push_back(screen);
    }
    return frames;
}

// A many-coloured picture (sent lossily as one big change), then scrolled: the lossy rows travel as moves.
std::vector<Picture> LossyScroll() {
    // The last offset is 160, so the final view ends exactly on the page's last row.
    constexpr std::uint32_t kPageHeight = kDesktopHeight + 160;
    Picture page(kDesktopWidth, kPageHeight);
    page.Paint(0, 0, kDesktopWidth, kPageHeight, [](auto x, auto y) {
        return 0xFF000000u | (x * 7 + y * 3) % 256 << 16 | (y * 5 + (x ^ y)) % 256 << 8 | (x * y / 7) % 256;
    });
    // A text page goes first, so the many-coloured picture arrives as a change to an existing
    // picture and not as the opening one.
    std::vector<Picture> frames{test::TextPage(kDesktopWidth, kDesktopHeight, 12)};
    for (std::uint32_t offset = 0; offset <= 160; offset += 40) {
        Picture view(kDesktopWidth, kDesktopHeight);
        view.Paint(0, 0, kDesktopWidth, kDesktopHeight,
                   [&](auto x, auto y) { return page.pixels[std::size_t{y + offset} * kDesktopWidth + x]; });
        frames.push_back(view);
    }
    return frames;
}

std::vector<Picture> FullScreenChange() {
    return {test::TextPage(kDesktopWidth, kDesktopHeight, 1), test::TextPage(kDesktopWidth, kDesktopHeight, 2),
            Picture(kDesktopWidth, kDesktopHeight, 0xFF112233u)};
}

// The viewer's exact canvas against the host's reference and, for tiles sent exactly, against the source.
void ExpectViewerMatches(const TilePlaneHarness& host, const ClientDecodeSession& viewer, const Picture& source,
                         const std::string& where) {
    const std::vector<std::uint32_t> reference = host.Reference();
    // A failed ASSERT in this helper ends only the helper; the calling test goes on with its next
    // frame. The where text tells which frame failed.
    ASSERT_TRUE(test::SameRgb(viewer.Canvas(), reference)) << where << ": viewer and host reference differ";
    const TilePlaneEncoderState& tp = host.session->Tiles().Encoder();
    const std::uint32_t tilesX = (kDesktopWidth + 31) / 32;
    for (std::uint32_t y = 0; y < kDesktopHeight; ++y) {
        for (std::uint32_t x = 0; x < kDesktopWidth; ++x) {
            const std::size_t tile = std::size_t{y / 32} * tilesX + x / 32;
            const std::size_t pixel = std::size_t{y} * kDesktopWidth + x;
            // Degraded or suspect tiles may differ from the source for now and are held only to
            // the host's reference, checked above. The other tiles must already equal the source.
            if (tp.tileDegraded[tile] == 0 && !host.session->TileIsSuspect(x / 32, y / 32)) {
                // The mask drops the top byte, so alpha is not compared.
                ASSERT_EQ(viewer.Canvas()[pixel] & 0xFFFFFFu, source.pixels[pixel] & 0xFFFFFFu)
                    << where << ": exact tile differs at " << x << "," << y;
            }
        }
    }
}

// The sequence, and whether the ingest gets capture's damage (the changed pixels' bounds) or compares whole frames.
class RoundTrip : public ::testing::TestWithParam<std::tuple<Sequence, bool>> {};

TEST_P(RoundTrip, ViewerHoldsWhatTheHostBelievesAndRefinementMakesItExact) {
    TilePlaneHarness host(kDesktopWidth, kDesktopHeight);
    DecodeSessionLink link;
    ClientDecodeSession viewer(link);
    const auto& [sequence, withDamage] = GetParam();
    const std::vector<Picture> frames = sequence.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        host.Advance(33);
        // The first frame has no predecessor to compare with. Its list stays empty and is not
        // passed on, as the call below sends null for i = 0.
        const std::vector<RECT> damage = i == 0 ? std::vector<RECT>{} : test::ChangedBounds(frames[i - 1], frames[i]);
        // When the host has nothing to send, the viewer keeps its canvas and is still checked
        // against the new picture.
        if (host.IngestAndEncode(frames[i], withDamage && i > 0 ? &damage : nullptr)) {
            viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
        }
        ExpectViewerMatches(host, viewer, frames[i], "frame " + std::to_string(i));
    }

    // Idle link: one second between re-offered frames earns 40 bytes per ms of refinement credit.
    TilePlaneEncoderState& tp = host.session->Tiles().Encoder();
    const std::size_t degraded = tp.degradedTileCount.load();
    // A tile is counted as 4096 pixel bytes plus 36, and an idle second pays for 40,000 bytes. The
    // division rounds up, and 2 frames are added as slack: 70 degraded tiles need 289,240 bytes,
    // so 8 frames, and the bound is 10.
    const std::size_t bound = (degraded * (32 * 32 * 4 + 36) + 40'000 - 1) / 40'000 + 2;
    std::size_t idleFrames = 0;
    // The bound ends the loop if refinement stalls, and the count check after it then reports the
    // tiles still degraded.
    while (tp.degradedTileCount.load() > 0 && idleFrames < bound) {
        host.Advance(1000);
        // The last picture is offered again without damage, so whatever is sent now comes from
        // refinement and not from new content.
        if (host.IngestAndEncode(frames.back())) {
            viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
        }
        ++idleFrames;
        ExpectViewerMatches(host, viewer, frames.back(), "refinement frame " + std::to_string(idleFrames));
    }
    EXPECT_EQ(tp.degradedTileCount.load(), 0u) << degraded << " degraded tiles, " << idleFrames << " idle frames";
    EXPECT_TRUE(test::SameRgb(viewer.Canvas(), frames.back().pixels)) << "the viewer ends with the exact picture";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, RoundTrip,
    ::testing::Combine(::testing::Values(Sequence{"Typing", Typing}, Sequence{"Scroll40", Scroll},
                                         Sequence{"SolidFill", SolidFill}, Sequence{"WindowDrag", WindowDrag},
                                         Sequence{"PhotoNoise", PhotoNoise}, Sequence{"LossyScroll", LossyScroll},
                                         Sequence{"FullScreenChange", FullScreenChange}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Sequence, bool>>& info) {
        // Gives names such as Scroll40CaptureDamage. Seven sequences with two damage settings make
        // 14 tests.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "CaptureDamage" : "FullCompare");
    });

TEST(LowBandwidthKeyframeTest, ViewerShowsTheHalvedPictureTheHostExpectsUntilRefinementMakesItExact) {
    TilePlaneHarness host(kDesktopWidth, kDesktopHeight);
    test::AddLaggingVideoViewer(*host.session, 3);
    // The keyframe mode asserted below depends on this state, so a broken setup stops here instead
    // of failing later with a less clear message.
    ASSERT_TRUE(host.session->ViewerVideoSummary().allLagging);
    DecodeSessionLink link;
    ClientDecodeSession viewer(link);
    const Picture picture = test::TextPage(kDesktopWidth, kDesktopHeight, 30);
    ASSERT_TRUE(host.IngestAndEncode(picture));
    ASSERT_EQ(host.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::LowBandwidthYuv));
    // Half the width and height in 4:2:0: 160 * 112 * 3 / 2 = 26,880 bytes.
    EXPECT_EQ(host.header.rawSize, (kDesktopWidth / 2) * (kDesktopHeight / 2) * 3 / 2);
    viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
    EXPECT_TRUE(test::SameRgb(viewer.Canvas(), host.Reference())) << "the host's reference is the upsampled picture";
    TilePlaneEncoderState& tp = host.session->Tiles().Encoder();
    // The whole picture was sent at reduced resolution, so no tile may count as exact yet.
    EXPECT_EQ(tp.degradedTileCount.load(), tp.tileDegraded.size());

    // The same estimate as in the round trip above, here for the full set of tiles.
    const std::size_t bound = (tp.tileDegraded.size() * (32 * 32 * 4 + 36) + 40'000 - 1) / 40'000 + 2;
    for (std::size_t frame = 0; frame < bound && tp.degradedTileCount.load() > 0; ++frame) {
        host.Advance(1000);
        if (host.IngestAndEncode(picture)) {
            viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
        }
        // The reference is checked after each refinement frame, so a viewer drifting from the host
        // is caught at that frame and not only at the end.
        ASSERT_TRUE(test::SameRgb(viewer.Canvas(), host.Reference())) << "refinement frame " << frame;
    }
    EXPECT_EQ(tp.degradedTileCount.load(), 0u);
    EXPECT_TRUE(test::SameRgb(viewer.Canvas(), picture.pixels));
}

TEST(KeyframeGateTest, ViewerJoiningMidStreamOrLosingAFrameDrawsNothingUntilTheNextKeyframe) {
    TilePlaneHarness host(kDesktopWidth, kDesktopHeight);
    DecodeSessionLink firstLink;
    DecodeSessionLink laterLink;
    ClientDecodeSession first(firstLink);
    ClientDecodeSession later(laterLink);
    const std::vector<Picture> frames = Typing();

    // Encodes a picture once and gives that one frame to the first viewer and, if asked, to the
    // later one. It returns false when the host had nothing to send, which the callers treat as a
    // failed setup.
    const auto step = [&](const Picture& picture, bool toLater, bool damageForFirst) {
        host.Advance(33);
        if (!host.IngestAndEncode(picture)) {
            return false;
        }
        // The damage is done to a copy, because the later viewer must get the intact bytes of the
        // same frame.
        std::vector<std::uint8_t> damaged = host.payload;
        if (damageForFirst && !damaged.empty()) {
            std::fill(damaged.begin(), damaged.end(), std::uint8_t{0xEE});
        }
        first.DecodeAndRenderFrame(host.header, damageForFirst ? damaged.data() : host.payload.data(), false);
        if (toLater) {
            later.DecodeAndRenderFrame(host.header, host.payload.data(), false);
        }
        return true;
    };
    // This opening frame goes to the first viewer only, so the later one has no base picture when
    // the next frame reaches it.
    ASSERT_TRUE(step(frames[0], false, false));
    ASSERT_TRUE(step(frames[1], true, false));
    // A canvas that was never sized and one that is still zero both count as having drawn nothing.
    EXPECT_TRUE(later.Canvas().empty() ||
                std::all_of(later.Canvas().begin(), later.Canvas().end(), [](std::uint32_t p) { return p == 0; }))
        << "a delta is no picture to join with";

    ASSERT_TRUE(step(frames[2], true, true));  // the first viewer cannot read this one
    // Copied out here, so that it can be compared after the next frame has been offered.
    const std::vector<std::uint32_t> frozen(first.Canvas().begin(), first.Canvas().end());
    ASSERT_TRUE(step(frames[3], true, false));
    // Frame 3 itself is intact, but it builds on frame 2, which this viewer could not read, so
    // drawing it would mix two states.
    EXPECT_TRUE(std::equal(frozen.begin(), frozen.end(), first.Canvas().begin())) << "deltas held after a loss";

    host.Advance(200);
    host.session->RequestKeyframeFromClient();
    // The one keyframe brings both viewers back: the one that lost a frame and the one that joined
    // too late.
    ASSERT_TRUE(step(frames[4], true, false));
    EXPECT_EQ(host.header.keyframe, 1);
    EXPECT_TRUE(test::SameRgb(first.Canvas(), frames[4].pixels));
    EXPECT_TRUE(test::SameRgb(later.Canvas(), frames[4].pixels));
}

TEST(PlaneOwnershipRoundTrip, DigestDisagreeingOnRowsGetsExactlyThoseRowsRepaired) {
    TilePlaneHarness host(kDesktopWidth, kDesktopHeight);
    HostCaptureSession& session = *host.session;
    constexpr std::uint64_t kViewer = 7;
    test::AddConfirmedVideoViewer(session, kViewer);

    DecodeSessionLink link;
    ClientDecodeSession viewer(link);
    const Picture picture = test::TextPage(kDesktopWidth, kDesktopHeight, 12);
    ASSERT_TRUE(host.IngestAndEncode(picture));
    ASSERT_EQ(host.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::VideoPlane));
    // Kept now because the next encode overwrites host.header, while the digest must name the
    // generation of this picture.
    const std::uint64_t presented = host.header.pictureGeneration;
    viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
    ASSERT_TRUE(host.IngestAndEncode(picture)) << "the ownership watermark goes out";
    viewer.DecodeAndRenderFrame(host.header, host.payload.data(), false);
    // The digest below quotes this watermark, so the test needs the viewer to have received one.
    ASSERT_NE(viewer.OwnershipWatermark(), 0u);

    // The viewer's own mask, with rows 1 and 4 claimed exact although the host lent them to video.
    const std::uint32_t tilesX = (kDesktopWidth + 31) / 32;
    const std::uint32_t tilesY = (kDesktopHeight + 31) / 32;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> rows(tilesY, 0);
    for (const TilePlaneState& state : viewer.PlaneStates()) {
        mask.push_back(state.showsExact ? 1 : 0);
    }
    ASSERT_EQ(mask.size(), std::size_t{tilesX} * tilesY);
    for (std::uint32_t ty = 0; ty < tilesY; ++ty) {
        // Counts the exact tiles in one row of the mask. A row has 10 tiles, so the count fits in
        // a byte.
        rows[ty] =
            static_cast<std::uint8_t>(std::count(mask.begin() + ty * tilesX, mask.begin() + (ty + 1) * tilesX, 1));
    }
    const std::set<std::uint32_t> wrongRows{1, 4};
    for (const std::uint32_t row : wrongRows) {
        // Only the counts of rows 1 and 4 are raised, by 3 tiles each. The mask stays untouched,
        // and digestHash below is taken from it.
        rows[row] = static_cast<std::uint8_t>(rows[row] + 3);
    }
    PlaneDigestWatermarkedHeader digest;
    digest.cols = static_cast<std::uint16_t>(tilesX);
    digest.rows = static_cast<std::uint16_t>(tilesY);
    digest.presentedGeneration = presented;
    digest.digestHash = PlaneMaskHash(mask);
    digest.watermark = viewer.OwnershipWatermark();
    digest.rowCount = static_cast<std::uint16_t>(tilesY);
    session.OnViewerPlaneDigest(kViewer, digest, rows.data());

    FrameHeader header;
    std::vector<std::uint8_t> payload;
    // No new picture is ingested here; the frame exists only because the digest called for
    // repairs.
    ASSERT_TRUE(session.EncodePlaneMaintenanceFrame(header, payload, false));
    std::set<std::uint32_t> repairedRows;
    for (const test::ParsedRecord& record : test::TileRecords(test::ParseRecords(header, payload))) {
        EXPECT_EQ(record.Mode(), TileMode::VideoHandoff);
        // Turns a pixel position into a tile row, so y = 128 is row 4. The set folds several
        // records in one row into a single entry.
        repairedRows.insert(record.header.rect.y / 32);
    }
    // Equality works both ways: a wrong row left out fails, and so does a repair sent for a row
    // whose count agreed.
    EXPECT_EQ(repairedRows, wrongRows);
}

}  // namespace
}  // namespace vorlyn
