// Without a sound server the viewer is told that no sound is available, and the loop keeps serving.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlyn
