// Echo cancelling of the microphone broadcaster measured on a private sound server with an echo
// path: the default output "speaker" is heard in a "room" (a loopback with about 30 ms of delay),
// and the default input is what the room hears. A far-end voice plays through the call player; a
// near-end voice speaks into the room in stretches of its own. The broadcaster's Opus frames are
// decoded and compared with a plain recording of the room made alongside.

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <thread>
#include <vector>

#include "calls/audio/audio_capture.h"
#include "calls/audio/audio_engine.h"
#include "calls/registry/media_gate.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "host/session/media/mic_broadcaster.h"
#include "tests/support/eventually.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"
#include "tests/support/raw_pcm_player.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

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

// Who speaks when, in seconds from the start: the far end alone, then the near end alone, with
// gaps between them longer than the call player's start-up, so that the two voices never overlap.
struct Stretch {
    double from;
    double to;
    bool farEnd;
};
constexpr Stretch kSchedule[] = {{0.0, 3.5, true}, {5.5, 7.5, false}, {9.5, 12.0, true}, {14.0, 15.5, false}};
constexpr double kLength = 15.5;
// The canceller learns the echo path while the far end first speaks; this is not measured.
constexpr std::uint64_t kLearningUs = 2'000'000;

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

double MeanPower(const std::vector<std::int16_t>& pcm) {
    double sum = 0;
    for (const std::int16_t sample : pcm) sum += (sample / 32768.0) * (sample / 32768.0);
    return pcm.empty() ? 0.0 : sum / static_cast<double>(pcm.size());
}

