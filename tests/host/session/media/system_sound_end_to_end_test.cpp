// The computer's sound from the host's output to the viewer's output, through a private sound
// server: a tone played on the host's output ("host_out") is captured, encoded, sent as "AUDO"
// records over a secure link, decoded and mixed by the viewer's "system" player, and played on the
// viewer's output ("viewer_out"), which the test records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "calls/vieweraudio/viewer_audio_player.h"
#include "foundation/byte_reader.h"
#include "host/session/media/audio_broadcaster.h"
#include "host/session/media/audio_push_loop.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "platform/audio/capture_stream.h"
#include "tests/net/secure_link.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"
#include "tests/support/raw_pcm_player.h"
#include "tests/support/xvfb.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSoundRate = 48000;
constexpr double kToneHz = 997.0;
constexpr std::uint64_t kSoundConversation = 4711;

// Records one input of the server with the arrival time of every piece.
class Recorder {
public:
    bool Open(const std::string& device) {
        auto opened = stream_.Open(platform::audio::CaptureStream::Source::Microphone, device, {kSoundRate, 2, 480},
                                   [this](std::span<const std::int16_t> samples) {
                                       std::lock_guard lock(mutex_);
                                       samples_.insert(samples_.end(), samples.begin(), samples.end());
                                       arrivals_.push_back({Clock::now(), samples_.size() / 2});
                                   });
        if (!opened) ADD_FAILURE() << opened.error();
        return opened.has_value();
    }
    void Close() { stream_.Close(); }
    std::size_t Frames() {
        std::lock_guard lock(mutex_);
        return samples_.size() / 2;
    }
    std::vector<double> Left(std::size_t from, std::size_t to) {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (std::size_t i = from; i < to && i * 2 < samples_.size(); ++i) out.push_back(samples_[i * 2] / 32768.0);
        return out;
    }
    // The first frame from `from` on whose 5 ms neighbourhood is louder than `level`.
    std::optional<std::size_t> Onset(std::size_t from, double level) {
        const std::size_t frames = Frames();
        for (std::size_t at = from; at + 240 <= frames; at += 48) {
            if (test::Rms(Left(at, at + 240)) > level) return at;
        }
        return std::nullopt;
    }
    // When the frame arrived, less the time of the frames that followed it in the same piece.
    Clock::time_point TimeOf(std::size_t frame) {
        std::lock_guard lock(mutex_);
        for (const auto& [when, endFrame] : arrivals_) {
            if (endFrame > frame) {
                return when - std::chrono::microseconds((endFrame - frame) * 1'000'000 / kSoundRate);
            }
        }
        return Clock::now();
    }

private:
    platform::audio::CaptureStream stream_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals_;
};

// The viewer's end of the link: hands every "AUDO" record to the system player, as the receive loop does.
class ViewerSide {
public:
    explicit ViewerSide(test::SecureLink& link) : link_(link), thread_([this] { Run(); }) {}
    ~ViewerSide() { thread_.join(); }

    std::uint64_t AudioRecords() const { return audioRecords_.load(); }
    std::vector<std::uint32_t> Statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    void Run() {
        for (;;) {
            auto tag = link_.ViewerReceive(4);
            if (tag.empty()) return;
            const std::uint32_t value = ByteReader(tag).U32();
            if (value == stream::kTagNotice) {
                auto rest = link_.ViewerReceive(stream::kNoticeRecordBytes - 4);
                if (rest.empty()) return;
                tag.insert(tag.end(), rest.begin(), rest.end());
                if (auto notice = stream::ParseNoticeRecord(tag); notice && notice->code == stream::kNoticeSoundStatus) {
                    std::lock_guard lock(mutex_);
                    statuses_.push_back(notice->value);
                }
                continue;
            }
            if (value != stream::kTagAudio) {
                ADD_FAILURE() << "unexpected record";
                return;
            }
            auto header = link_.ViewerReceive(stream::kMediaHeaderBytes - 4);
            if (header.empty()) return;
            ByteReader fields(header);
            const std::uint32_t sequence = fields.U32();
            fields.U64();
            const std::uint32_t length = fields.U32();
            const std::uint32_t sampleRate = fields.U32();
            const std::uint8_t channels = fields.U8();
            const std::uint8_t frameMs = fields.U8();
            if (length == 0 || length > stream::kMaxAudioBytes) {
                ADD_FAILURE() << "payload length " << length;
                return;
            }
            auto payload = link_.ViewerReceive(length);
            if (payload.empty()) return;
            ++audioRecords_;
            vieweraudio::Player::Instance().SubmitOpus(
                kSoundConversation, 0, {payload.data(), payload.size(), sequence, sampleRate, channels, frameMs});
        }
    }

