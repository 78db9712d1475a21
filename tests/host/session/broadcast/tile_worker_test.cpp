#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/session/broadcast/engine_fixture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

using test::EngineTest;
using test::FrameConsumer;
using test::WaitUntil;

// Stands in for the capture session's tile encoder: every call produces a small frame numbered by the call, and
// `during` may act on the session while the frame is being encoded.
struct ScriptedTiles {
    std::atomic<std::uint64_t> calls{0};
    std::function<void(HostCaptureSession&, std::uint64_t call)> during;
};

class TileWorkerTest : public EngineTest {
protected:
    hostbroadcast::HostBroadcastEngine& MakeScriptedEngine() {
        hooks.encodeTileFrame = [tiles = tiles](HostCaptureSession& session, FrameHeader& header,
                                                std::vector<std::uint8_t>& payload) {
            const std::uint64_t call = tiles->calls.fetch_add(1) + 1;
            if (tiles->during) tiles->during(session, call);
            header.frameNumber = call;
            header.width = 96;
            header.height = 64;
            payload.assign(64, static_cast<std::uint8_t>(call));
            return true;
        };
        return MakeEngine();
    }

    // Warnings about frame #1 in the log so far; only while the pipeline is stopped.
    std::size_t AbandonWarnings() {
        const std::string text = log.Text();
        const std::string warning =
            "HostBroadcastEngine: encoded frame #00001 unsent for 5000 ms and no sender has taken anything in that "
            "time -- abandoning it and forcing a keyframe.";
        std::size_t count = 0;
        for (std::size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
        return count;
    }

    std::shared_ptr<ScriptedTiles> tiles = std::make_shared<ScriptedTiles>();
};

TEST_F(TileWorkerTest, AViewerThatStopsTakingFramesHoldsUpNobody) {
    g_networkProfile.store(kNetworkProfileLocalNetwork);
    auto& e = MakeScriptedEngine();
    ASSERT_TRUE(Admit(1));
    ASSERT_TRUE(Admit(2));
    ASSERT_TRUE(Admit(3));
    FrameConsumer stalled(e, 1);
    FrameConsumer first(e);
    FrameConsumer second(e);
    ASSERT_TRUE(WaitUntil([&] { return stalled.Taken() == 1; }));

    const std::uint64_t firstBefore = first.Taken();
    const std::uint64_t secondBefore = second.Taken();
    const std::uint64_t publishedBefore = e.Stats().publications;
    std::this_thread::sleep_for(2s);
    // Some 30 to 60 frames a second come out here; ten in two seconds leaves room for a loaded machine.
    EXPECT_GE(first.Taken() - firstBefore, 10u);
    EXPECT_GE(second.Taken() - secondBefore, 10u);
    EXPECT_GE(e.Stats().publications - publishedBefore, 10u);
    EXPECT_EQ(stalled.Taken(), 1u);

    const FrameHeader header = first.LastHeader();
    EXPECT_EQ(first.LastPayload(), std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(header.frameNumber)))
        << "header and payload of one publication belong together";
    EXPECT_EQ(header.engine, 1u);
    EXPECT_EQ(header.version, kFrameHeaderVersion);
}

TEST_F(TileWorkerTest, NothingIsEncodedWhileEverySenderIsPaused) {
    auto& e = MakeScriptedEngine();
    e.AddSender();
    e.AddSender();
    e.AddPausedSender();
    e.AddPausedSender();
    ASSERT_TRUE(Admit(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(tiles->calls.load(), 0u);
    EXPECT_EQ(e.Stats().publications, 0u);
    EXPECT_TRUE(e.WithPublication([](hostbroadcast::Publication& p) { return p.FrameWanted(); }));

    e.RemovePausedSender();  // one viewer streams again
    EXPECT_TRUE(WaitUntil([&] { return e.Stats().publications >= 1; }));
    e.RemovePausedSender();
    e.RemoveSender();
    e.RemoveSender();
}

TEST_F(TileWorkerTest, AFrameEncodedAcrossAnEpochChangeIsNeverPublished) {
    auto sawKeyframeRequest = std::make_shared<std::atomic<bool>>(false);
    auto oldEpoch = std::make_shared<std::atomic<std::uint32_t>>(0);
    tiles->during = [sawKeyframeRequest, oldEpoch](HostCaptureSession& session, std::uint64_t call) {
        if (call == 1) {
            // The display changed while this frame was being encoded.
            session.fullTileFrameRequested.store(false);
            oldEpoch->store(session.videoPlane.videoEpoch.fetch_add(1));
        } else if (call == 2) {
            sawKeyframeRequest->store(session.fullTileFrameRequested.load());
        }
    };
    auto& e = MakeScriptedEngine();
    FrameConsumer viewer(e, 1);
    ASSERT_TRUE(Admit(1));
    ASSERT_TRUE(WaitUntil([&] { return viewer.Taken() == 1; }));
    EXPECT_EQ(viewer.LastHeader().frameNumber, 2u) << "the frame of the old epoch was published";
    EXPECT_TRUE(sawKeyframeRequest->load()) << "the dropped frame did not ask for a complete tile frame";
    // The video side may move the epoch on again by itself (an encoder that cannot open falls back to tiles).
    EXPECT_GT(e.WithPublication([](hostbroadcast::Publication& p) { return p.Epoch(); }), oldEpoch->load());
}

TEST_F(TileWorkerTest, AFrameNobodyTakesForFiveSecondsIsAbandoned) {
    struct Case {
        const char* name;
        bool tileBytesInFlight;
        bool abandons;
    };
    for (const Case c : {Case{"nothing unacknowledged", false, true}, Case{"tile bytes in flight", true, false}}) {
        tiles->calls = 0;
        engine.reset();
        const std::size_t warningsBefore = AbandonWarnings();
        auto& e = MakeScriptedEngine();
        ASSERT_TRUE(Admit(1)) << c.name;
        // The frame wanted at the start is published; nobody asks for another.
        ASSERT_TRUE(WaitUntil([&] { return e.Stats().publications == 1; })) << c.name;
        if (c.tileBytesInFlight) {
            e.Capture().Telemetry().OnFrameSent(1, 4000, 100);
            ASSERT_GT(e.Capture().Telemetry().InFlightBytes(), 0u) << c.name;
        }
        e.Capture().fullTileFrameRequested.store(false);

        MoveClockAhead(4000ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(e.Stats().abandonedFrames, 0u) << c.name << ": abandoned before its time";

        MoveClockAhead(1001ms);
        if (c.abandons) {
            ASSERT_TRUE(WaitUntil([&] { return e.Stats().abandonedFrames == 1; })) << c.name;
            EXPECT_TRUE(e.Capture().fullTileFrameRequested.load()) << c.name;
            EXPECT_TRUE(WaitUntil([&] { return e.Stats().publications == 2; })) << c.name << ": no frame followed";
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(e.Stats().abandonedFrames, 0u) << c.name;
            EXPECT_EQ(e.Stats().publications, 1u) << c.name;
        }
        e.UnregisterConnection(1);
        if (c.abandons) {
            // Only here: the teardown resets the telemetry, which may let the in-flight case's frame go as well.
            EXPECT_EQ(AbandonWarnings() - warningsBefore, 1u) << c.name;
        }
    }
}

}  // namespace
}  // namespace vorlyn
