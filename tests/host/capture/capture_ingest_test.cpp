/*
 * Follows captured frames from the display source to the ready slots that the tile worker reads. A
 * frame waits in hand-offs with a single place, where a newer one replaces it and takes over its
 * damage; ingesting then compares it with the retained frame, publishes the changed tiles as
 * damage and fills one of four ready slots. The first tests call these steps directly with no
 * threads running, so their results are exact. The later ones start the real capture, prepare and
 * ingest threads on a scripted backend and therefore poll with deadlines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "platform/main_queue.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Frame = HostCaptureSession::AppleCaptureFrame;

constexpr std::uint32_t kRed = 0x0000FFFF;  // bytes blue, green, red, alpha
constexpr std::uint32_t kGreen = 0x00FF00FF;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// ---- Latest-only hand-off in front of the prepare thread ----

struct QueueCase {
    const char* name;
    // The first frame has generation 5 and is 640 wide; a case that differs in either must not
    // merge rectangles.
    std::uint64_t secondGeneration;
    std::uint32_t secondWidth;
    bool queueSecond;
    // Merged damage is widened to the 32-pixel tile grid: 100 rounds down to 96 and 110 up to 128.
    // So {100, 100, 110, 110} becomes {96, 96, 128, 128}, next to {0, 0, 32, 32} from the first
    // frame.
    std::vector<RECT> expectedDamage;
    std::uint64_t expectedSuperseded;
};

TEST(QueueAppleFrameTest, NewerFrameInheritsTheDamageOfTheOneItReplaces) {
    const std::vector<QueueCase> cases = {
        {"same size and generation merge on the grid", 5, 640, true, {{0, 0, 32, 32}, {96, 96, 128, 128}}, 1},
        {"a new generation makes the whole frame damaged", 6, 640, true, {{0, 0, 640, 480}}, 1},
        {"a new size makes the whole frame damaged", 5, 320, true, {{0, 0, 320, 480}}, 1},
        {"a lone frame keeps its rectangles exactly", 5, 640, false, {{0, 0, 10, 10}}, 0},
    };
    for (const QueueCase& c : cases) {
        HostCaptureSession session(std::make_shared<platform::ScriptedScreenCaptureBackend>());
        session.Ingest().SetRunning(true);  // accepting frames without running threads
        session.QueueAppleFrame(platform::MakePixelBuffer(640, 480), 640, 480, 1, {{0, 0, 10, 10}}, 5);
        // Queued before anything is taken, so the second frame finds the first still waiting and
        // has to replace it.
        if (c.queueSecond) {
            session.QueueAppleFrame(platform::MakePixelBuffer(c.secondWidth, 480), c.secondWidth, 480, 2,
                                    {{100, 100, 110, 110}}, c.secondGeneration);
        }
        // A zero timeout makes this a plain poll: the frame is there already or the case fails.
        const std::optional<Frame> frame = session.Ingest().TakeCaptured(0ms);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->damage, c.expectedDamage) << c.name;
        EXPECT_EQ(session.Ingest().SupersededFrames(), c.expectedSuperseded) << c.name;
        session.Ingest().SetRunning(false);
    }
}

TEST(QueueAppleFrameTest, NothingIsQueuedWhileStoppedOrWithoutBuffer) {
    HostCaptureSession session(std::make_shared<platform::ScriptedScreenCaptureBackend>());
    // Offered before the hand-off runs. It must be refused, not kept back, or it would turn up in
    // the check below.
    session.QueueAppleFrame(platform::MakePixelBuffer(8, 8), 8, 8, 1, {}, 1);
    session.Ingest().SetRunning(true);
    session.QueueAppleFrame(nullptr, 8, 8, 1, {}, 1);
    EXPECT_FALSE(session.Ingest().TakeCaptured(0ms));
    session.Ingest().SetRunning(false);
}

// ---- Ingest into the ready slots ----

class IngestTest : public ::testing::Test {
protected:
    IngestTest() : session(std::make_shared<platform::ScriptedScreenCaptureBackend>()) {
        // Neither side is a multiple of 32, so the 4 by 3 tiles include a right column 4 pixels
        // wide and a bottom row 6 pixels high.
        session.Configuration().SetCanvas(100, 70);
        session.ResizeBuffersForCurrentResolution();
        session.DrainDirtyRects();  // the damage list starts in overflow
    }

    // A full canvas with one value in all its bytes, 100 * 70 * 4 = 28000 of them, so a single
    // changed byte marks a single tile.
    std::vector<std::uint8_t> Pixels(std::uint8_t fill) const { return std::vector<std::uint8_t>(100 * 70 * 4, fill); }

    // Returns only the rectangles; whether the list overflowed has to be asked separately.
    std::vector<RECT> TakeDamage() {
        return session.Ingest().TakeDirtyRects();
    }

    HostCaptureSession session;
};

TEST_F(IngestTest, PublishesExactlyTheChangedTiles) {
    auto pixels = Pixels(1);
    session.IngestAppleTilePixels(pixels, 10, 1);
    EXPECT_TRUE(TakeDamage().empty()) << "the first frame marks all tiles suspect instead";
    EXPECT_TRUE(session.Ingest().DamageOverflowed());
    // Clears the overflow left by the first frame, so the later checks see only their own damage.
    session.DrainDirtyRects();

    // Filled again for each frame because the ingest swaps the caller's buffer for another one.
    pixels = Pixels(1);
    session.IngestAppleTilePixels(pixels, 20, 2);
    EXPECT_TRUE(TakeDamage().empty()) << "an unchanged frame adds no rectangle";

    pixels = Pixels(1);
    // Pixel (99, 69) starts at byte 27996, and only its blue byte changes.
    pixels[(69 * 100 + 99) * 4] = 2;  // bottom-right pixel
    pixels[(0 * 100 + 40) * 4] = 2;
    session.IngestAppleTilePixels(pixels, 30, 3);
    // x = 40 falls into the tile from 32 to 64. The corner tile is clipped to the canvas, at 100
    // and 70 instead of 128 and 96.
    EXPECT_EQ(TakeDamage(), (std::vector<RECT>{{32, 0, 64, 32}, {96, 64, 100, 70}}));
}

// Time for the session under test, in nanoseconds. It stands still until a test adds to it, so the
// audit interval does not depend on the speed of the machine.
std::int64_t g_ingestClockNs = 1'000'000'000;
std::int64_t IngestClock() { return g_ingestClockNs; }

TEST_F(IngestTest, CaptureDamageLimitsTheComparisonAndTheSecondlyAuditFindsWhatItMissed) {
    session.steadyNowNs = IngestClock;
    auto pixels = Pixels(1);
    session.IngestAppleTilePixels(pixels, 10, 1);
    session.DrainDirtyRects();
    // An empty list says that nothing was reported as changed. That differs from passing no list,
    // which makes the ingest compare the whole frame.
    const std::vector<RECT> none;
    pixels = Pixels(1);
    g_ingestClockNs += 10'000'000;
    session.IngestAppleTilePixels(pixels, 20, 2, &none);  // the first frame with damage is still compared whole
    EXPECT_TRUE(TakeDamage().empty());

    // Inside the reported damage: found and published as the full comparison would.
    const std::vector<RECT> glyph{{40, 3, 46, 12}};
    pixels = Pixels(1);
    pixels[(5 * 100 + 41) * 4] = 2;
    g_ingestClockNs += 200'000'000;
    session.IngestAppleTilePixels(pixels, 30, 3, &glyph);
    EXPECT_EQ(TakeDamage(), (std::vector<RECT>{{32, 0, 64, 32}}));

    // Drawn without damage: not looked at until the audit.
    pixels = Pixels(1);
    // Repeats the pixel already published, so the corner pixel is the only difference from the
    // previous frame.
    pixels[(5 * 100 + 41) * 4] = 2;
    pixels[(69 * 100 + 99) * 4] = 3;
    const std::vector<std::uint8_t> drawn = pixels;  // the ingest swaps the buffer away
    g_ingestClockNs += 200'000'000;
    // Only 0.4 s have passed since the last whole comparison, so the empty damage is believed and
    // the corner is skipped.
    session.IngestAppleTilePixels(pixels, 40, 4, &none);
    EXPECT_TRUE(TakeDamage().empty());
    std::vector<std::uint8_t> unchanged = drawn;
    // The whole comparison was at 1.01 s and the clock now reads 2.11 s, so the audit is due.
    g_ingestClockNs += 700'000'000;  // a second after the last whole comparison
    session.IngestAppleTilePixels(unchanged, 50, 5, &none);
    // The pixels equal the previous frame's, so the skipped tile is found only if it was not taken
    // as already known. The tile at (32, 0) was published earlier and stays out.
    EXPECT_EQ(TakeDamage(), (std::vector<RECT>{{96, 64, 100, 70}})) << "the audit catches the undamaged change";
    EXPECT_EQ(session.retainedPixels[(69 * 100 + 99) * 4], 3) << "the retained frame has it too";

    // Without damage every frame is compared whole.
    pixels = drawn;
    // Pixel (10, 40), in the first column and second row of tiles, is the only one that differs
    // from the frame before.
    pixels[(40 * 100 + 10) * 4] = 4;
    g_ingestClockNs += 10'000'000;
    session.IngestAppleTilePixels(pixels, 60, 6);
    EXPECT_EQ(TakeDamage(), (std::vector<RECT>{{0, 32, 32, 64}}));
}

// This hand-off can mark damage as unknown, so a size change drops the rectangles here, where
// QueueAppleFrame reports the whole frame.
TEST(TileSlotTest, AReplacedFrameHandsItsDamageOnOrMakesItUnknown) {
    struct Case {
        const char* name;
        std::uint32_t secondWidth;
        bool secondKnown;
        bool expectKnown;
        std::vector<RECT> expected;
    };
    const std::vector<Case> cases = {
        {"both known: merged on the grid", 640, true, true, {{0, 0, 32, 32}, {96, 96, 128, 128}}},
        {"the newer unknown", 640, false, false, {}},
        {"a new size", 320, true, false, {}},
    };
    for (const Case& c : cases) {
        CaptureIngestState state;
        state.SetRunning(true);
        // The content does not matter here, only the info that travels with it, so four bytes
        // stand for a frame.
        std::vector<std::uint8_t> pixels(4);
        state.PutTileSlot(pixels, {.width = 640, .height = 480, .damageKnown = true, .damage = {{0, 0, 10, 10}}});
        CaptureIngestState::TileSlotInfo second{.width = c.secondWidth, .height = 480, .damageKnown = c.secondKnown,
                                                .damage = {}};
        if (c.secondKnown) {
            second.damage = {{100, 100, 110, 110}};
        }
        // The first frame was not taken, so this call has to combine both infos.
        state.PutTileSlot(pixels, second);
        const std::optional<CaptureIngestState::TileSlotInfo> taken = state.TakeTileSlot(pixels, 0ms);
        ASSERT_TRUE(taken) << c.name;
        EXPECT_EQ(taken->damageKnown, c.expectKnown) << c.name;
        // The rectangles mean something only while the damage is known.
        if (c.expectKnown) {
            EXPECT_EQ(taken->damage, c.expected) << c.name;
        }
    }
    CaptureIngestState state;
    state.SetRunning(true);
    std::vector<std::uint8_t> pixels(4);
    // A re-offer repeats a picture already handed over, so its damage is known and empty and
    // causes no whole comparison.
    ASSERT_TRUE(state.OfferTileSlot(pixels, 1, 1, 7));
    const auto offered = state.TakeTileSlot(pixels, 0ms);
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->damageKnown && offered->damage.empty()) << "a re-offered frame is the one taken last";
}

TEST_F(IngestTest, FifthFrameReplacesTheOldestReadySlot) {
    for (std::uint64_t serial = 1; serial <= 5; ++serial) {
        // The fill value is the serial, so a slot's first byte tells which frame it holds.
        auto pixels = Pixels(static_cast<std::uint8_t>(serial));
        session.IngestAppleTilePixels(pixels, serial * 100, serial);
    }
    std::vector<std::uint64_t> serials;
    for (std::size_t index = 0; index < TilePlane::kReadyFrameCount; ++index) {
        const TilePlane::ReadyFrame& slot = session.Tiles().Slot(index);
        EXPECT_EQ(slot.state.load(), TilePlane::kSlotReady);
        EXPECT_EQ(slot.pixels.front(), static_cast<std::uint8_t>(slot.captureSeq));
        EXPECT_EQ(slot.timestampUs, slot.captureSeq * 100);
        EXPECT_EQ(slot.sequence, slot.captureSeq);
        serials.push_back(slot.captureSeq);
    }
    // Frames 1 to 4 fill the slots in order and nobody reads them; frame 5 then overwrites slot 0,
    // which holds the oldest.
    EXPECT_EQ(serials, (std::vector<std::uint64_t>{5, 2, 3, 4}));
    EXPECT_EQ(session.retainedCaptureSeq, 5u);
    EXPECT_EQ(session.retainedPixels.front(), 5);
    EXPECT_EQ(session.Tiles().IngestSequence(), 5u);
}

// On a still screen no later frame comes: the re-offer of the retained frame must carry the dropped picture.
TEST_F(IngestTest, BusySlotsDropThePictureButKeepTheDamageAndTheRetainedFrame) {
    auto first = Pixels(1);
    session.IngestAppleTilePixels(first, 1, 1);
    session.DrainDirtyRects();
    std::vector<TilePlane::ReadyFrame*> held;
    for (std::size_t index = 0; index < TilePlane::kReadyFrameCount; ++index) {
        // Each call takes another slot for writing and keeps it until Release, so after four of
        // them the ingest has nowhere to put a picture.
        held.push_back(session.Tiles().BeginWrite());
        ASSERT_NE(held.back(), nullptr) << "a writer holds every slot";
    }
    auto changed = Pixels(9);
    session.IngestAppleTilePixels(changed, 2, 2);
    // The damage is published although the picture found no slot, for 4 * 3 = 12 tiles.
    EXPECT_EQ(TakeDamage().size(), 12u) << "every tile changed";
    // Still at the first frame's count, since the second one was never published.
    EXPECT_EQ(session.Tiles().IngestSequence(), 1u);

    for (TilePlane::ReadyFrame* slot : held) TilePlane::Release(*slot);
    // The slots are free again, and the retained frame goes through the tile slot as if it had
    // been captured anew.
    session.RepublishAppleTileFrame();
    const CaptureIngestState::TileSlotView offered = session.Ingest().PeekTileSlot();
    ASSERT_TRUE(offered.ready);
    EXPECT_EQ(offered.info.captureSeq, 2u);
    EXPECT_EQ(offered.pixels, Pixels(9)) << "the re-offer puts the screen back to before the dropped picture";
}

TEST_F(IngestTest, RepublishOffersTheRetainedFrameOnce) {
    auto pixels = Pixels(7);
    session.IngestAppleTilePixels(pixels, 50, 4);
    session.RepublishAppleTileFrame();
    const CaptureIngestState::TileSlotView offered = session.Ingest().PeekTileSlot();
    EXPECT_TRUE(offered.ready);
    EXPECT_EQ(offered.info.captureSeq, 4u);
    // The re-offer does not repeat the capture time of 50.
    EXPECT_EQ(offered.info.timestampUs, 0u);
    EXPECT_EQ(offered.pixels, Pixels(7));
    std::vector<std::uint8_t> marker(1, 0);  // marks the slot's content
    session.Ingest().PutTileSlot(marker, offered.info);
    session.RepublishAppleTileFrame();
    // The retained frame would be 28000 bytes, so a size of one shows that the marker was not
    // overwritten.
    EXPECT_EQ(session.Ingest().PeekTileSlot().pixels.size(), 1u) << "a full slot is left alone";
}

// ---- The whole pipeline on the scripted display source ----

class CaptureSessionTest : public ::testing::Test {
protected:
    CaptureSessionTest() : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()) {
        // One monitor of 96 by 64, which is exactly 3 by 2 tiles.
        backend->SetMonitors({platform::X11Monitor{.id = 3, .width = 96, .height = 64, .primary = true}});
        session = std::make_unique<HostCaptureSession>(backend);
    }

    ~CaptureSessionTest() override {
        // The session goes first so that whatever its shutdown leaves on the shared main queue
        // runs here and not during a later test.
        session.reset();
        platform::MainQueue::Instance().RunPending();
    }

    // Pushes one solid frame on the newest live stream; false when no stream came up in time.
    bool PushFrame(std::uint32_t bgra) {
        // The pause is the loop's step, so both an empty stream list and a refused sample wait 2
        // ms before the next try.
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(2ms)) {
            const auto live = backend->LiveStreams();
            if (live.empty()) {
                continue;
            }
            // live holds indexes into Streams(). The size is read from the newest stream each
            // time, because it changes when the display does.
            const auto config = backend->Streams()[live.back()].configuration;
            if (backend->PushSample(live.back(), platform::MakeSolidSample(config.width, config.height, bgra))) {
                return true;
            }
        }
        return false;
    }

    struct Seen {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t captureSeq = 0;
    };

    // Waits, as the tile worker does, for a ready frame whose pixels all have the colour; marks it taken.
    std::optional<Seen> AwaitFrame(std::uint32_t bgra, std::chrono::milliseconds timeout = 5s) {
        // The colour is written with its first byte highest: kBlue, 0xFF0000FF, unpacks to FF 00
        // 00 FF, which is blue, green, red and alpha in memory order.
        const std::uint8_t expected[4] = {static_cast<std::uint8_t>(bgra >> 24), static_cast<std::uint8_t>(bgra >> 16),
                                          static_cast<std::uint8_t>(bgra >> 8), static_cast<std::uint8_t>(bgra)};
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            // The result is not needed: after a timeout the claim below returns null and the loop
            // checks its deadline.
            session->WaitForReadyFrame(20ms);
            MutexLock lock(session->Tiles().FrameMutex());
            if (TilePlane::ReadyFrame* taken = session->Tiles().ClaimNewestLocked()) {
                const TilePlane::ReadyFrame& slot = *taken;
                // The size is checked first, which keeps the four-byte comparisons inside the
                // buffer.
                bool all = slot.pixels.size() == std::size_t{slot.width} * slot.height * 4;
                for (std::size_t i = 0; all && i < slot.pixels.size(); i += 4) {
                    all = std::memcmp(&slot.pixels[i], expected, 4) == 0;
                }
                // Copied before Release, because a writer may reuse the slot afterwards.
                const Seen seen{slot.width, slot.height, slot.captureSeq};
                TilePlane::Release(*taken);
                // A frame of another colour is used up and dropped, so tests can wait for a new
                // colour while older frames are still coming through.
                if (all) {
                    return seen;
                }
            }
        }
        return std::nullopt;
    }

    // The members before session are ready when the constructor body creates it, and the
    // destructor body resets it before they go away.
    test::ScopedHome home;
    test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    std::unique_ptr<HostCaptureSession> session;
};

TEST_F(CaptureSessionTest, FramesReachTheReadySlotsWithTheirCaptureSerials) {
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    EXPECT_EQ(g_liveCapture.load(), session.get());

    ASSERT_TRUE(PushFrame(kRed));
    const auto red = AwaitFrame(kRed);
    ASSERT_TRUE(red);
    EXPECT_EQ(red->width, 96u);
    EXPECT_EQ(red->height, 64u);
    EXPECT_GE(red->captureSeq, 1u);

    ASSERT_TRUE(PushFrame(kGreen));
    const auto green = AwaitFrame(kGreen);
    ASSERT_TRUE(green);
    EXPECT_GT(green->captureSeq, red->captureSeq);
    // Holds because no other frame is pushed while the test waits for this one.
    EXPECT_EQ(green->captureSeq, session->captureSerial.load()) << "the newest frame carries the newest serial";
    EXPECT_TRUE(macdisplay::Current().ready) << "a frame of the plan reached the tile plane";

    session->StopCaptureThread();
    EXPECT_FALSE(session->Ingest().Running());
    EXPECT_FALSE(session->prepareThread.joinable());
    EXPECT_FALSE(session->captureThread.joinable());
    EXPECT_FALSE(session->ingestThread.joinable());
    EXPECT_EQ(g_liveCapture.load(), nullptr);
    // Stopping also resets the tile plane's own count, unlike the capture serials checked after
    // the restart.
    EXPECT_EQ(session->Tiles().IngestSequence(), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->WaitForReadyFrame(20ms));
    // With capture stopped the wait must use its whole timeout; returning at once would make a
    // polling worker spin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    // A restart captures again, with serials that keep growing.
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(PushFrame(kBlue));
    const auto blue = AwaitFrame(kBlue);
    ASSERT_TRUE(blue);
    // Serials order frames by age, so starting over at 1 would make new frames look older than
    // those already seen.
    EXPECT_GT(blue->captureSeq, green->captureSeq);
    session->StopCaptureThread();
}

TEST_F(CaptureSessionTest, DegradedTilesMakeTheWorkerOfferTheLastFrameAgain) {
    // No encoder opens, so no video keyframe asks for frames: only the tile plane does.
    const std::shared_ptr<VideoBackendScript> script = VideoBackendScript::Make();
    script->SetOpenResult(false);
    // Has to be in place before the session is initialized and must outlive it, which is why the
    // session is reset by hand at the end.
    const ScopedVideoBackendOverride noVideo{script->Factory()};
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(PushFrame(kRed));
    ASSERT_TRUE(AwaitFrame(kRed));

    // A complete tile frame went out and nothing is degraded: a still screen offers nothing more, although a video
    // keyframe is still owed to an encoder that does not exist.
    session->fullTileFrameRequested.store(false);
    session->fullTileFrameSent.store(true);
    session->videoPlane.keyframePending.store(true);
    // Takes leftover copies until 150 ms pass without one, at most 20 times, so the next check
    // starts from a quiet pipeline.
    for (int i = 0; i < 20 && AwaitFrame(kRed, 150ms); ++i) {
        // copies offered before the flags were cleared
    }
    EXPECT_FALSE(AwaitFrame(kRed, 300ms)) << "a frame was offered again with nothing to refine";

    // Tiles waiting for refinement bring the last frame back, although the screen did not change.
    session->Tiles().Encoder().degradedTileCount.store(1);
    EXPECT_TRUE(AwaitFrame(kRed, 2s)) << "the last frame was not offered again for refinement";
    session->StopCaptureThread();
    // Ends the session while the backend override and its script still exist; the fixture's own
    // reset would come too late for that.
    session.reset();
}

// A re-offer read just before the frame in hand was retained is older than that frame: the tile plane never sees
// the screen go back to it.
TEST_F(CaptureSessionTest, AReOfferOlderThanTheFrameIngestedIsDropped) {
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(PushFrame(kRed));
    const auto red = AwaitFrame(kRed);
    ASSERT_TRUE(red);

    // A green picture of the monitor's size, so it would be recognized at once if it got through.
    std::vector<std::uint8_t> older(std::size_t{96} * 64 * 4);
    for (std::size_t i = 0; i < older.size(); i += 4) {
        const std::uint32_t bgra = kGreen;
        older[i] = static_cast<std::uint8_t>(bgra >> 24);
        older[i + 1] = static_cast<std::uint8_t>(bgra >> 16);
        older[i + 2] = static_cast<std::uint8_t>(bgra >> 8);
        older[i + 3] = static_cast<std::uint8_t>(bgra);
    }
    // The offer is refused while the tile slot is occupied, so it is repeated until accepted or
    // two seconds are over. Its serial is one below the red frame's, which is what marks it as
    // older.
    for (auto deadline = std::chrono::steady_clock::now() + 2s;
         !session->Ingest().OfferTileSlot(older, 96, 64, red->captureSeq - 1) &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(AwaitFrame(kGreen, 500ms)) << "the older picture reached the tile plane";
    session->StopCaptureThread();
}

TEST_F(CaptureSessionTest, ADisplaySizeChangeResizesTheCanvas) {
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(PushFrame(kRed));
    ASSERT_TRUE(AwaitFrame(kRed));

    backend->SetMonitors({platform::X11Monitor{.id = 3, .width = 128, .height = 80, .primary = true}});
    // Frames pushed before the source noticed the change belong to the old plan and are dropped.
    std::optional<Seen> resized;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!resized && std::chrono::steady_clock::now() < deadline) {
        // Pushed anew each round, since a frame that belonged to the old plan is lost and will not
        // come back.
        ASSERT_TRUE(PushFrame(kBlue));
        const auto seen = AwaitFrame(kBlue, 100ms);
        // A blue frame may still arrive at the old width of 96; it does not end the wait.
        if (seen && seen->width == 128) {
            resized = seen;
        }
    }
    ASSERT_TRUE(resized) << "no frame of the new size reached the tile plane";
    EXPECT_EQ(resized->height, 80u);
    EXPECT_EQ(session->Configuration().Width(), 128u);
    EXPECT_EQ(session->Configuration().TilesX(), 4);
    // 80 / 32 is 2.5, so a partly filled third row is needed, while 128 gives exactly four
    // columns.
    EXPECT_EQ(session->Configuration().TilesY(), 3);
    session->StopCaptureThread();
}

TEST_F(CaptureSessionTest, StopEndsEveryThreadPromptly) {
    g_networkProfile.store(kNetworkProfileSlow);  // 15 frames a second: the prepare thread paces for 66 ms
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(PushFrame(kRed));
    ASSERT_TRUE(AwaitFrame(kRed));
    ASSERT_TRUE(PushFrame(kGreen));  // arrives while the prepare thread waits for its next turn

    const auto start = std::chrono::steady_clock::now();
    session->StopCaptureThread();
    // The bound is far above the 66 ms pace, so a slow machine passes but a thread that misses the
    // stop does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(session->prepareThread.joinable());
    // The profile is global to the process, so it is put back for the tests that follow.
    g_networkProfile.store(kNetworkProfileAutomatic);
}

TEST_F(CaptureSessionTest, NoPermissionStartsNothing) {
    test::LogCapture log;
    backend->SetCaptureAllowed(false);
    EXPECT_FALSE(session->StartCaptureThread());
    EXPECT_FALSE(session->Ingest().Running());
    EXPECT_FALSE(session->prepareThread.joinable());
    EXPECT_EQ(g_liveCapture.load(), nullptr);
    // The refusal comes before a stream is created, so the backend was never asked to capture.
    EXPECT_TRUE(backend->Streams().empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CAPTURE] NOT permitted to record the screen"), std::string::npos);
    EXPECT_NE(text.find("[!] Screen Recording permission is missing"), std::string::npos);
    session->StopCaptureThread();  // harmless
}

TEST_F(CaptureSessionTest, AThreadThatCannotStartRollsEverythingBack) {
    session->Initialize();
    // Fails the first, second and third thread launch in turn, so that zero, one or two threads
    // are already running when the start has to be undone.
    for (int failing = 0; failing < 3; ++failing) {
        int started = 0;
        session->threadLauncher = [&](std::function<void()> body) {
            if (started++ == failing) {
                // The same kind of error std::thread raises when the system has no room for
                // another thread.
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        EXPECT_FALSE(session->StartCaptureThread()) << "thread " << failing;
        // The threads that did start have to be stopped and joined as well; destroying a joinable
        // std::thread would end the process.
        EXPECT_FALSE(session->Ingest().Running()) << "thread " << failing;
        EXPECT_FALSE(session->prepareThread.joinable()) << "thread " << failing;
        EXPECT_FALSE(session->captureThread.joinable()) << "thread " << failing;
        EXPECT_FALSE(session->ingestThread.joinable()) << "thread " << failing;
        EXPECT_EQ(g_liveCapture.load(), nullptr) << "thread " << failing;
        EXPECT_FALSE(session->Ingest().HasDisplaySource()) << "thread " << failing;
    }
    // The launcher refers to locals of the loop that are gone by now, so it is cleared before the
    // session starts threads again.
    session->threadLauncher = nullptr;
    EXPECT_TRUE(session->StartCaptureThread()) << "a later start works";
    session->StopCaptureThread();
}

}  // namespace
}  // namespace vorlyn
