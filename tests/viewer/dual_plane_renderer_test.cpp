#include "viewer/dual_plane_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vorlyn {
namespace {

using Pixels = std::vector<std::uint32_t>;

TEST(DualPlaneRendererTest, OlderPublicationsAreRefused) {
    ClientD3D11Renderer renderer;
    std::vector<TilePlaneState> grid(2);
    grid[0].exactGeneration = 5;
    renderer.PublishPlaneState(grid, 2, 1, {.publishSequence = 4});
    grid[0].exactGeneration = 3;
    renderer.PublishPlaneState(grid, 2, 1, {.publishSequence = 3});
    EXPECT_EQ(renderer.PlaneStates()[0].exactGeneration, 5u);
    EXPECT_EQ(renderer.StalePublications(), 1u);
    EXPECT_EQ(renderer.Diagnostics().publishSequence, 4u);
}

TEST(DualPlaneRendererTest, SubregionIsClippedToTheExactPlane) {
    ClientD3D11Renderer renderer;
    renderer.UpdateHostTexture(4, 3, nullptr);
    const std::vector<std::uint32_t> source(5 * 5, 7);
    renderer.UpdateHostSubregion(2, 1, 5, 5, source.data(), 5 * 4);  // runs past the right and bottom edges
    const std::vector<std::uint32_t> expected{0, 0, 0, 0,  //
                                              0, 0, 7, 7,  //
                                              0, 0, 7, 7};
    EXPECT_EQ(renderer.ExactPixels(), expected);
}

TEST(DualPlaneRendererTest, ResetPictureTakesTheNewGeneration) {
    ClientD3D11Renderer renderer;
    renderer.BeginPicture(PictureTransition::Reset, 0);
    renderer.CompletePictureTiles();
    EXPECT_EQ(renderer.Picture().state, PictureState::TilesComplete);
    renderer.BeginPicture(PictureTransition::Reset, 12);
    const RendererPicture picture = renderer.Picture();
    EXPECT_EQ(picture.id, 2u);
    EXPECT_EQ(picture.resetCount, 2u);
    EXPECT_EQ(picture.generation, 12u);
    EXPECT_EQ(picture.state, PictureState::Pending);
}

// States as the decoder records them.
TilePlaneState ExactOwned(std::uint64_t generation, std::uint64_t uploaded) {
    return {.exactGeneration = generation,
            .exactOwns = true,
            .ownerGeneration = generation,
            .heldExactGeneration = uploaded};
}

TilePlaneState HandedToVideo(std::uint64_t exactGeneration, std::uint64_t videoGeneration, std::uint64_t uploaded) {
    return {.exactGeneration = exactGeneration,
            .videoGeneration = videoGeneration,
            .exactOwns = false,
            .ownerGeneration = videoGeneration,
            .heldExactGeneration = uploaded};
}

Pixels Solid(std::size_t count, std::uint32_t colour) { return Pixels(count, colour); }

// One tile's decision: the state before (drawn as the renderer decided then), the state now and the newest video
// generation uploaded.
struct DrawCase {
    std::string name;
    TilePlaneState before;
    TilePlaneState now;
    std::uint64_t videoUploaded;
    bool exact;
    bool held;
};

void PrintTo(const DrawCase& value, std::ostream* out) { *out << value.name; }

class DrawRuleTest : public testing::TestWithParam<DrawCase> {};

TEST_P(DrawRuleTest, DecidesTheTile) {
    const DrawCase& c = GetParam();
    ClientD3D11Renderer renderer;
    if (c.videoUploaded != 0) {
        const Pixels video = Solid(32 * 32, 1);
        ASSERT_TRUE(renderer.UploadVideoFrameBgra(32, 32, reinterpret_cast<const std::uint8_t*>(video.data()), 128,
                                                  c.videoUploaded));
    }
    const std::vector<TilePlaneState> before{c.before};
    const std::vector<TilePlaneState> now{c.now};
    renderer.PublishPlaneState(before, 1, 1, {.publishSequence = 1});
    renderer.PublishPlaneState(now, 1, 1, {.publishSequence = 2});
    EXPECT_EQ(renderer.TileMask(), std::vector<std::uint8_t>{c.exact ? std::uint8_t{1} : std::uint8_t{0}});
    EXPECT_EQ(renderer.PlaneStates()[0].showsExact, c.exact);
    EXPECT_EQ(renderer.AnyHeld(), c.held);
    EXPECT_EQ(renderer.HeldTileCount(), c.held ? 1u : 0u);
    EXPECT_EQ(renderer.OwedGeneration(), c.held ? c.now.videoGeneration : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawRuleTest,
    testing::Values(
        DrawCase{"NoExactPixelsYetDrawsVideo", {}, {}, 0, false, false},
        DrawCase{"UploadedExactOverVideo", {}, ExactOwned(5, 5), 8, true, false},
        DrawCase{"ExactNotYetUploadedDrawsVideo", {}, ExactOwned(5, 4), 8, false, false},
        DrawCase{"ExactOwnerAtGenerationZeroDrawsVideo", {}, {.exactGeneration = 3, .exactOwns = true}, 0, false,
                 false},
        // The host moved the tile to video at 12; the video plane has shown 10.
        DrawCase{"HandoffAheadOfTheVideoIsHeldExact", ExactOwned(10, 10), HandedToVideo(10, 12, 10), 10, true, true},
        DrawCase{"HandoffReachedDrawsVideo", ExactOwned(10, 10), HandedToVideo(10, 12, 10), 12, false, false},
        DrawCase{"HandoffNeverHoldsATileAlreadyOnVideo", {}, HandedToVideo(10, 12, 10), 10, false, false},
        DrawCase{"VideoOverStaleExact", ExactOwned(9, 9), HandedToVideo(9, 12, 9), 10, false, false},
        DrawCase{"HeldOnlyWithItsPixelsUploaded", ExactOwned(10, 10), HandedToVideo(11, 12, 10), 10, false, false},
        DrawCase{"HandoffOlderThanTheVideoDrawsVideo", ExactOwned(10, 10), HandedToVideo(10, 10, 10), 10, false,
                 false}),
    [](const auto& info) { return info.param.name; });

class FakeClock {
public:
    ClientD3D11Renderer::Clock Function() {
        return [this] { return now; };
    }
    std::int64_t now = 1000;
};

// A 1 x 1 grid whose tile, exact at 11, the host handed to video at 12 while the video plane has shown 10.
class HeldTileTest : public testing::Test {
protected:
    void SetUp() override {
        Upload(10);
        Publish(ExactOwned(11, 11));
        Publish(HandedToVideo(11, 12, 11));
        ASSERT_TRUE(renderer.AnyHeld());
    }

    void Upload(std::uint64_t generation) {
        const Pixels video = Solid(32 * 32, 1);
        ASSERT_TRUE(renderer.UploadVideoFrameBgra(32, 32, reinterpret_cast<const std::uint8_t*>(video.data()), 128,
                                                  generation));
    }

    void Publish(const TilePlaneState& state) {
        const std::vector<TilePlaneState> grid{state};
        renderer.PublishPlaneState(grid, 1, 1, {.publishSequence = ++sequence});
    }

    FakeClock clock;
    ClientD3D11Renderer renderer{clock.Function()};
    std::uint64_t sequence = 0;
};

TEST_F(HeldTileTest, DrawsVideoOnceTheVideoPlaneReachesTheHandoff) {
    Upload(11);
    renderer.ArbitrateAllTiles(true);
    EXPECT_TRUE(renderer.AnyHeld());
    Upload(12);
    renderer.ArbitrateAllTiles(true);
    EXPECT_FALSE(renderer.AnyHeld());
    EXPECT_EQ(renderer.TileMask(), std::vector<std::uint8_t>{0});
    EXPECT_EQ(renderer.LastArbitratedVideoGeneration(), 12u);
}

TEST_F(HeldTileTest, StalledVideoTimesTheHoldOutAndThenStalls) {
    clock.now += 299;
    renderer.ArbitrateAllTiles(false);
    EXPECT_FALSE(renderer.TakeHoldTimedOut());  // not more than 299 ms yet
    clock.now += 1;
    renderer.ArbitrateAllTiles(true);
    EXPECT_TRUE(renderer.TakeHoldTimedOut());
    EXPECT_FALSE(renderer.TakeHoldTimedOut());  // taken

    // Two counted rounds so far (the hand-off's publication and one above); tick rounds do not count.
    for (int i = 0; i < 100; ++i) renderer.ArbitrateAllTiles(true);
    EXPECT_FALSE(renderer.TakeHoldStall());
    for (int i = 0; i < 87; ++i) renderer.ArbitrateAllTiles(false);
    EXPECT_FALSE(renderer.TakeHoldStall());
    renderer.ArbitrateAllTiles(false);  // the 90th
    EXPECT_TRUE(renderer.TakeHoldStall());
}

TEST_F(HeldTileTest, AdvancingVideoRestartsTheHoldClock) {
    clock.now += 1000;
    Upload(11);  // the plane moved, though not far enough for the tile
    renderer.ArbitrateAllTiles(false);
    EXPECT_TRUE(renderer.AnyHeld());
    EXPECT_FALSE(renderer.TakeHoldTimedOut());
    clock.now += 300;
    renderer.ArbitrateAllTiles(false);
    EXPECT_TRUE(renderer.TakeHoldTimedOut());
}

TEST_F(HeldTileTest, UnpresentedPictureWaitsWhileTilesAreHeld) {
    renderer.UpdateHostTexture(32, 32, Solid(32 * 32, 2).data());
    renderer.BeginPicture(PictureTransition::Reset, 0);
    renderer.CompletePictureTiles();
    int delivered = 0;
    renderer.SetFrameDeliveryCallback([&](const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint64_t, render::RowSpan) {
        ++delivered;
        return true;
    });
    // The reset dropped the video plane; the tile stays held until video reaches 12.
    Publish(HandedToVideo(11, 12, 11));
    EXPECT_TRUE(renderer.AnyHeld());
    EXPECT_FALSE(renderer.PresentLatestFrame());
    Upload(12);
    renderer.ArbitrateAllTiles(false);
    EXPECT_TRUE(renderer.PresentLatestFrame());
    EXPECT_EQ(delivered, 1);
}

TEST(DualPlaneRendererTest, VideoBelowThePictureOrTheNewestUploadIsRefused) {
    ClientD3D11Renderer renderer;
    const Pixels video = Solid(32 * 32, 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(video.data());
    ASSERT_TRUE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 20));
    EXPECT_FALSE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 19));
    EXPECT_TRUE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 0));  // unknown generation
    EXPECT_FALSE(renderer.UploadVideoFrameBgra(32, 32, bytes, 127, 21));  // stride short of the width

    renderer.BeginPicture(PictureTransition::Reset, 30);
    EXPECT_FALSE(renderer.VideoPlaneActive());
    EXPECT_FALSE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 25));
    EXPECT_FALSE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 0));  // 0 is below the picture's 30
    EXPECT_FALSE(renderer.VideoPlaneActive());
    EXPECT_TRUE(renderer.UploadVideoFrameBgra(32, 32, bytes, 128, 30));
    EXPECT_TRUE(renderer.VideoPlaneActive());
    EXPECT_EQ(renderer.Diagnostics().judgedVideoGeneration, 30u);
}