    test::SecureLink& link_;
    std::atomic<std::uint64_t> audioRecords_{0};
    std::mutex mutex_;
    std::vector<std::uint32_t> statuses_;
    std::thread thread_;
};

// The longest stretch of `samples` without a run of silence (more than 1 ms of zeros), and how
// many such runs there were.
std::pair<std::vector<double>, std::size_t> LongestUnbroken(const std::vector<double>& samples) {
    constexpr std::size_t kGap = kSoundRate / 1000;
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    std::size_t start = 0;
    std::size_t zeros = 0;
    std::size_t gaps = 0;
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        const bool silent = i < samples.size() && std::abs(samples[i]) < 1e-4;
        zeros = silent ? zeros + 1 : 0;
        const bool gapStarts = zeros == kGap;
        if (gapStarts) ++gaps;
        if (gapStarts || i == samples.size()) {
            const std::size_t end = gapStarts ? i + 1 - kGap : i;
            if (end > start && end - start > bestLength) {
                bestStart = start;
                bestLength = end - start;
            }
        }
        if (silent && zeros >= kGap) start = i + 1;
    }
    return {{samples.begin() + static_cast<std::ptrdiff_t>(bestStart),
             samples.begin() + static_cast<std::ptrdiff_t>(bestStart + bestLength)},
            gaps};
}

