// The camera call's media on a connection's receive thread: the peer's camera frames reassembled, waiting for a
// keyframe after a loss and asking for one at most once a second, decoded into the peer's picture; the peer's voice
// played only while its microphone is on.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "calls/cameracall/call_card.h"
#include "calls/cameracall/camera_call.h"
#include "host/capture/codec/vp8_video_encoder.h"
#include "tests/calls/cameracall/camera_call_fixture.h"

namespace vorlyn::remotecamera::test {
namespace {

constexpr std::uint64_t kSession = 0x5151;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct EncodedFrame {
    std::vector<std::uint8_t> bytes;
    bool keyframe = false;
};

// Frames of a grey picture, the first a keyframe and the others deltas unless asked for.
class Frames {
public:
    Frames() {
        EXPECT_TRUE(encoder_.Initialize({.width = kWidth, .height = kHeight, .bitrateKbps = 300, .fps = 15,
                                         .threads = 1}));
    }
    EncodedFrame Next(bool keyframe = false) {
        std::vector<std::uint8_t> pixels(kWidth * kHeight * 4, static_cast<std::uint8_t>(40 + 10 * count_++));
        const auto frame = encoder_.EncodeRgba(pixels.data(), kWidth * 4, keyframe);
        if (!frame || frame->size == 0) return {};
        return {std::vector<std::uint8_t>(frame->data, frame->data + frame->size), frame->keyframe};
    }

private:
    codec::Vp8VideoEncoder encoder_;
    int count_ = 0;
};

Header FragmentOf(const EncodedFrame& frame, std::uint32_t sequence) {
    Header h = ControlHeader(Kind::VideoFragment, kSession, frame.keyframe ? kKeyframeFlag : 0);
    h.sequence = sequence;
    h.frameSize = static_cast<std::uint32_t>(frame.bytes.size());
    h.payloadLength = h.frameSize;
    h.width = kWidth;
    h.height = kHeight;
    return h;
}

std::size_t KeyframeRequests(SentRecords& sent) {
    std::size_t count = 0;
    for (const Kind kind : sent.ControlKinds()) count += kind == Kind::KeyframeRequest ? 1 : 0;
    return count;
}

// The keyframe requests sent once `count` of them went out through the endpoint's own thread (or 2 s passed).
std::size_t KeyframeRequestsReaching(SentRecords& sent, std::size_t count) {
    for (int i = 0; i < 200 && KeyframeRequests(sent) < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return KeyframeRequests(sent);
}

bool PictureShown() {
    for (int i = 0; i < 200; ++i) {
        if (WithPeerPicture([](int, int, const std::uint8_t*) {})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class MediaTest : public CameraCallTest {
protected:
    void SetUp() override {
        CameraCallTest::SetUp();
        endpoint_ = OpenEnd(sent_);
        Deliver(endpoint_, ControlHeader(Kind::Invite, kSession));
        AcceptCall();
        ASSERT_TRUE(CurrentCall());
    }
    void Send(const EncodedFrame& frame, std::uint32_t sequence) {
        ASSERT_FALSE(frame.bytes.empty());
        Receive(endpoint_, FragmentOf(frame, sequence), frame.bytes);
    }

    SentRecords sent_;
    std::shared_ptr<Endpoint> endpoint_;
};

TEST_F(MediaTest, AFrameAfterALossWaitsForTheNextKeyframe) {
    Frames frames;
    const EncodedFrame key = frames.Next(true);
    Send(key, 1);
    EXPECT_FALSE(PictureShown()) << "nothing is taken while the peer's camera is off";

    Deliver(endpoint_, ControlHeader(Kind::MediaState, kSession, kCameraOnFlag));
    Send(key, 1);
    EXPECT_TRUE(PictureShown());

    const std::size_t requestsBefore = KeyframeRequests(sent_);
    frames.Next();
    Send(frames.Next(), 3);  // frame 2 never came
    Send(frames.Next(), 4);
    EXPECT_EQ(KeyframeRequestsReaching(sent_, requestsBefore + 1), requestsBefore + 1)
        << "one request within the second";
    Advance(1001);
    Send(frames.Next(), 5);
    EXPECT_EQ(KeyframeRequestsReaching(sent_, requestsBefore + 2), requestsBefore + 2);

    // The camera going off drops the picture; its next frames wait for a keyframe again.
    Deliver(endpoint_, ControlHeader(Kind::MediaState, kSession, 0));
    EXPECT_FALSE(WithPeerPicture([](int, int, const std::uint8_t*) {}));
    Deliver(endpoint_, ControlHeader(Kind::MediaState, kSession, kCameraOnFlag));
    Send(frames.Next(), 6);
    EXPECT_FALSE(PictureShown());
    Send(frames.Next(true), 7);
    EXPECT_TRUE(PictureShown());
}

TEST_F(MediaTest, VoicePlaysOnlyWhileThePeersMicrophoneIsOn) {
    Header voice = ControlHeader(Kind::Voice, kSession);
    voice.payloadLength = 3;
    voice.sequence = 1;
    const std::vector<std::uint8_t> packet{0xF8, 0xFF, 0xFE};  // an Opus packet of silence
    Receive(endpoint_, voice, packet);
    EXPECT_FALSE(VoiceMayPlay());

    Deliver(endpoint_, ControlHeader(Kind::MediaState, kSession, kMicrophoneOnFlag));
    Receive(endpoint_, voice, {0xF8, 0xFF});
    EXPECT_FALSE(VoiceMayPlay()) << "a payload of another length than its header's is dropped";
    Receive(endpoint_, voice, packet);
    EXPECT_TRUE(VoiceMayPlay());
    Advance(1999);
    EXPECT_TRUE(VoiceMayPlay());
    Advance(1);
    EXPECT_FALSE(VoiceMayPlay());
}

}  // namespace
}  // namespace vorlyn::remotecamera::test
