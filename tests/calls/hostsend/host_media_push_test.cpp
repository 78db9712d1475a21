// How the host's camera and microphone senders follow the conversation: subscribed only while
// somebody can receive, every sendable frame one record from the host, the rest dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "calls/hostsend/host_media_push.h"
#include "calls/hostsend/host_media_traits.h"
#include "calls/wire/media_records.h"
#include "tests/calls/registry/registry_fixture.h"
#include "tests/support/fake_broadcaster.h"
#include "tests/support/log_capture.h"

namespace vorlyn::hostcall::regtest {
namespace {

using namespace std::chrono_literals;

// A VP8 keyframe's first bytes, so that a member's send queue never waits for one.
camera::EncodedCameraFrame CameraFrame(std::uint32_t sequence, std::size_t bytes) {
    std::vector<std::uint8_t> payload(bytes, 0x5A);
    constexpr std::uint8_t kKeyframeStart[] = {0x10, 0x00, 0x00, 0x9D, 0x01, 0x2A};
    // Payloads shorter than the six start bytes take only as many as fit; the empty frame of the
    // bounds test takes none.
    for (std::size_t i = 0; i < std::min(bytes, sizeof(kKeyframeStart)); ++i) payload[i] = kKeyframeStart[i];
    return {.sequence = sequence, .captureTimeUs = 777, .width = 640, .height = 480, .keyframe = true,
            .bytes = std::move(payload)};
}

hostaudio::EncodedAudioFrame MicFrame(std::uint32_t sequence, std::size_t bytes) {
    return {.sequence = sequence, .captureTimeUs = 555, .sampleRate = 48000, .channels = 1, .frameMs = 20,
            .payload = std::vector<std::uint8_t>(bytes, 0x33)};
}

// Runs the camera and microphone loops on threads of their own, both working on the same registry,
// gate and stop signal. A test changes the registry or the gate, or pushes frames into a source,
// and then waits for the effect, since the loops react in their own time.
class HostMediaPushTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Devices are switched on before the threads start, so that in each test only the presence
        // of a receiver is left to decide whether the loops subscribe.
        gate_.cameraOn = true;
        gate_.microphoneOn = true;
        registry_.SetHostDeviceState(true, true);
        camera_ = std::thread([this] { RunHostPushLoop<CameraPushTraits>(cameraSource_, registry_, gate_, stop_); });
        mic_ = std::thread([this] { RunHostPushLoop<MicPushTraits>(micSource_, registry_, gate_, stop_); });
    }
    void TearDown() override {
        // The stop request precedes the joins, which wait for the loops to end. Both joins precede
        // the base TearDown, because the loops use registry_ until they return.
        stop_.Request();
        camera_.join();
        mic_.join();
        RegistryTest::TearDown();
    }

    media::MediaGate gate_;
    StopSignal stop_;
    test::FakeBroadcaster<camera::EncodedCameraFrame> cameraSource_;
    test::FakeBroadcaster<hostaudio::EncodedAudioFrame> micSource_;
    std::thread camera_;
    std::thread mic_;
};