bool WaitWithin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(SystemSoundEndToEnd, ToneReachesTheViewersOutputAndStopsWithTheViewersSound) {
    // The viewer's player plays on the process's default output, pointed at the viewer's sink.
    test::ScopedEnv viewerSink("PULSE_SINK", "viewer_out");
    std::string whyNot;
    auto server = test::PulseServer::Start(whyNot);
    if (!server) GTEST_SKIP() << "no private sound server: " << whyNot;
    if (!test::FindOnPath("pacat")) GTEST_SKIP() << "no pacat to play the tone";

    test::TempDir dir;
    const std::string tonePath = (dir.path() / "tone.raw").string();
    {
        // 300 ms of silence, 1.5 s of tone, 300 ms of silence.
        std::vector<std::int16_t> pcm(std::size_t{kSoundRate} * 3 / 10 * 2, 0);
        const auto tone = test::Sine(kToneHz, 0.5, kSoundRate * 3 / 2, 2, kSoundRate);
        pcm.insert(pcm.end(), tone.begin(), tone.end());
        pcm.insert(pcm.end(), std::size_t{kSoundRate} * 3 / 10 * 2, 0);
        std::ofstream(tonePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }

    Recorder hostOut;
    Recorder viewerOut;
    ASSERT_TRUE(hostOut.Open("host_out.monitor"));
    ASSERT_TRUE(viewerOut.Open("viewer_out.monitor"));

    test::SecureLink link;
    std::atomic<bool> running{true};
    std::atomic<bool> wanted{true};
    std::atomic<bool> meeting{false};
    std::atomic<bool> shareCapable{false};
    std::mutex sendMutex;
    const std::string label = "TEST-HOST";
    std::thread loop([&] { AudioPushLoop(link.hostFd(), label, running, sendMutex, wanted, meeting, shareCapable); });
    auto viewer = std::make_unique<ViewerSide>(link);
    const auto finish = [&] {
        running.store(false);
        loop.join();
        ::shutdown(link.viewerFd(), SHUT_RDWR);
        viewer.reset();
        vieweraudio::Player::Instance().Stop();
        hostOut.Close();
        viewerOut.Close();
    };

    // A failed start elsewhere in this process may hold the capture back for 2 s.
    if (!WaitWithin([&] { return viewer->AudioRecords() >= 25; }, 10s)) {
        finish();
        FAIL() << "no sound records arrived";
    }
    // Silence on the host stays silence on the viewer.
    std::this_thread::sleep_for(300ms);
    const std::size_t quietFrom = viewerOut.Frames();
    std::this_thread::sleep_for(500ms);
    const double quiet = test::Rms(viewerOut.Left(quietFrom, viewerOut.Frames()));
    EXPECT_LT(quiet, 1e-3) << "the viewer's output was not silent";
    EXPECT_TRUE(vieweraudio::Player::Instance().IsRunning());

    const std::size_t hostStart = hostOut.Frames();
    const std::size_t viewerStart = viewerOut.Frames();
    test::RawPcmPlayer tone;
    ASSERT_TRUE(tone.Play(tonePath, "host_out", 2, 200));
    const bool heard = WaitWithin(
        [&] {
            auto onset = viewerOut.Onset(viewerStart, 0.05);
            return onset && viewerOut.Frames() > *onset + kSoundRate;
        },
        10s);
    const auto hostOnset = hostOut.Onset(hostStart, 0.05);
    const auto viewerOnset = viewerOut.Onset(viewerStart, 0.05);
    if (heard && hostOnset && viewerOnset) {
        const auto steady = viewerOut.Left(*viewerOnset + kSoundRate / 5, *viewerOnset + kSoundRate);
        // A late record can leave the player's lane dry for a moment (a gap of silence, counted);
        // the pitch is measured on the longest stretch without one.
        const auto [longest, gaps] = LongestUnbroken(steady);
        const double hz = test::ZeroCrossingHz(longest, kSoundRate);
        const double delayMs =
            std::chrono::duration<double, std::milli>(viewerOut.TimeOf(*viewerOnset) - hostOut.TimeOf(*hostOnset))
                .count();
        std::printf("[ SOUND    ] tone %.2f Hz at the viewer (played %.2f Hz) over %zu ms, level %.3f, %zu gap(s) "
                    "in 800 ms; host output to viewer output %.1f ms\n",
                    hz, kToneHz, longest.size() * 1000 / kSoundRate, test::Rms(longest), gaps, delayMs);
        ASSERT_GE(longest.size(), kSoundRate / 5) << gaps << " gaps";
        EXPECT_NEAR(hz, kToneHz, kToneHz * 0.01);
        EXPECT_GT(test::Rms(longest), 0.2);  // a 0.5 sine has an RMS of 0.35
        EXPECT_GT(delayMs, 0.0);
        EXPECT_LT(delayMs, 1000.0);
    } else {
        ADD_FAILURE() << "the tone did not arrive at the viewer's output";
    }

    // The viewer turns its sound off: the records stop and so does the capture.
    wanted.store(false);
    EXPECT_TRUE(WaitWithin([] { return !hostaudio::AudioBroadcaster::Instance().CaptureAvailable(); }, 2s));
    std::this_thread::sleep_for(300ms);
    const std::uint64_t recordsAtOff = viewer->AudioRecords();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(viewer->AudioRecords(), recordsAtOff);

    const auto statuses = viewer->Statuses();
    ASSERT_FALSE(statuses.empty());
    // This system's capture includes our own playback, so the sound is reported as mixed.
    EXPECT_EQ(statuses.back(), 4u);
    finish();
}

}  // namespace
}  // namespace vorlyn
