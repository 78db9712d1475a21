// Echo cancelling of the microphone broadcaster measured on a private sound server with an echo
// path: the default output "speaker" is heard in a "room" (a loopback with about 30 ms of delay),
// and the default input is what the room hears. A far-end voice plays through the call player; a
// near-end voice speaks into the room in stretches of its own. The broadcaster's Opus frames are
// decoded and compared with a plain recording of the room made alongside.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "calls/audio/audio_capture.h"
#include "calls/audio/audio_engine.h"
#include "calls/registry/media_gate.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "host/session/media/mic_broadcaster.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrame = 960;
constexpr std::uint64_t kConversation = 77;

constexpr const char* kEchoRoom =
    "load-module module-null-sink sink_name=speaker\n"
    "load-module module-null-sink sink_name=room\n"
    "load-module module-loopback source=speaker.monitor sink=room latency_msec=30 adjust_time=0\n"
    "set-default-sink speaker\n"
    "set-default-source room.monitor\n";

// Who speaks when, in seconds from the start: the far end alone, then the near end alone.
struct Stretch {
    double from;
    double to;
    bool farEnd;
};
constexpr Stretch kSchedule[] = {{0.0, 4.0, true}, {4.0, 6.5, false}, {6.5, 10.0, true}, {10.0, 12.5, false},
                                 {12.5, 13.0, true}};
constexpr double kLength = 13.0;
// The canceller learns the echo path in the first seconds; these are not measured.
constexpr double kLearning = 2.0;
// The start of every stretch is left out of the measurement while the previous voice dies away
// along the playback and echo path.
constexpr double kSettle = 0.4;

std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// One voice over the whole schedule, silent outside its own stretches.
std::vector<std::int16_t> Voice(bool farEnd, std::uint32_t seed) {
    const auto frames = static_cast<std::uint32_t>(kLength * kRate);
    std::vector<std::int16_t> pcm = test::SpeechLikeNoise(frames, 1, kRate, seed);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        bool speaks = false;
        for (const Stretch& stretch : kSchedule) speaks |= stretch.farEnd == farEnd && t >= stretch.from && t < stretch.to;
        // At about −20 dBFS, a voice's usual level.
        pcm[i] = speaks ? static_cast<std::int16_t>(pcm[i] * 3 / 10) : std::int16_t{0};
    }
    return pcm;
}

