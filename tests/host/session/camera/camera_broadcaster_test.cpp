/*
 * Checks how camera pictures become VP8 frames and reach the subscribers of a CameraBroadcaster. A
 * subscriber gets an id from Subscribe, pictures go in through SubmitCapturedFrame, and each
 * subscriber takes its frames from a queue of its own with WaitForFrame. Encoding is shared, so a
 * keyframe caused by one subscriber, whether a newcomer or one that fell behind, reaches the
 * others as well. Subscribing needs the camera switched on in the process-wide MediaGate, which
 * the fixture sets and later restores. The last test decodes the stream to show that the pictures
 * survive it.
 */
#include "host/session/camera/camera_broadcaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "calls/registry/media_gate.h"
#include "host/capture/codec/vp8_video_decoder.h"
#include "platform/camera/test_pattern_camera.h"
#include "tests/support/log_capture.h"

namespace vorlyn::camera {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A small picture whose content moves with `index`, so that consecutive frames differ.
std::vector<std::uint8_t> Picture(int width, int height, int index) {
    // The width is widened before multiplying, so the byte count is worked out in std::size_t and
    // not in int.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // Squares of 8 pixels that shift by 3 pixels per index. At x = 5, y = 0 the sum is 0
            // for index 0, giving a block, and 8 / 8 = 1 for index 1, giving none.
            const bool block = ((x + index * 3) / 8 + y / 8) % 2 == 0;
            pixel[0] = block ? 40 : 200;
            // At the usual width of 64 this reaches 63 * 4 = 252 and fits a byte; wider pictures
            // wrap around, which does no harm in a test pattern.
            pixel[1] = static_cast<std::uint8_t>(x * 4);
            pixel[2] = static_cast<std::uint8_t>(y * 5 + index);
            pixel[3] = 255;
        }
    }
    return bgra;
}

// Each test has a broadcaster of its own and switches the camera on for calls, as it was before afterwards.
class CameraBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override { gate_.cameraOn.store(true); }
    void TearDown() override { gate_.cameraOn.store(cameraWasOn_); }

    // Frames are encoded before SubmitCapturedFrame returns, which is why tests can drain a queue
    // right after this call without waiting.
    void Submit(int index, int width = kWidth, int height = kHeight) {
        const auto picture = Picture(width, height, index);
        broadcaster_.SubmitCapturedFrame(width, height, picture.data(), picture.size());
    }

    // Everything queued for `id` right now, oldest first.
    std::vector<EncodedCameraFrame> Drain(std::uint64_t id) {
        std::vector<EncodedCameraFrame> frames;
        // A timeout of 0 makes WaitForFrame return false at once when the queue is empty, and that
        // ends the loop.
        EncodedCameraFrame frame;
        while (broadcaster_.WaitForFrame(id, frame, 0)) frames.push_back(frame);
        return frames;
    }

    media::MediaGate& gate_ = media::MediaGate::Instance();
    // Read while the fixture is being constructed, before SetUp switches the camera on. It must
    // stay below gate_, because members are initialized in the order they are declared.
    const bool cameraWasOn_ = gate_.cameraOn.load();
    CameraBroadcaster broadcaster_;
};

