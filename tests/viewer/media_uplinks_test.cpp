// The session's camera and microphone uplinks: when the session may carry this user's media, what
// reaches the host (one record per sendable frame, nothing for frames out of bounds), and how the
// subscription follows eligibility and devices that cannot be opened.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/wire/media_records.h"
#include "host/session/stream/stream_tags.h"
#include "net/connect/dial_intent.h"
#include "tests/support/fake_broadcaster.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/session_link.h"
#include "viewer/media_uplinks.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Short waits let the loops notice a changed flag or retry a failed device within milliseconds.
// The tests depend on this where they sleep: 30 ms leaves room for many idle passes of 1 ms.
constexpr UplinkTiming kFast{.idlePoll = 1ms, .subscribeRetry = 1ms, .frameWaitMs = 20};

// The payload repeats the low byte of the sequence, so a record's bytes show which frame it came
// from, and a size of 0 gives an empty payload. The capture time exceeds 32 bits, so a header that
// cut it to 32 bits would read 2705032827 and fail the comparison.
camera::EncodedCameraFrame CameraFrame(std::uint32_t sequence, std::size_t bytes) {
    return {.sequence = sequence, .captureTimeUs = 7'000'000'123, .width = 640, .height = 360, .keyframe = true,
            .bytes = std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(sequence))};
}

// Built like the camera frame, with a different capture time that also needs more than 32 bits, so
// that neither header can pass with the other's value.
hostaudio::EncodedAudioFrame MicFrame(std::uint32_t sequence, std::size_t bytes) {
    return {.sequence = sequence, .captureTimeUs = 9'000'000'456, .sampleRate = 48000, .channels = 1, .frameMs = 20,
            .payload = std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(sequence))};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". Log lines do not overlap themselves, so for them this is the plain number of
// lines.
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// ---- Eligibility ----

// A plain session to a host that accepts our media, with both devices on: both uplinks may run.
struct EligibilityCase {
    const char* name;
    // Changes one thing about a session and gate that already allow both uplinks. Cases about
    // process-wide state ignore the arguments and set the globals directly.
    std::function<void(ViewerSession&, media::MediaGate&)> change;
    bool camera;
    bool microphone;
};

class UplinkEligibilityTest : public testing::TestWithParam<EligibilityCase> {
protected:
    // Both globals outlive the test. Left set, they would make a later session that does not join
    // the conversation ineligible in the same process.
    void TearDown() override {
        g_hostMeetingActive.store(false);
        g_mediaConversationViewer.store(0);
    }
};

TEST_P(UplinkEligibilityTest, FollowsTheConversationTheDevicesAndTheHost) {
    ViewerSession session;
    session.hostAllowsMeetingChat = true;
    session.remoteAllowsCamera.store(true);
    media::MediaGate gate;
    gate.cameraOn.store(true);
    gate.microphoneOn.store(true);
    // The change comes after the permissive defaults, which would otherwise overwrite it.
    GetParam().change(session, gate);
    // Both uplinks are asked about the same state, so a case can show that one stops while the
    // other may go on.
    EXPECT_EQ(CameraUplinkTraits::Eligible(session, gate), GetParam().camera);
    EXPECT_EQ(MicrophoneUplinkTraits::Eligible(session, gate), GetParam().microphone);
}