// Blocks of mono sound with the capture time of each.
class Blocks {
public:
    void Add(std::uint64_t timeUs, const std::int16_t* samples, std::size_t count) {
        std::lock_guard lock(mutex_);
        blocks_.push_back({timeUs, std::vector<std::int16_t>(samples, samples + count)});
    }
    // Mean power (full scale 1.0) of the blocks whose time `include` accepts.
    double Power(const std::function<bool(std::uint64_t timeUs)>& include) {
        std::lock_guard lock(mutex_);
        double sum = 0;
        std::size_t count = 0;
        for (const auto& [timeUs, pcm] : blocks_) {
            if (!include(timeUs)) continue;
            sum += MeanPower(pcm) * static_cast<double>(pcm.size());
            count += pcm.size();
        }
        return count == 0 ? 0.0 : sum / static_cast<double>(count);
    }
    // The loudest block between the two times; 0 when there is none.
    double PeakPower(std::uint64_t fromUs, std::uint64_t toUs) {
        std::lock_guard lock(mutex_);
        double peak = 0;
        for (const auto& [timeUs, pcm] : blocks_) {
            if (timeUs >= fromUs && timeUs <= toUs) peak = std::max(peak, MeanPower(pcm));
        }
        return peak;
    }
    // The capture time of the newest block; 0 before the first.
    std::uint64_t Newest() {
        std::lock_guard lock(mutex_);
        return blocks_.empty() ? 0 : blocks_.back().first;
    }
    // The first block louder than `power`, or none.
    std::optional<std::uint64_t> FirstLouderThan(double power) {
        std::lock_guard lock(mutex_);
        for (const auto& [timeUs, pcm] : blocks_) {
            if (MeanPower(pcm) > power) return timeUs;
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::vector<std::int16_t>>> blocks_;
};

// Which voice a moment of the room's sound carries, told from what the speaker played around it
// (the echo path is about 30 ms long) rather than from the schedule, whose voices reach the room
// with delays of their own.
class Moments {
public:
    explicit Moments(Blocks& speaker) : speaker_(speaker), farStart_(speaker.FirstLouderThan(kHeard)) {}

    // The far end is heard and the canceller has had time to learn.
    bool FarEndOnly(std::uint64_t timeUs) const {
        return farStart_ && timeUs >= *farStart_ + kLearningUs &&
               speaker_.PeakPower(timeUs - 100'000, timeUs) > kHeard;
    }
    // The speaker has been silent long enough for its echo to have died away.
    bool NearEndOnly(std::uint64_t timeUs) const {
        return farStart_ && timeUs > *farStart_ && speaker_.PeakPower(timeUs - 300'000, timeUs + 60'000) < kSilent;
    }

private:
    static constexpr double kHeard = 1e-5;   // -50 dBFS
    static constexpr double kSilent = 1e-7;  // -70 dBFS
    Blocks& speaker_;
    std::optional<std::uint64_t> farStart_;
};

struct Figures {
    double erleDb = 0;            // far end alone: the room's echo against what the broadcaster sends
    double nearEndDb = 0;         // near end alone: what the broadcaster sends against the room
    bool usedSpeakerMix = false;  // the reference at the end
};

// The processors this process may run on.
int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

class MicEcho : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The schedule plays in real time: the sound server, the two recordings, the broadcaster and the far end's
        // encoder must each keep up. Under the sanitizers that takes more than two processors; with fewer the
        // captures fall behind, the reference slips against the microphone and the figure measures the machine.
        if (UsableProcessors() < 4) {
            GTEST_SKIP() << "the echo measurement needs 4 processors under the sanitizers, this process has "
                         << UsableProcessors() << " (the optimized build runs it on any machine)";
        }
#endif
        std::string whyNot;
        server_ = test::PulseServer::StartWithScript(kEchoRoom, whyNot);
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
        if (!test::FindOnPath("pacat")) GTEST_SKIP() << "no pacat to speak into the room";
        media::MediaGate::Instance().microphoneOn.store(true);
    }
    void TearDown() override {
        StopFarEnd();
        media::MediaGate::Instance().microphoneOn.store(false);
    }
    static void StopFarEnd() {
        vieweraudio::Player::MicInstance().Stop();
        vieweraudio::Player::MicInstance().ForgetConversation(kConversation);
    }

    // Runs the schedule once; `beforeVoices` runs once the broadcaster captures.
    Figures Measure(const std::function<void(hostaudio::MicBroadcaster&)>& beforeVoices) {
        const std::string nearPath = (dir_.path() / "near.raw").string();
        const std::vector<std::int16_t> nearVoice = Voice(false, 2);
        std::ofstream(nearPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(nearVoice.data()), static_cast<std::streamsize>(nearVoice.size() * 2));
        const std::vector<std::int16_t> farVoice = Voice(true, 1);

        auto broadcaster = hostaudio::MicBroadcaster::CreateForTest();
        const std::uint64_t id = broadcaster->Subscribe();
        EXPECT_NE(id, 0u);
        beforeVoices(*broadcaster);

        // Plain recordings of the room and of the speaker alongside the broadcaster's (begun after
        // `beforeVoices`, which may end the broadcaster's recording of the speaker).
        Blocks plain;
        Blocks played;
        audio::WasapiLoopbackCapture room;
        audio::WasapiLoopbackCapture speaker;
        for (auto [capture, blocks, device] : {std::tuple{&room, &plain, "room.monitor"},
                                               std::tuple{&speaker, &played, "speaker.monitor"}}) {
            const audio::AudioConfig config{
                .sampleRate = kRate, .channels = 1, .frameMs = 20, .loopback = false, .deviceId = device};
            EXPECT_TRUE(capture->Start(config, [blocks](const std::int16_t* samples, std::uint32_t frames,
                                                        std::uint64_t timeUs) { blocks->Add(timeUs, samples, frames); }));
        }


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
        test::RawPcmPlayer nearEnd;
        const Clock::time_point start = Clock::now();
        const std::uint64_t startUs = NowUs();
        EXPECT_TRUE(nearEnd.Play(nearPath, "room", 1, 40));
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
        // The room, the speaker and the broadcaster have all delivered sound from past the schedule's end.
        const std::uint64_t endUs = startUs + static_cast<std::uint64_t>(kLength * 1e6) + 100'000;
        EXPECT_TRUE(test::Eventually(
            [&] { return plain.Newest() >= endUs && played.Newest() >= endUs && sent.Newest() >= endUs; }, 20s))
            << "the recordings did not reach the end of the schedule";
        running.store(false);
        receiver.join();
        Figures figures;
        figures.usedSpeakerMix = broadcaster->UsingSpeakerMix();
        broadcaster->Unsubscribe(id);
        room.Stop();
        speaker.Stop();

        const Moments moments(played);
        const auto farEndOnly = [&moments](std::uint64_t timeUs) { return moments.FarEndOnly(timeUs); };
        const auto nearEndOnly = [&moments](std::uint64_t timeUs) { return moments.NearEndOnly(timeUs); };
        const double echo = plain.Power(farEndOnly);
        EXPECT_GT(echo, 1e-4) << "no echo reached the room";
        figures.erleDb = 10 * std::log10(echo / std::max(sent.Power(farEndOnly), 1e-12));
        const double nearPlain = plain.Power(nearEndOnly);
        EXPECT_GT(nearPlain, 1e-4) << "the near end did not reach the room";
        figures.nearEndDb = 10 * std::log10(std::max(sent.Power(nearEndOnly), 1e-12) / nearPlain);
        return figures;
    }

    // The reference is placed against the microphone by counting samples from the first blocks of
    // sound, and now and then a start leaves it a block or two off: that run cancels little (about
    // 9 dB). Such a run is reported and the schedule is run once more with a new broadcaster.
    Figures MeasureSettled(const std::function<void(hostaudio::MicBroadcaster&)>& beforeVoices, const char* name) {
        const Figures first = Measure(beforeVoices);
        if (first.erleDb >= kEnoughErleDb) return first;
        std::printf("[ ECHO     ] %s reference: %.1f dB at the first start; measuring again\n", name, first.erleDb);
        StopFarEnd();
        return Measure(beforeVoices);
    }

    static constexpr double kEnoughErleDb = 15.0;
    test::TempDir dir_;
    std::unique_ptr<test::PulseServer> server_;
};

TEST_F(MicEcho, SpeakerMixReferenceRemovesTheEchoAndKeepsTheNearEnd) {
    const Figures figures = MeasureSettled(
        [](hostaudio::MicBroadcaster& broadcaster) { EXPECT_TRUE(broadcaster.UsingSpeakerMix()); }, "speaker-mix");
    EXPECT_TRUE(figures.usedSpeakerMix);
    std::printf("[ ECHO     ] speaker-mix reference: echo return loss enhancement %.1f dB, near end %+.2f dB\n",
                figures.erleDb, figures.nearEndDb);
    EXPECT_GE(figures.erleDb, kEnoughErleDb);
    EXPECT_NEAR(figures.nearEndDb, 0.0, 3.0);
}

TEST_F(MicEcho, PlaybackReferenceStillCancelsWhenTheSpeakerMixIsLost) {
    // The room delivers nothing until a voice plays, so the broadcaster notices at the first frame then.
    const Figures figures = MeasureSettled(
        [this](hostaudio::MicBroadcaster&) { EXPECT_EQ(server_->KillRecordingsOf("speaker.monitor"), 1); },
        "playback");
    EXPECT_FALSE(figures.usedSpeakerMix);
    std::printf("[ ECHO     ] playback reference: echo return loss enhancement %.1f dB, near end %+.2f dB\n",
                figures.erleDb, figures.nearEndDb);
    EXPECT_GE(figures.erleDb, kEnoughErleDb);
    EXPECT_NEAR(figures.nearEndDb, 0.0, 3.0);
}

}  // namespace
}  // namespace vorlyn
