#include "viewer/session_recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/viewer/session_link.h"
#include "viewer/recorder.h"
#include "viewer/session_watch.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Collects the notices of a recording start; the first one fulfils the future.
struct NoticeBox {
    std::promise<std::string> promise;
    std::future<std::string> future = promise.get_future();
    RecordingNotice Sink() {
        return [this](std::string text) { promise.set_value(std::move(text)); };
    }
    std::string Wait() { return future.wait_for(10s) == std::future_status::ready ? future.get() : "<none>"; }
};

// Starting and ending a recording hand the session to detached threads, which let go of it only after their last
// step. Declared after the link, this waits for them when the test ends, so that the session is torn down before
// the process exits and nothing of it is left half freed.
class DetachedWorkWait {
public:
    explicit DetachedWorkWait(const test::SessionLink& link) : link_(link), held_(link.shared().use_count()) {}
    ~DetachedWorkWait() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (link_.shared().use_count() > held_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_LE(link_.shared().use_count(), held_) << "a recording thread still holds the session";
    }
    DetachedWorkWait(const DetachedWorkWait&) = delete;
    DetachedWorkWait& operator=(const DetachedWorkWait&) = delete;

private:
    const test::SessionLink& link_;
    const long held_;
};

void MakeRecordable(ViewerSession& session) {
    session.recordingSupported.store(true);
    session.running.store(true);
    session.accepted.store(true);
}

TEST(SessionRecordingTest, StartTellsTheHostBeforeRecordingAndStopWithdrawsIt) {
    test::TempDir temp;
    test::SessionLink link;
    const DetachedWorkWait detachedWork(link);
    MakeRecordable(link.session());
    link.session().label = "123 456 789";
    NoticeBox notices;
    ASSERT_TRUE(StartRecordingSession(link.shared(), temp.path().string(), notices.Sink()));
    EXPECT_EQ(notices.Wait(), kRecordingStartedNotice);

    auto first = link.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Packet().message, stream::kMessageRecordingState);
    EXPECT_EQ(first->Packet().wParam, 1u);
    auto second = link.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Packet().message, stream::kMessageVideoWanted);
    EXPECT_EQ(second->Packet().wParam, 1u);
    EXPECT_TRUE(SessionRecords(link.session()));

    // A second start while recording does nothing.
    EXPECT_FALSE(StartRecordingSession(link.shared(), temp.path().string(), {}));

    std::string shown;
    ToggleSessionRecording(link.shared(), temp.path().string(), [&](std::string text) { shown = std::move(text); });
    EXPECT_EQ(shown, kRecordingFinishingNotice);
    EXPECT_FALSE(SessionRecords(link.session()));
    TickSessionRecording(link.shared(), {});
    auto withdrawn = link.Next();
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ(withdrawn->Packet().message, stream::kMessageRecordingState);
    EXPECT_EQ(withdrawn->Packet().wParam, 0u);
    EXPECT_FALSE(link.session().recordingNoticeUp.load());
}

// The tab-visibility record of a session whose tab is in the background asks for the full picture while the
// session's own recorder records, and no longer once it stopped.
TEST(SessionRecordingTest, AHiddenTabKeepsThePictureWantedWhileItRecords) {
    test::TempDir temp;
    test::SessionLink link;
    const DetachedWorkWait detachedWork(link);
    MakeRecordable(link.session());
    link.session().tabShown.store(false);
    NoticeBox notices;
    ASSERT_TRUE(StartRecordingSession(link.shared(), temp.path().string(), notices.Sink()));
    ASSERT_EQ(notices.Wait(), kRecordingStartedNotice);
    ASSERT_TRUE(link.Next() && link.Next());  // the announcement and the start's own 1235

    std::thread watch([&] { RunSessionWatch(link.shared(), {.poll = 1ms, .visibilityInterval = 20ms}); });
    const auto nextWanted = [&] {
        for (int i = 0; i < 20; ++i) {
            std::optional<test::UpstreamRecord> record = link.Next();
            if (!record) break;
            if (record->tag == stream::kTagInput && record->Packet().message == stream::kMessageVideoWanted) {
                return std::optional<std::uint64_t>(record->Packet().wParam);
            }
        }
        return std::optional<std::uint64_t>();
    };
    EXPECT_EQ(nextWanted(), std::optional<std::uint64_t>(1));
    ToggleSessionRecording(link.shared(), temp.path().string(), {});
    std::optional<std::uint64_t> wanted = nextWanted();
    // A record already on its way when the recording stopped may still say 1.
    if (wanted == std::optional<std::uint64_t>(1)) wanted = nextWanted();
    EXPECT_EQ(wanted, std::optional<std::uint64_t>(0));
    link.session().running.store(false);
    watch.join();
}

TEST(SessionRecordingTest, AFailedStartWithdrawsTheAnnouncementAndSaysWhy) {
    test::SessionLink link;
    const DetachedWorkWait detachedWork(link);
    MakeRecordable(link.session());
    NoticeBox notices;
    ASSERT_TRUE(StartRecordingSession(link.shared(), "relative/folder", notices.Sink()));
    EXPECT_EQ(notices.Wait(), "Choose a writable recordings folder.");
    auto announce = link.Next();
    auto withdraw = link.Next();
    ASSERT_TRUE(announce && withdraw);
    EXPECT_EQ(announce->Packet().wParam, 1u);
    EXPECT_EQ(withdraw->Packet().message, stream::kMessageRecordingState);
    EXPECT_EQ(withdraw->Packet().wParam, 0u);
    EXPECT_FALSE(link.session().recordingSlot.load());
    EXPECT_FALSE(link.session().recordingStartPending.load());
}

TEST(SessionRecordingTest, SessionsThatCannotRecordAreNeitherStartedNorAsked) {
    test::SessionLink link;
    link.session().running.store(true);
    link.session().accepted.store(true);
    EXPECT_FALSE(StartRecordingSession(link.shared(), "/tmp", {}));  // the host does not show a notice
    EXPECT_FALSE(ShouldAskToRecord(link.session(), true));
    link.session().recordingSupported.store(true);
    EXPECT_FALSE(ShouldAskToRecord(link.session(), false));
    EXPECT_TRUE(ShouldAskToRecord(link.session(), true));
    EXPECT_FALSE(ShouldAskToRecord(link.session(), true));  // once per session
}

TEST(SessionRecordingTest, ASessionThatStoppedRunningNeverGetsARecorder) {
    test::TempDir temp;
    test::SessionLink link;
    const DetachedWorkWait detachedWork(link);
    MakeRecordable(link.session());
    link.session().running.store(false);
    NoticeBox notices;
    ASSERT_TRUE(StartRecordingSession(link.shared(), temp.path().string(), notices.Sink()));
    notices.Wait();
    EXPECT_FALSE(link.session().recordingSlot.load());
}

TEST(SessionRecordingTest, FolderComesFromThePreferenceOrTheVideosFolder) {
    test::TempDir temp;
    test::ScopedEnv home("HOME", temp.path().string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (temp.path() / "config").string());
    platform::Preferences preferences(temp.path() / "preferences");
    EXPECT_EQ(RecordingsFolder(preferences), temp.path() / "Videos" / "VorlYn-Remote");
    ASSERT_TRUE(preferences.SetString(kRecordingFolderKey, "/srv/movies"));
    EXPECT_EQ(RecordingsFolder(preferences), std::filesystem::path("/srv/movies"));
}

}  // namespace
}  // namespace vorlyn