TEST(DualPlaneRendererTest, FirstVideoOfASizeResizesTheExactPlane) {
    ClientD3D11Renderer renderer;
    renderer.UpdateHostTexture(16, 16, Solid(16 * 16, 5).data());
    const Pixels video = Solid(40 * 20, 1);
    ASSERT_TRUE(renderer.UploadVideoFrameBgra(40, 20, reinterpret_cast<const std::uint8_t*>(video.data()), 160, 1));
    EXPECT_EQ(renderer.ExactWidth(), 40u);
    EXPECT_EQ(renderer.ExactHeight(), 20u);
    EXPECT_EQ(renderer.ExactPixels(), Solid(40 * 20, 0));
}

// A grid of `columns` x `rows` tiles whose row `exactRow` is exact-owned and uploaded, the rest never drawn exact.
std::vector<TilePlaneState> GridWithExactRow(std::uint32_t columns, std::uint32_t rows, std::uint32_t exactRow) {
    std::vector<TilePlaneState> grid(std::size_t{columns} * rows);
    for (std::uint32_t column = 0; column < columns; ++column) grid[exactRow * columns + column] = ExactOwned(3, 3);
    return grid;
}

TEST(DualPlaneRendererTest, DigestSummarisesTheMaskOnceItChanged) {
    ClientD3D11Renderer renderer;
    PlaneDigest digest;
    EXPECT_FALSE(renderer.TakePlaneDigest(digest));
    renderer.PublishPlaneState(GridWithExactRow(3, 2, 1), 3, 2, {.publishSequence = 1, .ownershipWatermark = 7});
    ASSERT_TRUE(renderer.TakePlaneDigest(digest));
    EXPECT_EQ(digest.columns, 3u);
    EXPECT_EQ(digest.rows, 2u);
    EXPECT_EQ(digest.ownershipWatermark, 7u);
    EXPECT_EQ(digest.rowCounts, (std::vector<std::uint8_t>{0, 3}));
    // FNV-1a 64 of the mask bytes 0 0 0 1 1 1.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint8_t byte : {0, 0, 0, 1, 1, 1}) hash = (hash ^ byte) * 0x100000001B3ull;
    EXPECT_EQ(digest.maskHash, hash);
    EXPECT_EQ(digest.flags, 0u);

    // Nothing changed: no digest. A new watermark alone is a change.
    renderer.PublishPlaneState(GridWithExactRow(3, 2, 1), 3, 2, {.publishSequence = 2, .ownershipWatermark = 7});
    EXPECT_FALSE(renderer.TakePlaneDigest(digest));
    renderer.PublishPlaneState(GridWithExactRow(3, 2, 1), 3, 2, {.publishSequence = 3, .ownershipWatermark = 8});
    ASSERT_TRUE(renderer.TakePlaneDigest(digest));
    EXPECT_EQ(digest.ownershipWatermark, 8u);
}

