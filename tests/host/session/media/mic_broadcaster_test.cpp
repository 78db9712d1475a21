// The microphone broadcaster on a private sound server whose inputs are a silent microphone
// ("quiet_mic") and one that plays a 440 Hz sine at half of full scale ("tone_mic", the default),
// with a null output "speaker" whose monitor is the speaker mix. The sine source delivers in
// bursts of up to 2 s, hence the long waits for frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "calls/audio/audio_engine.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "host/session/media/mic_broadcaster.h"
#include "tests/support/log_capture.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using hostaudio::EncodedAudioFrame;
using hostaudio::MicBroadcaster;

constexpr const char* kTwoMicrophones =
    "load-module module-null-sink sink_name=speaker\n"
    "load-module module-null-source source_name=quiet_mic rate=48000 channels=1\n"
    "load-module module-sine-source source_name=tone_mic rate=48000 frequency=440\n"
    "set-default-sink speaker\n"
    "set-default-source tone_mic\n";

constexpr std::uint32_t kFrameWaitMs = 3000;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The published speech level once `frames` more microphone frames have been taken.
double LevelAfter(MicBroadcaster& broadcaster, std::uint64_t id, int frames) {
    EncodedAudioFrame frame;
    for (int i = 0; i < frames; ++i) {
        if (!broadcaster.WaitForFrame(id, frame, kFrameWaitMs)) {
            ADD_FAILURE() << "no microphone frame";
            return -1;
        }
    }
    return static_cast<double>(call::LocalSpeechWord() & 0xFFFF) / 65535.0;
}

class MicBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        media::MediaGate::Instance().microphoneOn.store(true);
        call::ClearLocalSpeechLevel();
    }
    void TearDown() override {
        broadcaster_.reset();
        media::MediaGate::Instance().microphoneOn.store(false);
    }

    // A server set up by `script` and a fresh broadcaster; false (test skipped) without pulseaudio.
    bool Serve(const std::string& script = kTwoMicrophones) {
        std::string whyNot;
        server_ = test::PulseServer::StartWithScript(script, whyNot);
        if (!server_) {
            skipReason_ = "no private sound server: " + whyNot;
            return false;
        }
        broadcaster_ = MicBroadcaster::CreateForTest();
        return true;
    }

    std::string skipReason_;
    std::unique_ptr<test::PulseServer> server_;
    std::unique_ptr<MicBroadcaster> broadcaster_;
};

TEST_F(MicBroadcasterTest, SwitchedOffMicrophoneGivesNoSubscriber) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    media::MediaGate::Instance().microphoneOn.store(false);
    EXPECT_EQ(broadcaster_->Subscribe(), 0u);
    EXPECT_FALSE(broadcaster_->CaptureAvailable());
    EXPECT_FALSE(log.Contains("microphone live"));

    media::MediaGate::Instance().microphoneOn.store(true);
    const std::uint64_t id = broadcaster_->Subscribe();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(broadcaster_->CaptureAvailable());
    broadcaster_->Unsubscribe(id);
}

TEST_F(MicBroadcasterTest, SubscribersShareOneCaptureThatStopsWithTheLast) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    const std::uint64_t first = broadcaster_->Subscribe();
    const std::uint64_t second = broadcaster_->Subscribe();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(Count(log.Text(), "microphone live"), 1u);

    // Both read the same encoded frames: 48 kHz mono 20 ms Opus from this machine's microphone.
    EncodedAudioFrame a;
    EncodedAudioFrame b;
    ASSERT_TRUE(broadcaster_->WaitForFrame(first, a, kFrameWaitMs));
    ASSERT_TRUE(broadcaster_->WaitForFrame(second, b, kFrameWaitMs));
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.payload, b.payload);
    EXPECT_EQ(a.sampleRate, 48000u);
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.frameMs, 20u);
    EXPECT_EQ(a.capturePid, 0);
    EXPECT_FALSE(a.playbackExcluded);
    EXPECT_FALSE(a.payload.empty());

    broadcaster_->Unsubscribe(first);
    EXPECT_TRUE(broadcaster_->CaptureAvailable());
    EXPECT_TRUE(broadcaster_->WaitForFrame(second, b, kFrameWaitMs));
    broadcaster_->Unsubscribe(second);
    EXPECT_FALSE(broadcaster_->CaptureAvailable());
    EXPECT_FALSE(broadcaster_->UsingSpeakerMix());

    // A subscriber that has left waits out its time-out and gets nothing; nothing starts again.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(broadcaster_->WaitForFrame(first, a, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
    EXPECT_FALSE(broadcaster_->CaptureAvailable());
}

TEST_F(MicBroadcasterTest, OnlyAnotherEndpointRestartsTheCaptureOnThatMicrophone) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    broadcaster_->SetEndpoint("quiet_mic");
    const std::uint64_t id = broadcaster_->Subscribe();
    ASSERT_NE(id, 0u);
    // A silent microphone publishes 0 over whatever was published before.
    call::SubmitLocalSpeechLevel(1.0f, 1);
    EXPECT_EQ(LevelAfter(*broadcaster_, id, 10), 0.0);

    broadcaster_->SetEndpoint("quiet_mic");
    EXPECT_EQ(Count(log.Text(), "microphone live"), 1u);

    broadcaster_->SetEndpoint("tone_mic");
    EXPECT_EQ(broadcaster_->Endpoint(), "tone_mic");
    EXPECT_EQ(Count(log.Text(), "microphone live"), 2u);
    EXPECT_TRUE(broadcaster_->CaptureAvailable());
    // Frames queued before the switch stay queued; the tone shows once the new microphone delivers.
    EXPECT_EQ(LevelAfter(*broadcaster_, id, 60), 1.0);
    broadcaster_->Unsubscribe(id);
}

