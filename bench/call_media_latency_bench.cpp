// Call media latency on one machine. A vorlyn-lan-peer hosts a meeting with its own camera and microphone on in one
// network namespace; this program joins it as a member from a second namespace across a veth link, its microphone
// and camera off, and measures what the host sends it:
// - camera glass to glass: the host's test-pattern camera stamps each picture with its capture time in steady-clock
//   microseconds; the stamp is read back as soon as the member's call model holds the decoded picture (200 pictures),
//   beside the camera's frame interval;
// - voice mouth to ear: 1 kHz bursts of 200 ms, one a second, are played into the null output "mouth" of a private
//   sound server, whose monitor is the host's microphone; the member's call player plays on the null output "ear",
//   whose monitor is recorded. Each burst's onset is timed where it is heard on either output: when its first sample
//   is handed to the server plus what that stream still holds, and when its first loud 5 ms window was recorded less
//   the recording's own delay (20 bursts), beside the 20 ms packet interval. The same onset timed straight from
//   "mouth" to its own monitor (direct_median_ms, direct_p99_ms) shows the error of the timing itself.
// Each reports its median and 99th percentile. Run by hand as root; needs Xvfb (the host's screen) and pulseaudio.
// When it cannot run it says why and exits with 2; a measurement that fails exits with 1. Every process and namespace
// it made is removed at the end, also after SIGINT or SIGTERM.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "calls/state/call_state.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "calls/registry/media_gate.h"
#include "foundation/settings.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/route_handoff.h"
#include "net/lan_addresses.h"
#include "platform/audio/capture_stream.h"
#include "platform/audio/playback_stream.h"
#include "platform/camera/test_pattern_camera.h"
#include "platform/main_queue.h"
#include "tests/support/child_process.h"
#include "tests/support/namespace_entry.h"
#include "tests/support/netns.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace audio = vorlyn::platform::audio;
namespace camera = vorlyn::platform::camera;

constexpr const char* kHostAddress = "10.213.83.1";
constexpr const char* kMemberAddress = "10.213.83.2";
constexpr int kHostSeconds = 900;
constexpr int kPictures = 200;
constexpr int kBursts = 20;
constexpr std::uint16_t kHost = 0;
constexpr auto kStartLimit = 60s;
constexpr auto kPictureLimit = 2s;
constexpr auto kBurstPeriod = 1s;
constexpr auto kOnsetLimit = 900ms;
constexpr double kPacketIntervalMs = 20;
// The sound server smooths the delays it tells a new stream: they may be far off for the first second or two.
constexpr auto kTimingSettles = 3s;

constexpr audio::PcmFormat kPcm{.sampleRate = 48000, .channels = 1, .blockFrames = 240};  // 5 ms blocks
constexpr std::uint32_t kQueuedBlocks = 4;
constexpr int kBurstFrames = 48000 / 5;  // 200 ms
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.5;
constexpr int kWindowFrames = 48000 / 200;  // 5 ms
// A burst starts at the first window this loud after at least kRearmWindows quieter ones (100 ms).
constexpr double kOnsetRms = 0.02;
constexpr int kRearmWindows = 20;

constexpr int kExitFailed = 1;
constexpr int kExitCannotRun = 2;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_failed{false};

void RequestStop(int) { g_stop.store(true); }

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t FramesToUs(std::uint64_t frames) {
    return static_cast<std::int64_t>(frames * 1'000'000 / kPcm.sampleRate);
}