TEST(DualPlaneRendererTest, NoDigestForMoreThan256TileRows) {
    ClientD3D11Renderer renderer;
    renderer.PublishPlaneState(GridWithExactRow(2, 300, 0), 2, 300, {.publishSequence = 1});
    PlaneDigest digest;
    EXPECT_FALSE(renderer.TakePlaneDigest(digest));
    renderer.PublishPlaneState(GridWithExactRow(2, 256, 0), 2, 256, {.publishSequence = 2});
    EXPECT_TRUE(renderer.TakePlaneDigest(digest));
    EXPECT_EQ(digest.rowCounts.size(), 256u);
}

TEST(DualPlaneRendererTest, WithoutCompositorFramesGoToTheDeliveryCallbackUntilTaken) {
    ClientD3D11Renderer renderer;
    renderer.BeginPicture(PictureTransition::Reset, 0);
    const Pixels exact = Solid(40 * 40, 0x80102030u);
    renderer.UpdateHostTexture(40, 40, exact.data());
    renderer.CompletePictureTiles();
    bool accept = false;
    Pixels received;
    std::uint64_t receivedPicture = 0;
    renderer.SetFrameDeliveryCallback(
        [&](const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t picture, render::RowSpan) {
            received.assign(pixels, pixels + std::size_t{width} * height);
            receivedPicture = picture;
            return accept;
        });
    EXPECT_FALSE(renderer.PresentLatestFrame());
    EXPECT_TRUE(renderer.Dirty());  // refused: still pending
    accept = true;
    EXPECT_TRUE(renderer.PresentLatestFrame());
    EXPECT_EQ(received, exact);  // the CPU path keeps alpha as it is
    EXPECT_EQ(receivedPicture, 1u);
    EXPECT_FALSE(renderer.Dirty());
    EXPECT_FALSE(renderer.PresentLatestFrame());  // nothing new
    EXPECT_TRUE(renderer.MarkPicturePresented(1));
    EXPECT_FALSE(renderer.MarkPicturePresented(2));
}