// An active hosted meeting or a carried conversation blocks both uplinks unless the session joins
// it. A camera call, a call remote or a host that refuses media blocks both as well. The device
// switches and the host's camera permission touch only their own uplink.
INSTANTIATE_TEST_SUITE_P(
    Cases, UplinkEligibilityTest,
    testing::Values(
        EligibilityCase{"PlainSession", [](ViewerSession&, media::MediaGate&) {}, true, true},
        EligibilityCase{"CallRemote", [](ViewerSession& s, media::MediaGate&) { s.isCallRemote = true; }, false,
                        false},
        EligibilityCase{"HostingButNotJoining",
                        [](ViewerSession&, media::MediaGate&) { g_hostMeetingActive.store(true); }, false, false},
        EligibilityCase{"HostingAndJoining",
                        [](ViewerSession& s, media::MediaGate&) {
                            g_hostMeetingActive.store(true);
                            s.joinsConversation = true;
                        },
                        true, true},
        EligibilityCase{"AnotherConversationCarried",
                        [](ViewerSession&, media::MediaGate&) { g_mediaConversationViewer.store(42); }, false, false},
        EligibilityCase{"JoiningTheCarriedConversation",
                        [](ViewerSession& s, media::MediaGate&) {
                            // Zero is the value at which a plain session is eligible; any case
                            // with another value needs joinsConversation to pass.
                            g_mediaConversationViewer.store(42);
                            s.joinsConversation = true;
                        },
                        true, true},
        EligibilityCase{"CameraCall", [](ViewerSession&, media::MediaGate& g) { g.cameraCallActive.store(true); },
                        false, false},
        EligibilityCase{"CameraOff", [](ViewerSession&, media::MediaGate& g) { g.cameraOn.store(false); }, false,
                        true},
        EligibilityCase{"MicrophoneOff", [](ViewerSession&, media::MediaGate& g) { g.microphoneOn.store(false); },
                        true, false},
        EligibilityCase{"HostRefusesMedia",
                        [](ViewerSession& s, media::MediaGate&) { s.hostAllowsMeetingChat = false; }, false, false},
        EligibilityCase{"HostDisallowsOurCamera",
                        [](ViewerSession& s, media::MediaGate&) { s.remoteAllowsCamera.store(false); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The loops ----

class MediaUplinkTest : public testing::Test {
protected:
    // Everything is allowed before a loop starts, so each loop is eligible on its first pass.
    // Starting the thread afterwards also makes the plain, non-atomic session fields visible to
    // it.
    void SetUp() override {
        ViewerSession& session = link_.session();
        session.running.store(true);
        session.hostAllowsMeetingChat = true;
        session.remoteAllowsCamera.store(true);
        gate_.cameraOn.store(true);
        gate_.microphoneOn.store(true);
    }
    // Closing comes before joining, because a loop blocked in a send would never reach its end.
    // The joins are needed too: the threads use members of this fixture, and destroying a joinable
    // std::thread ends the process. The joinable checks cover tests that start one loop or have
    // joined already.
    void TearDown() override {
        link_.session().Close();  // also wakes a send the test left unread
        if (camera_.joinable()) camera_.join();
        if (mic_.joinable()) mic_.join();
    }

    // The thread shares ownership of the session but reaches the source and the gate through the
    // fixture, so it must end before the fixture does. Call this once per test: assigning over a
    // running std::thread terminates the process.
    void StartCamera() {
        camera_ = std::thread([this, session = link_.shared()] {
            RunMediaUplink<CameraUplinkTraits>(session, cameraSource_, gate_, kFast);
        });
    }
    void StartMicrophone() {
        mic_ = std::thread([this, session = link_.shared()] {
            RunMediaUplink<MicrophoneUplinkTraits>(session, micSource_, gate_, kFast);
        });
    }

    // The next `count` records the host reads.
    std::vector<test::UpstreamRecord> Read(std::size_t count) {
        // The result is shorter than asked when the link has no further record, so callers assert
        // the size before they index into it.
        std::vector<test::UpstreamRecord> records;
        while (records.size() < count) {
            std::optional<test::UpstreamRecord> record = link_.Next();
            if (!record) break;
            records.push_back(std::move(*record));
        }
        return records;
    }

    test::SessionLink link_;
    media::MediaGate gate_;
    // The fakes stand in for the capture devices: they can refuse subscriptions, and they count
    // attempts and keyframe requests.
    test::FakeBroadcaster<camera::EncodedCameraFrame> cameraSource_;
    test::FakeBroadcaster<hostaudio::EncodedAudioFrame> micSource_;
    std::thread camera_;
    std::thread mic_;
};

TEST_F(MediaUplinkTest, CameraFramesWithinBoundsGoOutAsCameraRecords) {
    test::LogCapture log;
    StartCamera();
    // Frames are pushed only once the loop has subscribed, so that a subscriber is there to
    // receive them.
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    // Empty and one byte over the bound are dropped; the uplink goes on with the next frame.
    cameraSource_.Push(CameraFrame(1, 0));
    cameraSource_.Push(CameraFrame(2, stream::kMaxCallCameraFrameBytes + 1));
    cameraSource_.Push(CameraFrame(3, stream::kMaxCallCameraFrameBytes));
    cameraSource_.Push(CameraFrame(4, 1));
    // Four frames went in, and the first two records to come out are 3 and 4. As records arrive in
    // order, this shows that frames 1 and 2 sent nothing.
    const std::vector<test::UpstreamRecord> records = Read(2);
    ASSERT_EQ(records.size(), 2u);

    const std::uint32_t sequences[] = {3, 4};
    const std::size_t sizes[] = {stream::kMaxCallCameraFrameBytes, 1};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].tag, stream::kTagCameraFrame);
        const auto header = ReadCameraHeader(records[i].header);
        ASSERT_TRUE(header);
        // The whole header is compared, so a change in any field fails. The frame number is the
        // source's sequence and not a count of records sent: the first record carries 3, not 1.
        EXPECT_EQ(*header, (CameraHeader{.tag = stream::kTagCameraFrame,
                                         .frameNumber = sequences[i],
                                         .captureTimeUs = 7'000'000'123,
                                         .payloadLength = static_cast<std::uint32_t>(sizes[i]),
                                         .width = 640,
                                         .height = 360,
                                         .sender = 0,
                                         .reserved = 0}));
        EXPECT_EQ(records[i].payload, std::vector<std::uint8_t>(sizes[i], static_cast<std::uint8_t>(sequences[i])));
    }
    // The keyframe is asked for on subscribing; the two dropped frames cause no further request.
    EXPECT_EQ(cameraSource_.KeyframeRequests(), 1);
    EXPECT_EQ(Occurrences(log.Text(), "[CALL] Camera uplink started."), 1u);
}

TEST_F(MediaUplinkTest, MicrophonePacketsWithinBoundsGoOutAsMicrophoneRecords) {
    test::LogCapture log;
    StartMicrophone();
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    // Audio has a lower bound above zero: 2 bytes are dropped and 3 are sent, while a camera frame
    // of 1 byte goes out. Together with the pair around kMaxAudioBytes this pins both edges.
    micSource_.Push(MicFrame(1, 2));
    micSource_.Push(MicFrame(2, 3));
    micSource_.Push(MicFrame(3, stream::kMaxAudioBytes + 1));
    micSource_.Push(MicFrame(4, stream::kMaxAudioBytes));
    const std::vector<test::UpstreamRecord> records = Read(2);
    ASSERT_EQ(records.size(), 2u);

    const std::uint32_t sequences[] = {2, 4};
    const std::size_t sizes[] = {3, stream::kMaxAudioBytes};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].tag, stream::kTagMicrophone);
        const auto header = ReadAudioPacketHeader(records[i].header);
        ASSERT_TRUE(header);
        EXPECT_EQ(*header, (AudioPacketHeader{.sequence = sequences[i],
                                              .captureTimeUs = 9'000'000'456,
                                              .payloadLength = static_cast<std::uint32_t>(sizes[i]),
                                              .sampleRate = 48000,
                                              .channels = 1,
                                              .frameMs = 20,
                                              .sender = 0}));
        EXPECT_EQ(records[i].payload, std::vector<std::uint8_t>(sizes[i], static_cast<std::uint8_t>(sequences[i])));
    }
    // Audio packets have no keyframes to ask for, so this uplink makes no request even when it
    // subscribes.
    EXPECT_EQ(micSource_.KeyframeRequests(), 0);
    EXPECT_TRUE(log.Contains("[MIC] Microphone uplink started."));
}