// The cases sit on both sides of each step: 2 and 3, 4 and 5, 8 and 9. Zero participants get the
// top rate, and above 8 the rate stays at 200 however many join.
TEST(CameraBitrate, LadderFollowsTheNumberOfParticipants) {
    const struct {
        std::size_t participants;
        std::uint32_t kbps;
    } cases[] = {{0, 1000}, {2, 1000}, {3, 600}, {4, 600}, {5, 350}, {8, 350}, {9, 200}, {1000, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(CameraBroadcaster::BitrateForParticipants(c.participants), c.kbps) << c.participants;
    }
}

TEST_F(CameraBroadcasterTest, SubscribeFailsWhileTheCameraIsOffForCalls) {
    // Id 0 means refused. The refusal uses up no number, so the first real subscriber gets 1, and
    // the next gets 2 because the id given back is not handed out again.
    gate_.cameraOn.store(false);
    EXPECT_EQ(broadcaster_.Subscribe(), 0u);
    gate_.cameraOn.store(true);
    const std::uint64_t first = broadcaster_.Subscribe();
    EXPECT_EQ(first, 1u);
    broadcaster_.Unsubscribe(first);
    EXPECT_EQ(broadcaster_.Subscribe(), 2u);
}

TEST_F(CameraBroadcasterTest, NothingIsEncodedWithoutSubscribers) {
    Submit(0);
    EXPECT_EQ(broadcaster_.FramesEncoded(), 0u);

    const std::uint64_t id = broadcaster_.Subscribe();
    Submit(1);
    // The count is a running total, so it staying at 1 after the last subscriber has left proves
    // that picture 2 was not encoded.
    EXPECT_EQ(broadcaster_.FramesEncoded(), 1u);
    broadcaster_.Unsubscribe(id);
    Submit(2);
    EXPECT_EQ(broadcaster_.FramesEncoded(), 1u);
}

TEST_F(CameraBroadcasterTest, MalformedPicturesAreIgnored) {
    const std::uint64_t id = broadcaster_.Subscribe();
    const auto picture = Picture(kWidth, kHeight, 0);
    // Each case spoils one thing about an otherwise valid call. For the huge size, 65536 * 16384 *
    // 4 is exactly 2^32, which wraps to 0 in 32 bits, and every length would pass a check against
    // 0.
    const struct {
        const char* name;
        int width;
        int height;
        const std::uint8_t* pixels;
        std::size_t length;
    } cases[] = {
        {"one byte short", kWidth, kHeight, picture.data(), picture.size() - 1},
        {"no width", 0, kHeight, picture.data(), picture.size()},
        {"negative height", kWidth, -kHeight, picture.data(), picture.size()},
        {"no pixels", kWidth, kHeight, nullptr, picture.size()},
        // width x height x 4 overflows 32 bits; the length must not be compared with the wrapped product.
        {"huge size", 65536, 16384, picture.data(), picture.size()},
    };
    for (const auto& c : cases) {
        broadcaster_.SubmitCapturedFrame(c.width, c.height, c.pixels, c.length);
        EXPECT_EQ(broadcaster_.FramesEncoded(), 0u) << c.name;
    }
    EXPECT_TRUE(Drain(id).empty());

    // The same picture with its true size goes through, so the refusals above came from the
    // arguments and left the broadcaster able to work.
    broadcaster_.SubmitCapturedFrame(kWidth, kHeight, picture.data(), picture.size());
    EXPECT_EQ(Drain(id).size(), 1u);
}

TEST_F(CameraBroadcasterTest, ZeroTargetBitrateIsIgnored) {
    // The capture has to exist before the first picture, since the test goes by what the
    // broadcaster logs about its bitrate.
    test::LogCapture log;
    const std::uint64_t id = broadcaster_.Subscribe();
    Submit(0);
    broadcaster_.SetTargetBitrate(500);
    broadcaster_.SetTargetBitrate(0);
    Submit(1);
    Submit(2);
    EXPECT_EQ(Drain(id).size(), 3u);

    const std::string text = log.Text();
    EXPECT_NE(text.find("CameraBroadcaster: camera bitrate 1000 -> 500 kbps."), std::string::npos) << text;
    // Applied once: the 0 neither replaced the target nor made a later frame change it again.
    EXPECT_EQ(text.find("CameraBroadcaster: camera bitrate", text.find("-> 500 kbps.") + 1), std::string::npos);
    EXPECT_EQ(text.find("-> 0 kbps"), std::string::npos);
}

TEST_F(CameraBroadcasterTest, EverySubscriberGetsEveryFrameFromAKeyframeOn) {
    // The first frame of a stream is a keyframe because a decoder has nothing earlier to build on,
    // and the second is a delta against it.
    const std::uint64_t first = broadcaster_.Subscribe();
    Submit(0);
    Submit(1);
    const auto early = Drain(first);
    ASSERT_EQ(early.size(), 2u);
    EXPECT_TRUE(early[0].keyframe);
    EXPECT_FALSE(early[1].keyframe);

    // A newcomer makes the next frame a keyframe; it starts there, the first subscriber just reads on.
    const std::uint64_t second = broadcaster_.Subscribe();
    Submit(2);
    // Both queues hold just the frame with sequence 2. The newcomer gets none of the earlier
    // frames, and the first subscriber sees no gap, only a keyframe where a delta would have come.
    for (const std::uint64_t id : {first, second}) {
        const auto frames = Drain(id);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].sequence, 2u);
        EXPECT_TRUE(frames[0].keyframe);
        EXPECT_EQ(frames[0].width, kWidth);
        EXPECT_EQ(frames[0].height, kHeight);
        EXPECT_FALSE(frames[0].bytes.empty());
    }

    // An asked-for keyframe reaches everyone.
    broadcaster_.RequestKeyframe();
    Submit(3);
    // at() throws on an empty result, so a missing frame fails the test where plain indexing would
    // read past the end.
    EXPECT_TRUE(Drain(first).at(0).keyframe);
    EXPECT_TRUE(Drain(second).at(0).keyframe);
}