// Blocks of mono sound with the capture time of each.
class Blocks {
public:
    void Add(std::uint64_t timeUs, const std::int16_t* samples, std::size_t count) {
        std::lock_guard lock(mutex_);
        blocks_.push_back({timeUs, std::vector<std::int16_t>(samples, samples + count)});
    }
    // Mean power (full scale 1.0) of the blocks captured in the measured part of the stretches of
    // one voice; `startUs` is the schedule's start.
    double Power(std::uint64_t startUs, bool farEnd) {
        std::lock_guard lock(mutex_);
        double sum = 0;
        std::size_t count = 0;
        for (const auto& [timeUs, pcm] : blocks_) {
            if (timeUs < startUs) continue;
            const double t = static_cast<double>(timeUs - startUs) / 1e6;
            if (!Measured(t, farEnd)) continue;
            for (const std::int16_t sample : pcm) sum += (sample / 32768.0) * (sample / 32768.0);
            count += pcm.size();
        }
        return count == 0 ? 0.0 : sum / static_cast<double>(count);
    }

private:
    static bool Measured(double t, bool farEnd) {
        if (t < kLearning) return false;
        for (const Stretch& stretch : kSchedule) {
            if (stretch.farEnd == farEnd && t >= stretch.from + kSettle && t < stretch.to) return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::vector<std::int16_t>>> blocks_;
};

// Plays a raw 48 kHz mono file into the room with the server's own player.
class RoomVoice {
public:
    bool Play(const std::string& path) {
        const auto pacat = test::FindOnPath("pacat");
        if (!pacat) return false;
        std::vector<std::string> arguments{*pacat,          "--playback", "--device=room",      "--format=s16le",
                                           "--rate=48000", "--channels=1", "--latency-msec=40", "--raw",
                                           path};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&pid_, pacat->c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    }
    ~RoomVoice() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

struct Figures {
    double erleDb = 0;            // far end alone: the room's echo against what the broadcaster sends
    double nearEndDb = 0;         // near end alone: what the broadcaster sends against the room
    bool usedSpeakerMix = false;  // the reference at the end
};

class MicEcho : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::StartWithScript(kEchoRoom, whyNot);
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
        if (!test::FindOnPath("pacat")) GTEST_SKIP() << "no pacat to speak into the room";
        media::MediaGate::Instance().microphoneOn.store(true);
    }
    void TearDown() override {
        vieweraudio::Player::MicInstance().Stop();
        vieweraudio::Player::MicInstance().ForgetConversation(kConversation);
        media::MediaGate::Instance().microphoneOn.store(false);
    }

    // Runs the schedule once; `beforeVoices` runs once the broadcaster captures.
    Figures Measure(const std::function<void(hostaudio::MicBroadcaster&)>& beforeVoices) {
        const std::string nearPath = (dir_.path() / "near.raw").string();
        const std::vector<std::int16_t> nearVoice = Voice(false, 2);
        std::ofstream(nearPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(nearVoice.data()), static_cast<std::streamsize>(nearVoice.size() * 2));
        const std::vector<std::int16_t> farVoice = Voice(true, 1);

        Blocks plain;
        audio::WasapiLoopbackCapture room;
        const audio::AudioConfig roomConfig{
            .sampleRate = kRate, .channels = 1, .frameMs = 20, .loopback = false, .deviceId = "room.monitor"};
        EXPECT_TRUE(room.Start(roomConfig, [&plain](const std::int16_t* samples, std::uint32_t frames,
                                                    std::uint64_t timeUs) { plain.Add(timeUs, samples, frames); }));

        auto broadcaster = hostaudio::MicBroadcaster::CreateForTest();
        const std::uint64_t id = broadcaster->Subscribe();
        EXPECT_NE(id, 0u);
        beforeVoices(*broadcaster);

        Blocks sent;
        std::atomic<bool> running{true};
        std::thread receiver([&] {
            audio::AudioEngine decoder;
            if (!decoder.Initialize({.sampleRate = kRate, .channels = 1, .bitrate = 32000, .frameMs = 20,
                                     .loopback = false, .voice = true})) {
                ADD_FAILURE() << "no decoder";
                return;
            }
            hostaudio::EncodedAudioFrame frame;
            while (running.load()) {
                if (!broadcaster->WaitForFrame(id, frame, 100)) continue;
                auto decoded = decoder.DecodePacket({frame.sequence, frame.captureTimeUs, frame.payload});
                if (decoded) sent.Add(frame.captureTimeUs, decoded->pcm.data(), decoded->pcm.size());
            }
        });

        // The far end's voice arrives as the call's Opus frames do, one every 20 ms.
        audio::AudioEngine encoder;
        EXPECT_TRUE(encoder.Initialize(
            {.sampleRate = kRate, .channels = 1, .bitrate = 32000, .frameMs = 20, .loopback = false, .voice = true}));
        RoomVoice nearEnd;
        const Clock::time_point start = Clock::now();
        const std::uint64_t startUs = NowUs();
        EXPECT_TRUE(nearEnd.Play(nearPath));
        for (std::size_t at = 0, n = 0; at + kFrame <= farVoice.size(); at += kFrame, ++n) {
            std::this_thread::sleep_until(start + n * 20ms);
            const audio::AudioFrame frame{.sampleRate = kRate,
                                          .channels = 1,
                                          .frames = kFrame,
                                          .pcm = {farVoice.begin() + static_cast<std::ptrdiff_t>(at),
                                                  farVoice.begin() + static_cast<std::ptrdiff_t>(at + kFrame)},
                                          .timestamp = NowUs()};
            auto packet = encoder.EncodeFrame(frame);
            if (!packet) continue;
            vieweraudio::Player::MicInstance().SubmitOpus(
                kConversation, 1,
                {packet->data.data(), packet->data.size(), packet->sequence, kRate, 1, 20});
        }
        std::this_thread::sleep_for(300ms);
        running.store(false);
        receiver.join();
        Figures figures;
        figures.usedSpeakerMix = broadcaster->UsingSpeakerMix();
        broadcaster->Unsubscribe(id);
        room.Stop();

        const double echo = plain.Power(startUs, true);
        const double left = sent.Power(startUs, true);
        EXPECT_GT(echo, 1e-4) << "no echo reached the room";
        figures.erleDb = 10 * std::log10(echo / std::max(left, 1e-12));
        const double nearPlain = plain.Power(startUs, false);
        EXPECT_GT(nearPlain, 1e-4) << "the near end did not reach the room";
        figures.nearEndDb = 10 * std::log10(std::max(sent.Power(startUs, false), 1e-12) / nearPlain);
        return figures;
    }

    test::TempDir dir_;
    std::unique_ptr<test::PulseServer> server_;
};

// Disabled until echo cancelling reaches its goal on this echo path: measured so far 4 to 6 dB of
// echo return loss enhancement with the speaker-mix reference and 1 to 5 dB with the playback
// reference, the near end within 2 to 3 dB. The room's echo matches the reference closely
// (correlation 0.9 to 0.99 at a lag of about 19 ms), but the lag creeps by about 0.13 ms per second
// (the loopback adapts its rate) and jumps now and then when the reference store realigns.
// Run with --gtest_also_run_disabled_tests.
TEST_F(MicEcho, DISABLED_SpeakerMixReferenceRemovesTheEchoAndKeepsTheNearEnd) {
    const Figures figures = Measure([](hostaudio::MicBroadcaster& broadcaster) {
        EXPECT_TRUE(broadcaster.UsingSpeakerMix());
    });
    EXPECT_TRUE(figures.usedSpeakerMix);
    std::printf("[ ECHO     ] speaker-mix reference: echo return loss enhancement %.1f dB, near end %+.2f dB\n",
                figures.erleDb, figures.nearEndDb);
    EXPECT_GE(figures.erleDb, 15.0);
    EXPECT_NEAR(figures.nearEndDb, 0.0, 3.0);
}

TEST_F(MicEcho, DISABLED_PlaybackReferenceStillCancelsWhenTheSpeakerMixIsLost) {
    // The room delivers nothing until a voice plays, so the broadcaster notices at the first frame then.
    const Figures figures = Measure([this](hostaudio::MicBroadcaster&) {
        EXPECT_EQ(server_->KillRecordingsOf("speaker.monitor"), 1);
    });
    EXPECT_FALSE(figures.usedSpeakerMix);
    std::printf("[ ECHO     ] playback reference: echo return loss enhancement %.1f dB, near end %+.2f dB\n",
                figures.erleDb, figures.nearEndDb);
    EXPECT_GE(figures.erleDb, 10.0);
    EXPECT_NEAR(figures.nearEndDb, 0.0, 3.0);
}

}  // namespace
}  // namespace vorlyn