// Runs the main queue's due blocks and looks at `done` every `poll` until it holds, `limit` passes or a stop is
// requested; whether `done` held.
template <typename Done>
bool PumpUntil(Done done, std::chrono::microseconds limit, std::chrono::microseconds poll = 10ms) {
    for (const auto deadline = Clock::now() + limit; !g_stop.load() && Clock::now() < deadline;) {
        vorlyn::platform::MainQueue::Instance().RunPending();
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

// The value below which a share `q` of `sorted` lies; 0 for none.
double Quantile(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// Latencies in milliseconds as the benchmark's counters, beside the baseline interval.
void ReportLatencies(benchmark::State& state, std::vector<double> latencies, int attempts, const char* baselineName,
                     double baselineMs) {
    std::ranges::sort(latencies);
    state.counters["median_ms"] = Quantile(latencies, 0.5);
    state.counters["p99_ms"] = Quantile(latencies, 0.99);
    state.counters["missed"] = attempts - static_cast<int>(latencies.size());
    state.counters[baselineName] = baselineMs;
}

// A wait cut short by a stop request is reported as stopped.
void Fail(benchmark::State& state, const std::string& why) {
    g_failed.store(true);
    state.SkipWithError(g_stop.load() ? "stopped" : why.c_str());
}

// Plays silence on an output, and on request one tone burst from the next block on; notes the moment the burst's
// first sample is heard there: when it is handed to the server plus what the stream holds before it.
class ToneMouth {
public:
    std::expected<void, std::string> Open(const std::string& device) {
        return stream_.Open(kPcm, kQueuedBlocks, [this](std::span<std::int16_t> block) { Produce(block); }, device);
    }

    // Starts a burst; HeardUs() is 0 until its moment is known and -1 when the server could not tell it.
    void Burst() {
        heardUs_.store(0);
        requested_.store(true);
    }
    std::int64_t HeardUs() const { return heardUs_.load(); }
    bool Failed() const { return stream_.Failed(); }

private:
    void Produce(std::span<std::int16_t> block) {
        if (requested_.exchange(false)) {
            const std::optional<std::uint64_t> unheard = stream_.UnheardFrames();
            heardUs_.store(unheard ? NowUs() + FramesToUs(*unheard) : -1);
            left_ = kBurstFrames;
            phase_ = 0;
        }
        for (std::int16_t& sample : block) {
            sample = 0;
            if (left_ == 0) continue;
            --left_;
            const double angle = 2 * std::numbers::pi * kToneHz * static_cast<double>(phase_++) / kPcm.sampleRate;
            sample = static_cast<std::int16_t>(std::lround(kToneAmplitude * 32767 * std::sin(angle)));
        }
    }

    audio::PlaybackStream stream_;
    std::atomic<bool> requested_{false};
    std::atomic<std::int64_t> heardUs_{0};
    int left_ = 0;             // the stream thread's only
    std::uint64_t phase_ = 0;  // the stream thread's only
};

// Records an input and times the onsets of tone bursts in it: the first sample above the onset level in the first
// loud 5 ms window after a quiet spell (or in the window before it), as the moment it was recorded.
class OnsetEar {
public:
    std::expected<void, std::string> Open(const std::string& device) {
        return stream_.Open(audio::CaptureStream::Source::Microphone, device, kPcm,
                            [this](std::span<const std::int16_t> samples) { Consume(samples); });
    }

    int Onsets() const { return onsets_.load(); }
    // Onset `index` (0 for the first), in steady-clock microseconds; only for index < Onsets() and while it is
    // among the last kKept.
    std::int64_t OnsetUs(int index) const { return onsetUs_[static_cast<std::size_t>(index) % kKept].load(); }
    bool Failed() const { return stream_.Failed(); }

private:
    static constexpr std::size_t kKept = 64;
    static constexpr double kOnsetSample = kOnsetRms * 32768;

    void Consume(std::span<const std::int16_t> samples) {
        const std::optional<std::uint64_t> ago = stream_.RecordedFramesAgo();
        if (!ago) return;  // untimed: nothing to measure with
        const std::int64_t firstUs = NowUs() - FramesToUs(*ago);
        for (std::size_t index = 0; index < samples.size(); ++index) {
            const double value = samples[index];
            energy_ += value * value;
            if (loudUs_ == 0 && std::abs(value) > kOnsetSample) loudUs_ = firstUs + FramesToUs(index);
            if (++filled_ < kWindowFrames) continue;
            const bool loud = std::sqrt(energy_ / filled_) / 32768 > kOnsetRms;
            if (loud && quiet_ >= kRearmWindows) {
                const std::int64_t onset = previousLoudUs_ != 0 ? previousLoudUs_ : loudUs_;
                const int count = onsets_.load();
                onsetUs_[static_cast<std::size_t>(count) % kKept].store(onset);
                onsets_.store(count + 1);
            }
            quiet_ = loud ? 0 : quiet_ + 1;
            previousLoudUs_ = loudUs_;
            loudUs_ = 0;
            energy_ = 0;
            filled_ = 0;
        }
    }

    audio::CaptureStream stream_;
    // The stream thread's only.
    double energy_ = 0;
    int filled_ = 0;
    int quiet_ = 0;
    std::int64_t loudUs_ = 0;
    std::int64_t previousLoudUs_ = 0;
    // Written by the stream thread only.
    std::array<std::atomic<std::int64_t>, kKept> onsetUs_{};
    std::atomic<int> onsets_{0};
};

// The meeting: its host in a namespace of its own, the sound server and X screen it uses, and this process seated
// as a member. Torn down in reverse.
class MeetingBed {
public:
    // The bed with the member seated and the host's pictures arriving, or null with `why`.
    static std::unique_ptr<MeetingBed> Start(std::string& why) {
        auto bed = std::unique_ptr<MeetingBed>(new MeetingBed);
        return bed->Prepare(why) ? std::move(bed) : nullptr;
    }

    ~MeetingBed() {
        if (session_) {
            session_->Close();
            g_stop.store(false);  // the member leaves even after a stop request
            PumpUntil([] { return vorlyn::ViewerSessionsSnapshot().empty(); }, 10s);
        }
        vorlyn::SetViewerRouteSink(nullptr);
        vorlyn::vieweraudio::Player::MicInstance().Stop();
        host_.reset();
        if (!lab_.RemoveAll()) std::fprintf(stderr, "could not remove the namespaces: %s\n", lab_.LastError().c_str());
    }

    MeetingBed(const MeetingBed&) = delete;
    MeetingBed& operator=(const MeetingBed&) = delete;

    std::string HostOutput() const { return host_ ? host_->Output() : std::string(); }

private:
    MeetingBed() = default;

    bool Prepare(std::string& why) {
        if (const auto reason = lab_.Prepare()) return why = *reason, false;
        screen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(160, 120), 1930, why);
        if (!screen_) return false;
        // The host records the monitor of "mouth"; this process plays on "ear"; the host plays on neither.
        sound_ = vorlyn::test::PulseServer::StartWithScript("load-module module-null-sink sink_name=mouth\n"
                                                            "load-module module-null-sink sink_name=ear\n"
                                                            "load-module module-null-sink sink_name=host_out\n"
                                                            "set-default-sink host_out\n"
                                                            "set-default-source mouth.monitor\n",
                                                            why);
        if (!sound_) return false;
        const std::string pid = std::to_string(::getpid());
        const std::string hostNs = "vorlyn-cmlh-" + pid;
        const std::string memberNs = "vorlyn-cmlm-" + pid;
        if (const auto reason = lab_.AddLinkedPair(hostNs, kHostAddress, memberNs, kMemberAddress, "cm")) {
            return why = *reason, false;
        }
        std::vector<std::string> environment = hostHome_.Environment(std::nullopt);
        environment.insert(environment.end(), {"DISPLAY=" + screen_->name(), "PULSE_SERVER=" + sound_->address(),
                                               "VORLYN_TEST_CAMERA=1"});
        host_ = std::make_unique<vorlyn::test::ChildProcess>(
            lab_.Exec(hostNs, VORLYN_LAN_PEER,
                      {"host", "--seconds", std::to_string(kHostSeconds), "--meeting", "--host-media"}),
            environment);
        if (!host_->WaitForOutput("PEER meeting started", kStartLimit)) {
            return why = "the meeting's host did not start:\n" + host_->Output(), false;
        }
        Join(memberNs);
        if (!PumpUntil([this] { return Seated(); }, kStartLimit)) {
            return why = "this member was not seated with the host's pictures arriving", false;
        }
        return true;
    }

    // Dials the meeting from the member's namespace, camera and microphone off, as the application joins one.
    static void Join(const std::string& memberNs) {
        vorlyn::settings::SetCallFeaturesEnabled(true);
        vorlyn::media::MediaGate& gate = vorlyn::media::MediaGate::Instance();
        gate.cameraOn.store(false);
        gate.microphoneOn.store(false);
        vorlyn::g_nextDialIsMeeting.store(true);
        const vorlyn::test::NamespaceEntry entry(memberNs);
        vorlyn::RefreshLocalLanIps();
        vorlyn::InstallViewerRouteSink();
        std::thread(vorlyn::DialTarget, std::string(kHostAddress)).detach();
    }

    bool Seated() {
        const auto sessions = vorlyn::ViewerSessionsSnapshot();
        if (sessions.empty()) return false;
        session_ = sessions.front();
        const auto parties = vorlyn::hostcall::HostCallState().Participants();
        const bool self = std::ranges::any_of(parties, [](const auto& party) { return party.isSelf && party.id != 0; });
        const bool pictures =
            std::ranges::any_of(parties, [](const auto& party) { return party.id == kHost && party.hasFrame; });
        return self && pictures;
    }

    vorlyn::test::NamespaceLab lab_;
    std::unique_ptr<vorlyn::test::X11TestScreen> screen_;
    std::unique_ptr<vorlyn::test::PulseServer> sound_;
    vorlyn::test::Installation hostHome_;
    vorlyn::test::ScopedHome memberHome_;
    std::unique_ptr<vorlyn::test::ChildProcess> host_;
    std::shared_ptr<vorlyn::ViewerSession> session_;
};

// The stamp of the host's picture in this member's call model, when it carries one.
std::optional<camera::TestPatternStamp> HostPictureStamp() {
    std::optional<camera::TestPatternStamp> stamp;
    vorlyn::hostcall::HostCallState().WithFrame(kHost, [&stamp](int width, int height, const std::uint8_t* pixels) {
        stamp = camera::ReadTestPatternStamp({pixels, static_cast<std::size_t>(width) * height * 4}, width, height);
    });
    return stamp;
}

void BM_CameraGlassToGlass(benchmark::State& state) {
    std::vector<double> latencies;
    latencies.reserve(kPictures);
    std::optional<camera::TestPatternStamp> last = HostPictureStamp();
    if (!last) return Fail(state, "the host's pictures carry no test-pattern stamp");
    int attempts = 0;
    int skipped = 0;
    for (auto _ : state) {
        if (g_stop.load()) return Fail(state, "stopped");
        ++attempts;
        const std::uint32_t previous = last->frameNumber;
        std::optional<std::int64_t> latencyUs;
        // Looked at every half millisecond: the model keeps only the newest picture.
        PumpUntil(
            [&] {
                const auto stamp = HostPictureStamp();
                if (!stamp || stamp->frameNumber == previous) return false;
                latencyUs = NowUs() - static_cast<std::int64_t>(stamp->captureTimeUs);
                last = stamp;
                return true;
            },
            kPictureLimit, 500us);
        if (!latencyUs) {
            state.SetIterationTime(std::chrono::duration<double>(kPictureLimit).count());
            continue;
        }
        skipped += static_cast<int>(last->frameNumber - previous - 1);
        state.SetIterationTime(*latencyUs / 1e6);
        latencies.push_back(*latencyUs / 1e3);
    }
    ReportLatencies(state, std::move(latencies), attempts, "frame_interval_ms",
                    1000.0 / camera::kTestPatternFramesPerSecond);
    state.counters["skipped"] = skipped;
}

// The first onset `ear` timed after `fromUs`, among those after `seen`; 0 when none came within the limit.
std::int64_t AwaitOnset(const OnsetEar& ear, int seen, std::int64_t fromUs) {
    std::int64_t onset = 0;
    PumpUntil(
        [&] {
            for (; seen < ear.Onsets() && onset == 0; ++seen) {
                if (ear.OnsetUs(seen) >= fromUs) onset = ear.OnsetUs(seen);
            }
            return onset != 0;
        },
        kOnsetLimit, 1ms);
    return onset;
}

void BM_VoiceMouthToEar(benchmark::State& state) {
    ToneMouth mouth;
    OnsetEar ear;
    OnsetEar direct;
    const auto opening = [&](std::expected<void, std::string> opened, const std::string& device) {
        if (!opened) Fail(state, device + ": " + opened.error());
        return opened.has_value();
    };
    if (!opening(mouth.Open("mouth"), "mouth") || !opening(ear.Open("ear.monitor"), "ear.monitor") ||
        !opening(direct.Open("mouth.monitor"), "mouth.monitor")) {
        return;
    }
    // The call player opens its output with the first packet of the host's microphone.
    if (!PumpUntil([] { return vorlyn::vieweraudio::Player::MicInstance().IsRunning(); }, 10s)) {
        return Fail(state, "the host's microphone is not played");
    }
    PumpUntil([] { return false; }, kTimingSettles);

    std::vector<double> latencies;
    std::vector<double> directLatencies;
    latencies.reserve(kBursts);
    directLatencies.reserve(kBursts);
    int attempts = 0;
    for (auto _ : state) {
        if (g_stop.load()) return Fail(state, "stopped");
        if (mouth.Failed() || ear.Failed() || direct.Failed()) return Fail(state, "a sound stream ended");
        ++attempts;
        const auto start = Clock::now();
        const int earSeen = ear.Onsets();
        const int directSeen = direct.Onsets();
        mouth.Burst();
        PumpUntil([&] { return mouth.HeardUs() != 0; }, kOnsetLimit, 1ms);
        const std::int64_t spoken = mouth.HeardUs();
        if (spoken <= 0) return Fail(state, "the sound server did not tell the mouth's delay");
        const std::int64_t heard = AwaitOnset(ear, earSeen, spoken);
        const std::int64_t looped = AwaitOnset(direct, directSeen, spoken - 50'000);
        if (looped != 0) directLatencies.push_back((looped - spoken) / 1e3);
        if (heard != 0) latencies.push_back((heard - spoken) / 1e3);
        state.SetIterationTime(heard != 0 ? (heard - spoken) / 1e6
                                          : std::chrono::duration<double>(kOnsetLimit).count());
        const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(start + kBurstPeriod - Clock::now());
        PumpUntil([] { return false; }, rest);
    }
    std::ranges::sort(directLatencies);
    state.counters["direct_median_ms"] = Quantile(directLatencies, 0.5);
    state.counters["direct_p99_ms"] = Quantile(directLatencies, 0.99);
    ReportLatencies(state, std::move(latencies), attempts, "packet_interval_ms", kPacketIntervalMs);
}

BENCHMARK(BM_CameraGlassToGlass)->Iterations(kPictures)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceMouthToEar)->Iterations(kBursts)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return kExitFailed;
    // This member's call player plays on "ear": the sound library reads it when a connection is made.
    ::setenv("PULSE_SINK", "ear", 1);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::string why;
    std::unique_ptr<MeetingBed> bed = MeetingBed::Start(why);
    if (!bed) {
        std::fprintf(stderr, "vorlyn_call_media_latency_bench cannot run: %s\n", why.c_str());
        return g_stop.load() ? kExitFailed : kExitCannotRun;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_failed.load()) std::fprintf(stderr, "host output:\n%s\n", bed->HostOutput().c_str());
    bed.reset();
    return g_failed.load() ? kExitFailed : 0;
}