TEST(DualPlaneRendererTest, CpuCompositionTakesVideoTilesFromTheVideoCopy) {
    ClientD3D11Renderer renderer;
    const Pixels video = Solid(40 * 40, 0xFF0000FFu);
    ASSERT_TRUE(renderer.UploadVideoFrameBgra(40, 40, reinterpret_cast<const std::uint8_t*>(video.data()), 160, 4));
    renderer.UpdateHostTexture(40, 40, Solid(40 * 40, 0xFF00FF00u).data());
    // Column 1 exact; column 0 never drawn exact.
    std::vector<TilePlaneState> grid{{}, ExactOwned(3, 3), {}, ExactOwned(3, 3)};
    renderer.PublishPlaneState(grid, 2, 2, {.publishSequence = 1});
    Pixels received;
    renderer.SetFrameDeliveryCallback([&](const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                                          std::uint64_t, render::RowSpan) {
        received.assign(pixels, pixels + std::size_t{width} * height);
        return true;
    });
    ASSERT_TRUE(renderer.PresentLatestFrame());
    ASSERT_EQ(received.size(), 40u * 40u);
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            ASSERT_EQ(received[y * 40 + x], x < 32 ? 0xFF0000FFu : 0xFF00FF00u) << x << "," << y;
        }
    }
}

