// Capture and playback on a private sound server, and the block delivery they share.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/audio/aec_reference.h"
#include "calls/audio/audio_capture.h"
#include "calls/audio/audio_renderer.h"
#include "tests/support/log_capture.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"

namespace vorlyn::audio {
namespace {

using namespace std::chrono_literals;

// Polls every 10 ms, because the devices deliver in their own time. It gives up after 10 seconds
// and returns false, so a silent device fails the caller's assertion and does not hang the run.
bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(AudioTapState, DeliversWholeBlocksAndKeepsTheRest) {
    AudioTapState tap;
    // Set by hand, since this test drives the tap without a device.
    tap.running.store(true);
    std::vector<std::uint32_t> blocks;
    std::vector<std::int16_t> firstSamples;
    tap.SetCallback([&](const std::int16_t* samples, std::uint32_t frames, std::uint64_t) {
        blocks.push_back(frames);
        firstSamples.push_back(samples[0]);
    });
    std::vector<std::int16_t> piece(1000 * 2);
    // Both channels of a frame carry the frame's number, so the first sample of a block tells
    // where in the piece it begins.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::int16_t>(i / 2);
    tap.Deliver(piece);
    EXPECT_EQ(blocks, std::vector<std::uint32_t>{960});
    // 1000 frames make one block of 960; the other 40 wait as 80 interleaved values.
    EXPECT_EQ(tap.pending.size(), 40u * 2);
    tap.Deliver(piece);  // 1040 frames waiting: one more block, starting with the kept 40
    ASSERT_EQ(blocks.size(), 2u);
    // The second block opens with frame 960 of the first piece, the first one that was kept back.
    EXPECT_EQ(firstSamples[1], 960);
    // Counts delivered blocks, not sample frames: 2000 frames went in and the count is 2.
    EXPECT_EQ(tap.framesCaptured.load(), 2u);
    tap.SetCallback(nullptr);
    tap.Deliver(piece);
    EXPECT_EQ(blocks.size(), 2u);  // nothing after the callback is gone
}

// Gives each test its own sound server, and skips the test with the reason where none can be
// started.
class WithServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::Start(whyNot);
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
    }
    std::unique_ptr<test::PulseServer> server_;
};

TEST_F(WithServer, SystemCaptureCannotLeaveAProcessOutButRecordsEverything) {
    WasapiLoopbackCapture capture;
    // Leaving a process out is refused with an error; recording everything instead would hand the
    // caller sound it asked not to get.
    const auto refused = capture.Start({.processId = 1234}, [](auto, auto, auto) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, common::ErrorCode::CodecOpenFailed);
    EXPECT_EQ(refused.error().category, common::ErrorCategory::AudioQueue);
    EXPECT_FALSE(capture.IsRunning());

    // Atomic because the callback writes them while the test thread polls.
    std::atomic<std::uint32_t> frames{0};
    std::atomic<int> blocks{0};
    ASSERT_TRUE(capture.Start({.frameMs = 0}, [&](const std::int16_t*, std::uint32_t n, std::uint64_t) {
        // Stored before blocks goes up, so once the count is seen, frames holds a real block size.
        frames.store(n);
        ++blocks;
    }));
    EXPECT_TRUE(capture.IsRunning());
    EXPECT_EQ(capture.DeviceFormat().deviceName, "host_out.monitor");
    // Starting again keeps the running capture as it is.
    EXPECT_TRUE(capture.Start({.sampleRate = 16000, .channels = 1}, [](auto, auto, auto) {}));
    EXPECT_EQ(capture.DeviceFormat().sampleRate, 48000u);
    ASSERT_TRUE(WaitFor([&] { return blocks.load() >= 5; }));
    // 960 frames at 48000 Hz last 20 ms.
    EXPECT_EQ(frames.load(), 960u);  // frameMs 0 means 20 ms
}

TEST_F(WithServer, MicrophoneOpensTheChosenDevice) {
    WasapiLoopbackCapture capture;
    // With loopback off, deviceId picks the source. A monitor serves as the microphone here, so no
    // real input device is needed.
    ASSERT_TRUE(capture.Start({.channels = 1, .loopback = false, .deviceId = "viewer_out.monitor"},
                              [](auto, auto, auto) {}));
    EXPECT_EQ(capture.DeviceFormat().deviceName, "viewer_out.monitor");
    capture.Stop();
    EXPECT_FALSE(capture.IsRunning());
    // An id that no device has is an error, not a reason to fall back to another device.
    const auto missing = capture.Start({.channels = 1, .loopback = false, .deviceId = "unplugged"}, [](auto, auto, auto) {});
    EXPECT_FALSE(missing);
}

