/*
 * Checks a capture session without starting its capture threads: how the canvas size is chosen,
 * what Initialize decides about the encoder, which values a fresh viewer starts with, how waiting
 * for tile frames behaves and which tiles count as changed. SessionTest joins the session to a
 * scripted screen backend and to a fake clock that moves only when a test adds to it.
 * SuspectTilesTest adds a small canvas with a cleared tile map. Damage and moves are queued first
 * and take effect in a Drain call, so the map is read after draining.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;

// FakeNow takes no arguments, so the time it reports has to live outside it. The fixture sets it
// to 5,000 ms for each test, so that no test inherits another one's clock.
std::int64_t g_fakeNowNs = 0;
std::int64_t FakeNow() { return g_fakeNowNs; }

struct SizeCase {
    const char* name;
    CaptureSizeInputs inputs;
    CaptureSize expected;
};

// Bounds are in points and pixels follow from the scale: Display(1440, 900, 2) has bounds of
// 1440x900 and 2880x1800 pixels. The casts cut off fractions.
CaptureSizeInputs Display(double points_w, double points_h, double scale) {
    CaptureSizeInputs in;
    in.boundsWidth = points_w;
    in.boundsHeight = points_h;
    in.pixelWidth = static_cast<std::uint32_t>(points_w * scale);
    in.pixelHeight = static_cast<std::uint32_t>(points_h * scale);
    in.backingScale = scale;
    return in;
}

// Works on its own copy of the display. An empty width means no override, and sharp-text mode is
// on unless a case turns it off, because native detail depends on it.
CaptureSizeInputs With(CaptureSizeInputs in, std::optional<std::string> width, bool native = false,
                       bool sharp = true) {
    in.widthOverride = std::move(width);
    in.nativeDetail = native;
    in.sharpTextMode = sharp;
    return in;
}

TEST(ChooseCaptureSizeTest, AppliesTheFirstRuleThatFits) {
    // Some results worked out: 1200x1920 is scaled by 1600 / 1920, which gives 1000x1600. A width
    // of 1000 on 1440x900 bounds gives a height of 625, made even as 624. Native detail at
    // 3840x2160 points and scale 2 would be 7680x4320 pixels, so that case ends at the balanced
    // size.
    const std::vector<SizeCase> cases = {
        {"5K pixels are capped at the balanced size", Display(2560, 1440, 2), {2560, 1440}},
        {"a small display keeps its pixels", Display(1440, 900, 1), {1440, 900}},
        {"height limits the balanced scale", Display(1200, 1920, 1), {1000, 1600}},
        {"odd pixel sizes are made even", Display(1367, 769, 1), {1366, 768}},
        {"explicit width scales the bounds", With(Display(1440, 900, 2), "1000"), {1000, 624}},
        {"explicit width below 640 is ignored", With(Display(1440, 900, 1), "639"), {1440, 900}},
        {"explicit width that is not a number is ignored", With(Display(1440, 900, 1), "1000px"), {1440, 900}},
        {"explicit width with a sign is ignored", With(Display(1440, 900, 1), "+1000"), {1440, 900}},
        {"explicit width too large for any canvas is ignored", With(Display(1440, 900, 1), "4000000000"),
         {1440, 900}},
        {"explicit width needs display bounds", With(Display(0, 0, 1), "1000"), {1920, 1080}},
        {"native detail uses the backing pixels", With(Display(2560, 1440, 2), std::nullopt, true), {5120, 2880}},
        {"native detail beyond the pixel limit falls back to balanced",
         With(Display(3840, 2160, 2), std::nullopt, true), {2560, 1440}},
        {"native detail needs sharp-text mode", With(Display(2560, 1440, 2), std::nullopt, true, false),
         {2560, 1440}},
        {"native detail of a Retina laptop", With(Display(1440, 900, 2), std::nullopt, true), {2880, 1800}},
        {"no display at all", Display(0, 0, 1), {1920, 1080}},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(ChooseCaptureSize(c.inputs), c.expected)
            << c.name << ": got " << ChooseCaptureSize(c.inputs).width << "x" << ChooseCaptureSize(c.inputs).height;
    }
}

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()), session(backend) {
        g_fakeNowNs = 5'000 * kMs;
        session.steadyNowNs = &FakeNow;
    }

    void SetMainDisplay(std::uint32_t width, std::uint32_t height) {
        backend->SetMonitors({platform::X11Monitor{.id = 7, .width = width, .height = height, .primary = true}});
    }

    // The order of these members matters. The temporary home and the cleared width variable are in
    // place before the session is built, the backend exists before it is handed over, and the
    // session is destroyed first.
    test::ScopedHome home;
    test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    HostCaptureSession session;
};

TEST_F(SessionTest, InitializeSizesTheCanvasFromTheMainDisplay) {
    SetMainDisplay(5120, 2880);
    session.Initialize();
    EXPECT_TRUE(session.Configuration().Initialized());
    EXPECT_EQ(session.Configuration().Width(), 2560u);
    EXPECT_EQ(session.Configuration().Height(), 1440u);
    // The 5120x2880 display is halved to 2560x1440, and 32-pixel tiles then give 2560 / 32 = 80
    // columns and 1440 / 32 = 45 rows.
    EXPECT_EQ(session.Configuration().TilesX(), 80);
    EXPECT_EQ(session.Configuration().TilesY(), 45);
    EXPECT_EQ(session.Configuration().FrameBytes(), 2560u * 1440u * 4u);
    EXPECT_GE(session.Configuration().MaxEncodedFrameBytes(),
              static_cast<std::int32_t>(session.Configuration().FrameBytes()));
    for (std::size_t index = 0; index < TilePlane::kReadyFrameCount; ++index) {
        const TilePlane::ReadyFrame& slot = session.Tiles().Slot(index);
        EXPECT_EQ(slot.pixels.size(), session.Configuration().FrameBytes());
        EXPECT_EQ(slot.state.load(), TilePlane::kSlotFree);
    }
    EXPECT_TRUE(session.fullTileFrameRequested.load());
}

TEST_F(SessionTest, InitializeHonoursTheWidthFromTheEnvironment) {
    SetMainDisplay(1440, 900);
    // Replaces the cleared variable of the fixture and must be set before Initialize, where it is
    // read. The height follows the display's shape: 625, made even as 624.
    test::ScopedEnv width("VORLYN_CAPTURE_WIDTH", "1000");
    session.Initialize();
    EXPECT_EQ(session.Configuration().Width(), 1000u);
    EXPECT_EQ(session.Configuration().Height(), 624u);
}

struct EncoderDecisionCase {
    const char* name;
    bool tilesOnly;
    bool codecKnown;
    // Relative to the fake clock; a negative value means that the wait for the viewer's codecs is
    // already over.
    std::int64_t deadlineFromNowMs;
    bool encoderOpens;
    bool expectHeld;
    bool expectSoftwareDesktop;
    bool expectFallbackWarning;
};

TEST_F(SessionTest, InitializeLogsTheEncoderDecision) {
    SetMainDisplay(1440, 900);
    const std::vector<EncoderDecisionCase> cases = {
        {"first viewer before the codec is known", false, false, 700, true, true, false, false},
        {"codec wait already over, encoder fails", false, false, -1, false, false, false, true},
        {"codec known, encoder fails", false, true, 700, false, false, false, true},
        {"codec known, encoder opens", false, true, 700, true, false, false, false},
        {"tiles only", true, true, 0, true, false, true, true},
        {"tiles only while waiting", true, false, 700, true, false, true, false},
    };
    for (const EncoderDecisionCase& c : cases) {
        const auto script = VideoBackendScript::Make();
        script->SetOpenResult(c.encoderOpens);
        ScopedVideoBackendOverride scripted(script->Factory());
        test::LogCapture log;
        // One session serves all cases, so each case writes all three inputs again and nothing
        // carries over from the case before.
        session.videoPlane.tilesOnly.store(c.tilesOnly);
        session.videoPlane.codecKnown.store(c.codecKnown);
        session.videoPlane.codecWaitDeadline.store(g_fakeNowNs + c.deadlineFromNowMs * kMs);
        session.Initialize();
        const std::string text = log.Text();
        const auto has = [&](const char* line) { return text.find(line) != std::string::npos; };
        EXPECT_EQ(has("[CAPTURE] Hardware video encoder held until the viewer reports its codecs (up to 700 ms)."),
                  c.expectHeld)
            << c.name;
        EXPECT_EQ(has("[CAPTURE] Keeping software desktop for this hosting session."), c.expectSoftwareDesktop)
            << c.name;
        EXPECT_EQ(has("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine"),
                  c.expectFallbackWarning)
            << c.name;
        EXPECT_TRUE(has("[CAPTURE] HostCaptureSession initialized for the local display (1440x900)")) << c.name;
        // An expired codec wait is not part of this formula. The table's only such case has an
        // encoder that fails to open, so a new case with an expired wait and a working encoder
        // would need the formula extended.
        const bool expectOpen = c.encoderOpens && c.codecKnown && !c.tilesOnly;
        EXPECT_EQ(has("[CAPTURE] VideoToolbox Hardware H.264 encoder ready (1440x900 @ 30 fps, 3000 kbps)"),
                  expectOpen)
            << c.name;
        EXPECT_EQ(session.HardwareVideoExpected(), expectOpen) << c.name;
        // The exchange reads the flag and clears it for the next case. Failure is recorded only
        // when an encoder was wanted and did not open: tiles only with a known codec logs the
        // fallback warning but leaves the flag clear.
        EXPECT_EQ(session.videoPlane.videoFailed.exchange(false), !expectOpen && !c.tilesOnly && !c.expectHeld)
            << c.name;
    }
    // The last case left tilesOnly set, so this call opens no new encoder, although the scripted
    // backends are out of scope by now.
    session.Initialize();  // closes the last encoder
    // Encoder workers may give back their share of the budget a little after the encoder is
    // closed, so the count is polled for up to five seconds of real time.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         HardwareVideoWorkerBudget()->inUse.load() != 0 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(HardwareVideoWorkerBudget()->inUse.load(), 0u);
}

TEST_F(SessionTest, InitializeOpensAFreshEpoch) {
    SetMainDisplay(1440, 900);
    const std::uint32_t before = session.videoPlane.videoEpoch.load();
    session.Initialize();
    session.Initialize();
    EXPECT_EQ(session.videoPlane.videoEpoch.load(), before + 2);
}

struct BitrateCase {
    std::int32_t profile;
    std::uint32_t expectedBps;
};

TEST_F(SessionTest, PrepareFreshViewerSessionStartsTheBitrateFromTheProfileBudget) {
    // The byte limits are turned into bits: 204,800 B/s is 1,638,400 bit/s, and 80 % of that is
    // 1,310,720. For 460,800 B/s the result would be 2,949,120, so the cap of 2,500,000 applies.
    const std::vector<BitrateCase> cases = {
        {kNetworkProfileLocalNetwork, 2'500'000},  // no byte limit
        {kNetworkProfileBalanced, 2'500'000},      // 80 % of 460,800 B/s is above the cap
        {kNetworkProfileSlow, 1'310'720},          // 80 % of 204,800 B/s
        {kNetworkProfileAutomatic, 2'500'000},
    };
    for (const BitrateCase& c : cases) {
        g_networkProfile.store(c.profile);
        // Both flags are set beforehand, so finding them clear afterwards proves that preparing a
        // fresh session resets them.
        session.videoPlane.h264Only.store(true);
        session.videoPlane.videoFailed.store(true);
        session.PrepareFreshViewerSession();
        EXPECT_EQ(session.videoPlane.videoBitrateBps, c.expectedBps) << "profile " << c.profile;
        EXPECT_FALSE(session.videoPlane.h264Only.load());
        EXPECT_FALSE(session.videoPlane.videoFailed.load());
    }
    // The profile is a global that outlives this test, so it is put back for the tests that
    // follow.
    g_networkProfile.store(kNetworkProfileAutomatic);
}

TEST_F(SessionTest, PreferredVideoCodecFallsBackToH264) {
    session.videoPlane.negotiatedCodec = 4;
    EXPECT_EQ(session.PreferredVideoCodec(), 4);
    session.videoPlane.h264Only.store(true);
    EXPECT_EQ(session.PreferredVideoCodec(), 1);
}

TEST_F(SessionTest, WaitForReadyFrameWaitsOutItsTimeoutWhileCaptureIsStopped) {
    session.Tiles().Publish(*session.Tiles().BeginWrite());  // stale: capture is not running
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.WaitForReadyFrame(20ms));
    // Only the lower bound is checked, since a busy machine can make the wait longer but never
    // shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST_F(SessionTest, WaitForReadyFrameReportsAReadySlotWhileRunning) {
    session.Ingest().SetRunning(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.WaitForReadyFrame(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    session.Tiles().Publish(*session.Tiles().BeginWrite());
    // With a timeout of zero the answer must come from the slot that is already published, not
    // from waiting.
    EXPECT_TRUE(session.WaitForReadyFrame(0ms));
    {
        // ClaimNewestLocked expects its caller to hold the frame mutex. The block releases it
        // before the next WaitForReadyFrame.
        MutexLock lock(session.Tiles().FrameMutex());
        ASSERT_NE(session.Tiles().ClaimNewestLocked(), nullptr);
    }
    EXPECT_FALSE(session.WaitForReadyFrame(0ms)) << "a slot the tile plane took is no new work";
    session.Ingest().SetRunning(false);
}

TEST_F(SessionTest, KeyframeRequestsRightAfterACompleteFrameAreDropped) {
    session.fullTileFrameRequested.store(false);
    session.fullTileFrameSent.store(true);
    session.lastFullTileFrameAt.store(g_fakeNowNs);
    // The quiet time after a complete frame is 75 ms: a request after 74 ms is dropped, and one
    // more millisecond lets it through.
    g_fakeNowNs += 74 * kMs;
    session.RequestKeyframeFromClient();
    EXPECT_FALSE(session.fullTileFrameRequested.load());
    g_fakeNowNs += 1 * kMs;
    session.RequestKeyframeFromClient();
    EXPECT_TRUE(session.fullTileFrameRequested.load());

    session.fullTileFrameRequested.store(false);
    session.fullTileFrameSent.store(false);  // no complete frame went out: never dropped
    session.lastFullTileFrameAt.store(g_fakeNowNs);
    session.RequestKeyframeFromClient();
    EXPECT_TRUE(session.fullTileFrameRequested.load());
}

class SuspectTilesTest : public SessionTest {
protected:
    SuspectTilesTest() {
        // With 32-pixel tiles, 100 pixels make three full columns and one of 4 pixels, and 70 make
        // two full rows and one of 6. The buffers must be resized after the canvas is set.
        session.Configuration().SetCanvas(100, 70);  // 4 x 3 tiles, the last column and row narrower
        session.ResizeBuffersForCurrentResolution();
        session.DrainDirtyRects();  // first drain sizes the map: everything suspect
        for (int ty = 0; ty < 3; ++ty) {
            for (int tx = 0; tx < 4; ++tx) {
                session.ClearTileSuspect(tx, ty);
            }
        }
    }

    // Draws the grid as text, one group per row ended by a bar, with '#' for a suspect tile:
    // "....|.#..|....|" means only column 1 of row 1.
    std::string Map() const {
        std::string map;
        for (int ty = 0; ty < 3; ++ty) {
            for (int tx = 0; tx < 4; ++tx) {
                map += session.TileIsSuspect(tx, ty) ? '#' : '.';
            }
            map += '|';
        }
        return map;
    }
};

TEST_F(SuspectTilesTest, DrainMarksTheTilesOfEachClampedRectangle) {
    struct Case {
        const char* name;
        std::vector<RECT> rects;
        const char* expected;
    };
    // Right and bottom edges are exclusive, so 31 to 33 covers pixels 31 and 32 and touches two
    // tiles. The rectangle from -10,60 to 500,900 is clamped to 0,60 to 100,70, which reaches rows
    // 1 and 2 in all four columns. One that starts at x = 100 has nothing left on the canvas.
    const std::vector<Case> cases = {
        {"nothing", {}, "....|....|....|"},
        {"one pixel", {{33, 33, 34, 34}}, "....|.#..|....|"},
        {"across a tile edge", {{31, 0, 33, 1}}, "##..|....|....|"},
        {"clamped at every edge", {{-10, 60, 500, 900}}, "....|####|####|"},
        {"empty after clamping", {{100, 0, 200, 10}, {0, -20, 10, -1}}, "....|....|....|"},
    };
    for (const Case& c : cases) {
        session.PublishAppleDamage(c.rects);
        session.DrainDirtyRects();
        EXPECT_EQ(Map(), c.expected) << c.name;
        // Draining only adds marks, so they are removed here or the next case would still show
        // them.
        for (int ty = 0; ty < 3; ++ty) {
            for (int tx = 0; tx < 4; ++tx) {
                session.ClearTileSuspect(tx, ty);
            }
        }
    }
}

TEST_F(SuspectTilesTest, OverflowAndMarkAllMakeEveryTileSuspect) {
    // One rectangle more than the list can hold, all of them on the same pixel. Without the
    // overflow only the first tile would be marked, so a full map proves that the whole screen was
    // assumed changed.
    std::vector<RECT> many(CaptureIngestState::kMaxDirtyRects + 1, RECT{0, 0, 1, 1});
    session.PublishAppleDamage(many);
    session.DrainDirtyRects();
    EXPECT_EQ(Map(), "####|####|####|");

    for (int ty = 0; ty < 3; ++ty) {
        for (int tx = 0; tx < 4; ++tx) {
            session.ClearTileSuspect(tx, ty);
        }
    }
    session.PublishAppleDamage({{0, 0, 1, 1}});
    // Starts with one element, so an empty result shows both that the queued move is gone and that
    // DrainMoves clears what the caller passed in.
    std::vector<HostCaptureSession::PendingMove> moves(1);
    session.Ingest().QueueMove({});
    session.MarkAllTilesSuspect();
    session.DrainMoves(moves);
    EXPECT_TRUE(moves.empty()) << "MarkAllTilesSuspect drops queued moves";
    session.DrainDirtyRects();
    EXPECT_EQ(Map(), "####|####|####|");
}

TEST_F(SuspectTilesTest, TilesOutsideTheGridCountAsSuspect) {
    // Column 3 of row 2 is the last tile of the 4 x 3 grid, so the checks after it step just
    // outside on each side tried.
    EXPECT_FALSE(session.TileIsSuspect(3, 2));
    EXPECT_TRUE(session.TileIsSuspect(4, 0));
    EXPECT_TRUE(session.TileIsSuspect(0, 3));
    EXPECT_TRUE(session.TileIsSuspect(-1, 0));
    session.SetTileSuspect(4, 0);  // ignored, must not touch the next row
    // In a map stored row by row with four tiles a row, column 4 of row 0 would land on index 4,
    // which is this tile.
    EXPECT_FALSE(session.TileIsSuspect(0, 1));
}

TEST_F(SessionTest, DrainMovesHandsOverTheQueueInOrder) {
    session.Ingest().QueueMove({.srcY = 1});
    session.Ingest().QueueMove({.srcY = 2});
    // Holds an old entry with 9, so a size of 2 afterwards proves that the queue replaces the
    // content and is not appended to it.
    std::vector<HostCaptureSession::PendingMove> out = {{.srcY = 9}};
    session.DrainMoves(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].srcY, 1);
    EXPECT_EQ(out[1].srcY, 2);
    EXPECT_FALSE(session.Ingest().HasPendingMoves());
}

}  // namespace
}  // namespace vorlyn
