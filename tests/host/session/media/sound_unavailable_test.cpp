// Without a sound server the viewer is told that no sound is available, and the loop keeps serving.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/session/media/audio_broadcaster.h"
#include "host/session/media/audio_push_loop.h"
#include "host/session/stream/notice_record.h"
#include "tests/net/secure_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

TEST(SoundUnavailable, ViewerIsToldAndNoCaptureRuns) {
    test::TempDir dir;
    test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
    test::LogCapture log;
    test::SecureLink link;
    std::atomic<bool> running{true};
    std::atomic<bool> wanted{true};
    std::atomic<bool> meeting{false};
    std::atomic<bool> shareCapable{false};
    std::mutex sendMutex;
    const std::string label = "TEST-HOST";
    std::thread loop([&] { AudioPushLoop(link.hostFd(), label, running, sendMutex, wanted, meeting, shareCapable); });

    const auto notice = stream::ParseNoticeRecord(link.ViewerReceive(stream::kNoticeRecordBytes));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->code, stream::kNoticeSoundStatus);
    EXPECT_EQ(notice->value, 3u);
    EXPECT_FALSE(hostaudio::AudioBroadcaster::Instance().CaptureAvailable());
    running.store(false);
    loop.join();
    EXPECT_TRUE(log.Contains("TEST-HOST: audio requested but no capture device is available."));
    EXPECT_TRUE(log.Contains("[AUDIO] Loopback capture unavailable: no sound server"));
}

// Capture is tried again every 2 s while there is no sound server; the retries log nothing new, and the encoder
// made for the first attempt serves the next.
TEST(SoundUnavailable, RetriesAreQuiet) {
    test::TempDir dir;
    test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
    test::LogCapture log;
    hostaudio::AudioBroadcaster& broadcaster = hostaudio::AudioBroadcaster::Instance();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the retry pause of an earlier attempt
        EXPECT_EQ(broadcaster.Subscribe(), 0u);
    }
    const std::string text = log.Text();
    const auto count = [&text](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_LE(count("AudioEngine initialized"), 1u) << text;
    EXPECT_LE(count("[AUDIO] Loopback capture unavailable"), 1u) << text;
}

}  // namespace
}  // namespace vorlyn