// A call that ends drops the subscription with one stop line; the uplink picks up again when it may.
TEST_F(MediaUplinkTest, LosingEligibilityUnsubscribesOnceAndRegainingItSubscribesAgain) {
    test::LogCapture log;
    StartCamera();
    StartMicrophone();
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));

    // One flag ends both subscriptions although both devices stay switched on.
    gate_.cameraCallActive.store(true);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(false));
    ASSERT_TRUE(micSource_.WaitSubscribed(false));
    // The loops keep polling while they are ineligible. If they logged on each pass rather than on
    // the change, the counts below would be well above 1.
    std::this_thread::sleep_for(30ms);  // many idle passes
    std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "[CALL] Camera uplink stopped."), 1u);
    EXPECT_EQ(Occurrences(text, "[MIC] Microphone turned off - capture device released."), 1u);

    gate_.cameraCallActive.store(false);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    // Each subscription asks for its own keyframe, so the second one brings the total from 1 to 2.
    EXPECT_EQ(cameraSource_.KeyframeRequests(), 2);
    text = log.Text();
    // The captured log accumulates over the test, so 2 means one start line for each of the two
    // subscriptions.
    EXPECT_EQ(Occurrences(text, "[CALL] Camera uplink started."), 2u);
    EXPECT_EQ(Occurrences(text, "[MIC] Microphone uplink started."), 2u);
}