struct StalledCase {
    const char* name;
    bool keyframeAskedForTheSixth;  // someone else asks for a keyframe just before the sixth frame
};

class StalledSubscriberTest : public CameraBroadcasterTest, public ::testing::WithParamInterface<StalledCase> {};

// A queue holds five frames. Frames 0 to 4 fill the stalled subscriber's queue and frame 5
// overflows it, while the reader drains its own after every picture and must notice nothing but
// the extra keyframe.
TEST_P(StalledSubscriberTest, LosesItsQueueAndResumesAtAKeyframe) {
    const std::uint64_t reader = broadcaster_.Subscribe();
    const std::uint64_t stalled = broadcaster_.Subscribe();
    std::vector<EncodedCameraFrame> read;
    const auto submitAndRead = [&](int index) {
        Submit(index);
        for (auto& frame : Drain(reader)) read.push_back(std::move(frame));
    };
    for (int i = 0; i < 5; ++i) submitAndRead(i);
    if (GetParam().keyframeAskedForTheSixth) broadcaster_.RequestKeyframe();
    submitAndRead(5);

    // The sixth frame emptied the full queue; only a keyframe is kept.
    const auto afterSixth = Drain(stalled);
    // After the queue is emptied, frame 5 is kept only if it can be decoded without the frames
    // just lost. As a delta it would be useless, so the queue stays empty until the next keyframe.
    if (GetParam().keyframeAskedForTheSixth) {
        ASSERT_EQ(afterSixth.size(), 1u);
        EXPECT_EQ(afterSixth[0].sequence, 5u);
        EXPECT_TRUE(afterSixth[0].keyframe);
    } else {
        EXPECT_TRUE(afterSixth.empty());
        EXPECT_FALSE(read.back().keyframe);
    }

    // The overflow asked for a keyframe at once, and the stalled subscriber resumes there.
    submitAndRead(6);
    // Frame 6 is a keyframe in both cases, even where frame 5 already was one. The stalled
    // subscriber took that one just above, so a single frame is waiting here.
    const auto resumed = Drain(stalled);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].sequence, 6u);
    EXPECT_TRUE(resumed[0].keyframe);

    // The reading subscriber never missed a frame.
    ASSERT_EQ(read.size(), 7u);
    // Sequence numbers start at 0 and rise by one per encoded frame, so matching them with the
    // position proves that nothing was lost, repeated or reordered.
    for (std::uint32_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].sequence, i);
    EXPECT_TRUE(read[6].keyframe);
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Camera, StalledSubscriberTest,
                         ::testing::Values(StalledCase{"delta_sixth", false}, StalledCase{"keyframe_sixth", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraBroadcasterTest, ResolutionChangeRebuildsTheEncoderAndStartsWithAKeyframe) {
    test::LogCapture log;
    const std::uint64_t id = broadcaster_.Subscribe();
    Submit(0);
    Submit(1);
    ASSERT_EQ(Drain(id).size(), 2u);

    // A changed size alone triggers the rebuild, with no call to announce it. Deltas cannot refer
    // to frames of another size, so the new encoder has to begin with a keyframe.
    Submit(2, 96, 64);
    const auto frames = Drain(id);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].sequence, 2u);  // numbering carries on across rebuilds
    EXPECT_EQ(frames[0].width, 96);
    EXPECT_EQ(frames[0].height, 64);

    const std::string text = log.Text();
    for (const char* line : {"CameraBroadcaster: VP8 encoder ready at 64x48.",
                             "CameraBroadcaster: encoded 1 camera frame(s) (64x48, ",
                             "CameraBroadcaster: camera resolution changed 64x48 -> 96x64, rebuilding the encoder.",
                             "CameraBroadcaster: VP8 encoder ready at 96x64."}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(CameraBroadcasterTest, UnsubscribeWakesAWaiterAndUnknownIdsSleepOutTheTimeOut) {
    const std::uint64_t id = broadcaster_.Subscribe();
    // Starts as true, so the later check fails unless the waiter really came back with false.
    bool got = true;
    std::thread waiter([&] {
        EncodedCameraFrame frame;
        got = broadcaster_.WaitForFrame(id, frame, 10'000);
    });
    // Gives the waiter time to start waiting on a known id. If Unsubscribe came first, the id
    // would be unknown and the call would sleep out its 10 s, breaking the 5 s limit below.
    std::this_thread::sleep_for(50ms);
    const auto leftAt = std::chrono::steady_clock::now();
    broadcaster_.Unsubscribe(id);
    waiter.join();
    EXPECT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - leftAt, 5s);

    EncodedCameraFrame frame;
    const auto start = std::chrono::steady_clock::now();
    // The id is no longer known, yet the call takes the full 100 ms. A caller that keeps polling
    // after its subscription ended therefore does not spin.
    EXPECT_FALSE(broadcaster_.WaitForFrame(id, frame, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(CameraBroadcasterTest, AWaiterReceivesAFrameSubmittedMeanwhile) {
    const std::uint64_t id = broadcaster_.Subscribe();
    EncodedCameraFrame frame;
    bool got = false;
    std::thread waiter([&] { got = broadcaster_.WaitForFrame(id, frame, 10'000); });
    // The pause makes it likely that the waiter is already blocked. The test also holds if the
    // picture comes first, because the frame then waits in the queue.
    std::this_thread::sleep_for(20ms);
    Submit(0);
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(frame.keyframe);
}

// The stream is real VP8: decoded, the test pattern's stamp reads back as it was drawn.
TEST_F(CameraBroadcasterTest, FramesDecodeToThePicturesSubmitted) {
    namespace cam = platform::camera;
    constexpr int width = cam::kTestPatternWidth;
    constexpr int height = cam::kTestPatternHeight;
    const std::uint64_t id = broadcaster_.Subscribe();
    // One decoder takes all four frames in order, since a delta can only be decoded on top of the
    // frames before it.
    codec::Vp8VideoDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(width, height, 2));
    std::vector<std::uint8_t> picture(std::size_t{width} * height * 4);
    std::vector<std::uint8_t> decoded(picture.size());
    for (std::uint32_t number = 0; number < 4; ++number) {
        // Both values change with each picture, so a decoder that returned an earlier picture
        // again would be caught.
        const cam::TestPatternStamp stamp{.frameNumber = 100 + number, .captureTimeUs = 123456789 + number};
        cam::DrawTestPattern(stamp, picture);
        broadcaster_.SubmitCapturedFrame(width, height, picture.data(), picture.size());
        EncodedCameraFrame frame;
        ASSERT_TRUE(broadcaster_.WaitForFrame(id, frame, 0));
        ASSERT_TRUE(decoder.DecodeToRgba(frame.bytes.data(), frame.bytes.size(), decoded.data(), width * 4, width,
                                         height));
        const auto read = cam::ReadTestPatternStamp(decoded, width, height);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->frameNumber, stamp.frameNumber);
        EXPECT_EQ(read->captureTimeUs, stamp.captureTimeUs);
    }
}

}  // namespace
}  // namespace vorlyn::camera