TEST_F(HostMediaPushTest, SubscribedOnlyWhileSomebodyCanReceive) {
    test::LogCapture log;
    // There is no event to wait for when nothing should happen, so the loops get 300 ms in which a
    // wrong subscription attempt would be counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cameraSource_.Attempts(), 0) << "no call, no meeting, no member";
    EXPECT_EQ(micSource_.Attempts(), 0);

    const std::uint16_t member = JoinRecorded(a_, "member", false);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    cameraSource_.Push(CameraFrame(41, 900));
    micSource_.Push(MicFrame(7, 60));
    ASSERT_TRUE(a_.WaitFor([](const std::vector<Bytes>& records) {
        // Counts anew on each call, over all records so far. The tag is the first four bytes,
        // little-endian; records with other tags are passed over, as joining may produce some.
        int media = 0;
        for (const Bytes& record : records) {
            const std::uint32_t tag = LoadLittleEndian<std::uint32_t>(record.data());
            media += tag == stream::kTagCameraFrame || tag == stream::kTagMicrophone;
        }
        return media == 2;
    }));

    // A record is a 28-byte header followed by the payload, here 28 + 900 = 928 bytes. The header
    // repeats the values of CameraFrame(41, 900), and sender 0 stands for the host.
    const Bytes cameraRecord = a_.WithTag(stream::kTagCameraFrame).at(0);
    const CameraHeader header = ReadCameraHeader({cameraRecord.data(), 28}).value();
    EXPECT_EQ(header, (CameraHeader{.tag = stream::kTagCameraFrame, .frameNumber = 41, .captureTimeUs = 777,
                                    .payloadLength = 900, .width = 640, .height = 480, .sender = 0}));
    EXPECT_EQ(cameraRecord.size(), 28u + 900u);
    const Bytes micRecord = a_.WithTag(stream::kTagMicrophone).at(0);
    const AudioPacketHeader audio = ReadAudioPacketHeader({micRecord.data(), 28}).value();
    EXPECT_EQ(audio, (AudioPacketHeader{.sequence = 7, .captureTimeUs = 555, .payloadLength = 60,
                                        .sampleRate = 48000, .channels = 1, .frameMs = 20, .sender = 0}));

    registry_.Leave(member);
    EXPECT_TRUE(cameraSource_.WaitSubscribed(false)) << "nobody left to send to";
    EXPECT_TRUE(micSource_.WaitSubscribed(false));
    const std::string text = log.Text();
    // Counted, because Contains() would also pass if the start had been logged twice for one
    // subscription.
    std::size_t lines = 0;
    for (std::size_t at = text.find("[CALL] Camera capture started (self-view live)."); at != std::string::npos;
         at = text.find("[CALL] Camera capture started (self-view live).", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.Contains("[CALL] Microphone capture started."));
}

TEST_F(HostMediaPushTest, ACameraCallOrASwitchedOffDeviceDropsTheSubscription) {
    // An active meeting is enough to subscribe both senders, without any member having joined.
    registry_.SetHostMeetingActive(true);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    // A camera call stops both senders although both device flags stay on.
    gate_.cameraCallActive = true;
    EXPECT_TRUE(cameraSource_.WaitSubscribed(false));
    EXPECT_TRUE(micSource_.WaitSubscribed(false));
    gate_.cameraCallActive = false;
    // Waits until the microphone is subscribed again. Without this, the wait for false below could
    // be met by the state left from the camera call and would prove nothing about microphoneOn.
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    gate_.microphoneOn = false;
    EXPECT_TRUE(micSource_.WaitSubscribed(false));
    EXPECT_TRUE(cameraSource_.WaitSubscribed(true)) << "the camera keeps its own flag";
    registry_.SetHostMeetingActive(false);
}

TEST_F(HostMediaPushTest, FramesOutsideTheirBoundsAreNotSent) {
    JoinRecorded(a_, "member", false);
    ASSERT_TRUE(cameraSource_.WaitSubscribed(true));
    ASSERT_TRUE(micSource_.WaitSubscribed(true));
    // Camera frames are refused when empty and at 524,289 bytes, one more than 512 KiB. The wait
    // below recognises the last case by its size, 16, so a different last entry needs a change
    // there too.
    const struct {
        std::size_t bytes;
        bool sent;
    } cameraCases[] = {{0, false}, {600'000, false}, {524'289, false}, {100'000, true}, {16, true}};
    // The cases sit on both sides of each limit: 2 is refused and 3 sent, 8192 sent and 8193
    // refused.
    const struct {
        std::size_t bytes;
        bool sent;
    } micCases[] = {{0, false}, {2, false}, {8193, false}, {3, true}, {8192, true}};
    std::uint32_t sequence = 0;
    for (const auto& c : cameraCases) cameraSource_.Push(CameraFrame(++sequence, c.bytes));
    for (const auto& c : micCases) micSource_.Push(MicFrame(++sequence, c.bytes));
    // The last frame of each kind is sendable: once both arrived, everything before them was dealt with.
    ASSERT_TRUE(a_.WaitFor([](const std::vector<Bytes>& records) {
        int last = 0;
        // Looks for records of 44 and 8220 bytes, the header plus the last payload of each kind.
        for (const Bytes& record : records) last += record.size() == 28 + 16 || record.size() == 28 + 8192;
        return last == 2;
    }));

    std::vector<std::size_t> cameraSent, micSent, cameraWanted, micWanted;
    for (const Bytes& record : a_.WithTag(stream::kTagCameraFrame)) cameraSent.push_back(record.size() - 28);
    for (const Bytes& record : a_.WithTag(stream::kTagMicrophone)) micSent.push_back(record.size() - 28);
    for (const auto& c : cameraCases) {
        if (c.sent) cameraWanted.push_back(c.bytes);
    }
    for (const auto& c : micCases) {
        if (c.sent) micWanted.push_back(c.bytes);
    }
    // Comparing whole vectors checks the order too: 100,000 then 16 for the camera, 3 then 8192
    // for the microphone.
    EXPECT_EQ(cameraSent, cameraWanted);
    EXPECT_EQ(micSent, micWanted);
}

TEST(HostCameraSendLog, TheFirstFrameAndEveryThreeHundredthAreLogged) {
    test::LogCapture log;
    const camera::EncodedCameraFrame frame = CameraFrame(1, 10);
    // Calls the logging step directly, with no loop or registry. The counts include both
    // neighbours of 300, so a rule that is off by one would show.
    for (const std::uint64_t count : {1, 2, 299, 300, 301, 600}) CameraPushTraits::Sent(count, frame);
    const std::string text = log.Text();
    for (const std::uint64_t count : {1, 300, 600}) {
        EXPECT_NE(text.find(fmt::format("[CALL] Sent {} camera frame(s) to the call (640x480, 10 bytes last).", count)),
                  std::string::npos)
            << count;
    }
    for (const std::uint64_t count : {2, 299, 301}) {
        // The shorter search text catches a line for this count whatever size it reports. The word
        // after the number keeps 2 from matching inside 299.
        EXPECT_EQ(text.find(fmt::format("[CALL] Sent {} camera frame(s)", count)), std::string::npos) << count;
    }
}

}  // namespace
}  // namespace vorlyn::hostcall::regtest