// A device that cannot be opened is retried, with one warning per streak of failures.
TEST_F(MediaUplinkTest, AFailedSubscriptionWarnsOncePerStreak) {
    const std::string cameraWarning =
        "[CALL] Camera is on but no device could be opened - pick one in Settings > Devices.";
    const std::string micWarning =
        "[MIC] Microphone is on but no capture device could be opened - check that PulseAudio "
        "runs and the input is not muted.";
    test::LogCapture log;
    // The failures are armed before the loops start, so that the very first attempt already fails.
    // Three failures and one success make the 4 attempts checked below.
    cameraSource_.FailNext(3);
    micSource_.FailNext(3);
    StartCamera();
    StartMicrophone();
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    EXPECT_EQ(cameraSource_.Attempts(), 4);
    EXPECT_EQ(cameraSource_.KeyframeRequests(), 1);  // only for the subscription that succeeded
    std::string text = log.Text();
    // Three failed attempts in a row give a single warning.
    EXPECT_EQ(Occurrences(text, cameraWarning), 1u);
    EXPECT_EQ(Occurrences(text, micWarning), 1u);

    // A second streak after a success warns again.
    gate_.cameraOn.store(false);
    gate_.microphoneOn.store(false);
    // Waiting for the unsubscription matters: the new failures must be armed while no subscription
    // is held, so that they meet the next attempts.
    ASSERT_TRUE(cameraSource_.WaitSubscribed(false));
    ASSERT_TRUE(micSource_.WaitSubscribed(false));
    cameraSource_.FailNext(2);
    micSource_.FailNext(2);
    gate_.cameraOn.store(true);
    gate_.microphoneOn.store(true);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    text = log.Text();
    // The count includes the warning of the first streak, so the two new failures have added
    // exactly one.
    EXPECT_EQ(Occurrences(text, cameraWarning), 2u);
    EXPECT_EQ(Occurrences(text, micWarning), 2u);
}

// The loops end once the session stops running and leave no subscription behind.
TEST_F(MediaUplinkTest, EndsWithTheSessionAndUnsubscribes) {
    StartCamera();
    StartMicrophone();
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    // Only the flag is cleared and the link stays open, so the loops have to notice it themselves.
    // The joins have no time limit: a loop that ignored the flag would hang the test here.
    link_.session().running.store(false);
    camera_.join();
    mic_.join();
    // Both loops have returned by now, so the subscriptions must have been given up by the loops
    // and not by TearDown.
    EXPECT_TRUE(cameraSource_.WaitSubscribed(false));
    EXPECT_TRUE(micSource_.WaitSubscribed(false));
}

}  // namespace
}  // namespace vorlyn