// Each frame taken says which rows changed since the one before; the kept composition stays the whole picture.
TEST(DualPlaneRendererTest, CpuFramesCarryTheRowsThatChangedSinceTheLastFrameTaken) {
    constexpr std::uint32_t kSide = 100;  // tile rows 0-31, 32-63, 64-95, 96-99
    ClientD3D11Renderer renderer;
    const Pixels video = Solid(kSide * kSide, 0xFF0000FFu);
    ASSERT_TRUE(renderer.UploadVideoFrameBgra(kSide, kSide, reinterpret_cast<const std::uint8_t*>(video.data()),
                                              kSide * 4, 4));
    Pixels exact = Solid(kSide * kSide, 0xFF00FF00u);
    renderer.UpdateHostTexture(kSide, kSide, exact.data());
    std::vector<TilePlaneState> grid(16, ExactOwned(3, 3));
    std::uint64_t sequence = 0;
    renderer.PublishPlaneState(grid, 4, 4, {.publishSequence = ++sequence});
    bool accept = true;
    Pixels received;
    render::RowSpan rows;
    renderer.SetFrameDeliveryCallback([&](const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                                          std::uint64_t, render::RowSpan changed) {
        received.assign(pixels, pixels + std::size_t{width} * height);
        rows = changed;
        return accept;
    });
    // The picture every frame must show: the exact plane, except tiles drawn from video.
    const auto expected = [&] {
        Pixels picture = exact;
        const auto states = renderer.PlaneStates();
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                if (!states[(y / 32) * 4 + x / 32].showsExact) picture[y * kSide + x] = video[y * kSide + x];
            }
        }
        return picture;
    };
    ASSERT_TRUE(renderer.PresentLatestFrame());
    EXPECT_EQ(rows, render::RowSpan::All(kSide)) << "the first frame";

    const Pixels patch(8 * 8, 0xFFFFFFFFu);
    renderer.UpdateHostSubregion(10, 40, 8, 8, patch.data(), 8 * 4);
    for (std::uint32_t y = 40; y < 48; ++y) std::fill_n(exact.begin() + y * kSide + 10, 8, 0xFFFFFFFFu);
    ASSERT_TRUE(renderer.PresentLatestFrame());
    EXPECT_EQ(rows, (render::RowSpan{32, 64})) << "the changed tile row";
    EXPECT_EQ(received, expected());

    accept = false;  // refused: its rows come again with the next frame
    renderer.UpdateHostSubregion(10, 97, 8, 3, patch.data(), 8 * 4);
    for (std::uint32_t y = 97; y < 100; ++y) std::fill_n(exact.begin() + y * kSide + 10, 8, 0xFFFFFFFFu);
    EXPECT_FALSE(renderer.PresentLatestFrame());
    accept = true;
    grid[1] = {};  // tile (1, 0) is now drawn from video
    renderer.PublishPlaneState(grid, 4, 4, {.publishSequence = ++sequence});
    ASSERT_TRUE(renderer.PresentLatestFrame());
    EXPECT_EQ(rows, (render::RowSpan{0, 100})) << "the refused rows and the tile row whose plane changed";
    EXPECT_EQ(received, expected());

    renderer.PublishPlaneState(grid, 4, 4, {.publishSequence = ++sequence});
    ASSERT_TRUE(renderer.PresentLatestFrame());
    EXPECT_TRUE(rows.Empty()) << "nothing changed";
    EXPECT_EQ(received, expected());
}