TEST_F(MicBroadcasterTest, EndpointChosenWhileStoppedStartsNothing) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    broadcaster_->SetEndpoint("quiet_mic");
    EXPECT_FALSE(broadcaster_->CaptureAvailable());
    EXPECT_FALSE(log.Contains("microphone live"));
}

// The level is 0 up to −50 dBFS, then rises linearly in dB to 1 at −14 dBFS. The sine's RMS is
// −9.03 dBFS; each microphone of the table lowers it by its volume.
TEST_F(MicBroadcasterTest, SpeechLevelFollowsTheMicrophone) {
    struct Case {
        const char* microphone;
        double volumeDb;
        double level;
    };
    const Case cases[] = {
        {"full", 0.0, 1.0},     // −9 dBFS: louder than −14 dBFS
        {"top", -5.0, 1.0},     // −14 dBFS
        {"half", -23.0, 0.5},   // −32 dBFS
        {"floor", -45.0, 0.0},  // −54 dBFS: below −50 dBFS
    };
    std::string script = "load-module module-null-sink sink_name=speaker\nset-default-sink speaker\n";
    for (const Case& c : cases) {
        // The server's volume is cubic: a factor of 10^(dB/20) is 10^(dB/60) of the norm, 65536.
        script += std::string("load-module module-sine-source rate=48000 frequency=440 source_name=") + c.microphone +
                  "\nset-source-volume " + c.microphone + " " +
                  std::to_string(std::lround(65536 * std::pow(10.0, c.volumeDb / 60))) + "\n";
    }
    if (!Serve(script)) GTEST_SKIP() << skipReason_;
    for (const Case& c : cases) {
        broadcaster_ = MicBroadcaster::CreateForTest();
        broadcaster_->SetEndpoint(c.microphone);
        const std::uint64_t id = broadcaster_->Subscribe();
        ASSERT_NE(id, 0u);
        call::SubmitLocalSpeechLevel(0.25f, 1);  // none of the expected levels
        EXPECT_NEAR(LevelAfter(*broadcaster_, id, 30), c.level, 0.03) << c.microphone;
        broadcaster_->Unsubscribe(id);
    }
}

TEST_F(MicBroadcasterTest, GoneMicrophoneFallsBackToTheDefaultInput) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    broadcaster_->SetEndpoint("unplugged_usb_mic");
    const std::uint64_t id = broadcaster_->Subscribe();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(log.Contains("[AUDIO] Microphone 'unplugged_usb_mic' is gone; using the default input."));
    // The default input is the tone.
    EXPECT_EQ(LevelAfter(*broadcaster_, id, 20), 1.0);
    EXPECT_EQ(broadcaster_->Endpoint(), "unplugged_usb_mic");
    broadcaster_->Unsubscribe(id);
}

TEST_F(MicBroadcasterTest, LostSpeakerMixSwitchesToThePlaybackReference) {
    if (!Serve()) GTEST_SKIP() << skipReason_;
    test::LogCapture log;
    const std::uint64_t id = broadcaster_->Subscribe();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(broadcaster_->UsingSpeakerMix());
    ASSERT_EQ(server_->KillRecordingsOf("speaker.monitor"), 1);

    // The next microphone frame notices, which may be a whole burst later; frames keep coming.
    EXPECT_TRUE(
        WaitFor([&] { return !broadcaster_->UsingSpeakerMix(); }, std::chrono::milliseconds(kFrameWaitMs)));
    EXPECT_TRUE(log.Contains("[AEC] Speaker mix stopped; using VorlYN playback reference."));
    EncodedAudioFrame frame;
    EXPECT_TRUE(broadcaster_->WaitForFrame(id, frame, kFrameWaitMs));
    EXPECT_TRUE(broadcaster_->CaptureAvailable());
    broadcaster_->Unsubscribe(id);
}

TEST_F(MicBroadcasterTest, NoSpeakerMixAtStartUsesThePlaybackReference) {
    // Inputs only: no output whose monitor could be recorded.
    if (!Serve("load-module module-sine-source source_name=tone_mic rate=48000 frequency=440\n"
               "set-default-source tone_mic\n")) {
        GTEST_SKIP() << skipReason_;
    }
    test::LogCapture log;
    const std::uint64_t id = broadcaster_->Subscribe();
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(broadcaster_->UsingSpeakerMix());
    EXPECT_TRUE(log.Contains("[AEC] Speaker mix unavailable; using VorlYN playback reference: "));
    EncodedAudioFrame frame;
    EXPECT_TRUE(broadcaster_->WaitForFrame(id, frame, kFrameWaitMs));
    broadcaster_->Unsubscribe(id);
}

TEST_F(MicBroadcasterTest, NoSoundServerGivesNoSubscriber) {
    test::TempDir dir;
    test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
    broadcaster_ = MicBroadcaster::CreateForTest();
    EXPECT_EQ(broadcaster_->Subscribe(), 0u);
    EXPECT_FALSE(broadcaster_->CaptureAvailable());
    EXPECT_FALSE(broadcaster_->UsingSpeakerMix());
    // The consumer tries again later; a failed start leaves nothing behind that blocks it.
    EXPECT_EQ(broadcaster_->Subscribe(), 0u);
}

}  // namespace
}  // namespace vorlyn