TEST_F(WithServer, CallbackMayStopItsOwnCapture) {
    WasapiLoopbackCapture capture;
    std::atomic<int> calls{0};
    ASSERT_TRUE(capture.Start({}, [&](auto, auto, auto) {
        ++calls;
        // Stop is called from inside the callback, so it must not wait for that same callback to
        // finish.
        capture.Stop();
    }));
    ASSERT_TRUE(WaitFor([&] { return calls.load() >= 1; }));
    // Gives a capture that had not really stopped time to deliver again, which would raise calls
    // above 1.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(capture.IsRunning());
}

TEST_F(WithServer, RendererPullsFramesAndPushModeDropsTheOldestBlocks) {
    WasapiAudioRenderer renderer;
    std::vector<std::int16_t> block(960 * 2, 1000);
    const auto early = renderer.Submit(block.data(), 960);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, common::ErrorCode::NotReady);
    EXPECT_EQ(early.error().message, "Renderer not started");

    test::LogCapture log;
    ASSERT_TRUE(renderer.Start({}));
    // 3840 bytes hold 960 frames of 2 channels at 2 bytes each, one 20 ms block.
    EXPECT_TRUE(log.Contains("(48000 Hz, 2 ch, 4 x 3840 byte buffers)"));
    // Submitting no frames succeeds and is not an error.
    EXPECT_TRUE(renderer.Submit(block.data(), 0));
    // 40 blocks are 800 ms of sound handed over at once, far faster than it plays, so the queue
    // has to overflow.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(renderer.Submit(block.data(), 960));
    EXPECT_GE(renderer.BlocksDropped(), 1u);
    // The 16 queued blocks play out, then the output starves.
    ASSERT_TRUE(WaitFor([&] { return renderer.FramesPlayed() >= 16; }));
    // Taken as a base, since buffers may have starved already; only a further increase shows that
    // the queue has run dry.
    const std::uint64_t starved = renderer.BuffersStarved();
    ASSERT_TRUE(WaitFor([&] { return renderer.BuffersStarved() > starved; }));
    // FramesPlayed counts blocks. A dropped block cannot play, so played and dropped together stay
    // within the 40 submitted.
    EXPECT_LE(renderer.FramesPlayed(), 40u - renderer.BlocksDropped());
    renderer.Stop();
    // Stopping a stopped renderer must do no harm.
    renderer.Stop();
    EXPECT_FALSE(renderer.IsRunning());

    WasapiAudioRenderer pulled;
    std::atomic<int> pulls{0};
    ASSERT_TRUE(pulled.Start({}, [&](std::vector<std::int16_t>& out) {
        ++pulls;
        out.assign(100, 5);  // short: the rest of the buffer is silence
        return true;
    }));
    ASSERT_TRUE(WaitFor([&] { return pulled.FramesPlayed() >= 10; }));
    pulled.Stop();
    EXPECT_GE(pulls.load(), 10);
}

TEST_F(WithServer, RendererFeedsTheEchoReferenceUntilItStops) {
    AecReference& reference = AecReference::Instance();
    // The instance is shared by the whole process, so its mode and leftover samples are cleared
    // before the renderer starts feeding it.
    reference.UseSpeakerMix(false);
    reference.Reset();
    WasapiAudioRenderer renderer;
    ASSERT_TRUE(renderer.Start({}, [](std::vector<std::int16_t>& out) {
        out.resize(960 * 2);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            // Left 1000 and right 3000 average to 2000, a value in neither channel, so finding it
            // proves the downmix.
            out[i] = 1000;
            out[i + 1] = 3000;
        }
        return true;
    }));
    // What played comes back as mono once the blocks queued ahead of it have played.
    std::vector<std::int16_t> block(960);
    // Reading consumes, so each try looks at new samples until the first played block turns up.
    ASSERT_TRUE(WaitFor([&] {
        reference.Read(block.data(), 960);
        return std::ranges::count(block, 2000) > 0;
    }));
    EXPECT_EQ(std::ranges::count_if(block, [](std::int16_t s) { return s != 0 && s != 2000; }), 0);
    // Whole blocks only: a read a block long, at any moment, finds all of one or nothing.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(7ms);
        reference.Read(block.data(), 960);
        const auto played = std::ranges::count(block, 2000);
        EXPECT_TRUE(played == 0 || played == 960) << played << " samples of a block at read " << i;
    }
    std::this_thread::sleep_for(100ms);  // more blocks play and wait unread
    // Stopping must also drop the renderer's unread blocks from the reference; otherwise the read
    // below would still return 2000s.
    renderer.Stop();
    reference.Read(block.data(), 960);
    EXPECT_EQ(block, std::vector<std::int16_t>(960, 0));
}

}  // namespace
}  // namespace vorlyn::audio