// Through the compositor: a 1920 x 1080 plane has 60 x 34 tiles, the last row 24 pixels high.
TEST(DualPlaneRendererTest, SurfaceOfAFullHdPictureTakesTheLastTileRowFromItsTiles) {
    constexpr std::uint32_t kWidth = 1920;
    constexpr std::uint32_t kHeight = 1080;
    ClientD3D11Renderer renderer;
    ComposedSurface shown;
    std::uint64_t shownPicture = 0;
    ASSERT_TRUE(renderer.SetSurfaceRenderCallback(
        [&](const ComposedSurface& surface, std::uint32_t width, std::uint32_t height, std::uint64_t picture) {
            EXPECT_EQ(width, kWidth);
            EXPECT_EQ(height, kHeight);
            shown = surface;
            shownPicture = picture;
        }));
    renderer.BeginPicture(PictureTransition::Reset, 0);
    renderer.SetVideoEpoch(1);
    renderer.UpdateHostTexture(kWidth, kHeight, Solid(std::size_t{kWidth} * kHeight, 0x00AAAAAAu).data());
    platform::PixelBufferRef video = platform::MakePixelBuffer(kWidth, kHeight);
    std::fill_n(reinterpret_cast<std::uint32_t*>(video->data), std::size_t{kWidth} * kHeight, 0xFF555555u);
    ASSERT_TRUE(renderer.UploadVideoPixelBuffer(video, 2));
    renderer.PublishPlaneState(GridWithExactRow(60, 34, 33), 60, 34, {.publishSequence = 1});

    ASSERT_TRUE(renderer.PresentLatestFrame());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shownPicture, 1u);
    // The picture waits for video generation 2 of epoch 1, which is there.
    EXPECT_EQ(renderer.Picture().state, PictureState::Video);
    EXPECT_TRUE(renderer.MarkPicturePresented(1));
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return reinterpret_cast<const std::uint32_t*>(shown->Row(y))[x];
    };
    EXPECT_EQ(pixel(0, 1055), 0xFF555555u);
    EXPECT_EQ(pixel(0, 1056), 0xFFAAAAAAu);  // alpha forced
    EXPECT_EQ(pixel(1919, 1079), 0xFFAAAAAAu);
    EXPECT_EQ(pixel(1919, 0), 0xFF555555u);
}

TEST(DualPlaneRendererTest, NewEpochOpensANewPictureAndDropsTheVideo) {
    ClientD3D11Renderer renderer;
    ASSERT_TRUE(renderer.SetSurfaceRenderCallback([](const ComposedSurface&, std::uint32_t, std::uint32_t,
                                                     std::uint64_t) {}));
    renderer.BeginPicture(PictureTransition::Reset, 0);
    renderer.SetVideoEpoch(1);
    platform::PixelBufferRef video = platform::MakePixelBuffer(64, 32);
    ASSERT_TRUE(renderer.UploadVideoPixelBuffer(video, 3));
    EXPECT_FALSE(renderer.UploadVideoPixelBuffer(platform::MakeNv12Buffer(64, 32), 4));
    EXPECT_EQ(renderer.ExactWidth(), 64u);
    renderer.SetVideoEpoch(2);
    const RendererPicture picture = renderer.Picture();
    EXPECT_EQ(picture.id, 2u);
    EXPECT_EQ(picture.resetCount, 1u);
    EXPECT_FALSE(renderer.VideoPlaneActive());
}

TEST(DualPlaneRendererTest, LostVideoStopsPresentingForGood) {
    ClientD3D11Renderer renderer;
    ASSERT_TRUE(renderer.SetSurfaceRenderCallback([](const ComposedSurface&, std::uint32_t, std::uint32_t,
                                                     std::uint64_t) {}));
    // Video the compositor never got, then a compositor failure: the CPU path cannot read the video back.
    const Pixels video = Solid(32 * 32, 1);
    ASSERT_TRUE(renderer.UploadVideoFrameBgra(32, 32, reinterpret_cast<const std::uint8_t*>(video.data()), 128, 1));
    renderer.UpdateHostTexture(20000, 1, nullptr);  // wider than any plane the compositor can hold
    EXPECT_FALSE(renderer.PresentLatestFrame());
    EXPECT_TRUE(renderer.PresentationFailed());
    renderer.UpdateHostTexture(32, 32, nullptr);
    EXPECT_FALSE(renderer.PresentLatestFrame());
}

TEST(DualPlaneRendererTest, FailedCompositorIsNotInstalled) {
    ClientD3D11Renderer renderer(
        [] { return std::int64_t{1}; },
        [] {
            auto compositor = std::make_unique<MacPlaneCompositor>();
            const Pixels row(20000, 0);
            compositor->UploadExact(20000, 1, row.data(), 0, 0, 20000, 1);
            return compositor;
        });
    EXPECT_FALSE(renderer.SetSurfaceRenderCallback([](const ComposedSurface&, std::uint32_t, std::uint32_t,
                                                      std::uint64_t) {}));
    EXPECT_FALSE(renderer.UploadVideoPixelBuffer(platform::MakePixelBuffer(8, 8), 1));
}

}  // namespace
}  // namespace vorlyn
