/*
 * Runs VP8 frames from an encoder clip through the media decoder and checks which are accepted and
 * what picture ends up in the call state. A clip's first frame is a keyframe and later ones are
 * delta frames unless a keyframe is requested, so the order of Next calls decides what each test
 * feeds in. Whether a delta frame decodes then shows if a stream's decoder still holds its
 * references. The fixture pairs one decoder with one state, and the helpers announce a size
 * separately from the encoded one so that the two can disagree.
 */
#include "calls/video/call_media_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "calls/state/call_state.h"
#include "host/session/stream/stream_tags.h"
#include "tests/calls/video/vp8_clip.h"

namespace vorlyn::call {
namespace {

using testing::Vp8Clip;

// The sizes are narrowed to 16 bits, so callers must stay within 0 to 65535. They are only what
// the header announces; nothing here compares them with the frame.
CameraHeader HeaderFor(std::uint16_t sender, int width, int height, bool share = false) {
    return {.tag = share ? stream::kTagShareFrame : stream::kTagCameraFrame,
            .width = static_cast<std::uint16_t>(width),
            .height = static_cast<std::uint16_t>(height),
            .sender = sender};
}

// A width of 0 stands for no picture, because the readers below fill this in only when the state
// hands them one.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The pixels are copied inside the callback, so the result does not depend on how long the state
// keeps its buffer. At 4 bytes a pixel, a 64 x 48 picture copies 12288 bytes.
Picture CameraPicture(const CallState& state, std::uint16_t id) {
    Picture picture;
    state.WithFrame(id, [&](int width, int height, const std::uint8_t* pixels) {
        picture = {width, height, {pixels, pixels + static_cast<std::size_t>(width) * height * 4}};
    });
    return picture;
}

Picture SharePicture(const CallState& state) {
    Picture picture;
    state.WithShareFrame([&](int width, int height, const std::uint8_t* pixels) {
        picture = {width, height, {pixels, pixels + static_cast<std::size_t>(width) * height * 4}};
    });
    return picture;
}

class CallMediaDecoderTest : public ::testing::Test {
protected:
    // Participant 3 is listed and presents, so both its camera and its share are acceptable;
    // participant 0 is listed without presenting. Tests that need another roster change it
    // themselves.
    CallMediaDecoderTest() {
        state_.UpsertParticipant(0, L"Host", false);
        state_.UpsertParticipant(3, L"Ada", false);
        state_.SetPresenter(3);
    }

    bool Camera(std::uint16_t sender, int width, int height, const std::vector<std::uint8_t>& frame) {
        return decoder_.Decode(HeaderFor(sender, width, height), frame.data(), frame.size(), state_);
    }
    bool Share(std::uint16_t sender, int width, int height, const std::vector<std::uint8_t>& frame) {
        return decoder_.DecodeShare(HeaderFor(sender, width, height, true), frame.data(), frame.size(), state_);
    }

    CallState state_;
    CallMediaDecoder decoder_;
};

TEST_F(CallMediaDecoderTest, DecodesAStreamIntoTheParticipantsPicture) {
    Vp8Clip clip(64, 48);
    ASSERT_TRUE(Camera(3, 64, 48, clip.Next()));
    ASSERT_TRUE(Camera(3, 64, 48, clip.Next()));
    ASSERT_TRUE(Camera(3, 64, 48, clip.Next()));

    const Picture picture = CameraPicture(state_, 3);
    // The size checks are assertions that end the test, since the pixel index below relies on
    // them: (47 * 64 + 63) * 4 = 12284, the last pixel of 12288 bytes.
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    // The bottom-right corner is background: B, G, R as encoded (within the codec's loss), alpha opaque.
    const std::uint8_t* corner = &picture.pixels[(47 * 64 + 63) * 4];
    EXPECT_NEAR(corner[0], testing::kClipBlue, 8);
    EXPECT_NEAR(corner[1], testing::kClipGreen, 8);
    EXPECT_NEAR(corner[2], testing::kClipRed, 8);
    EXPECT_EQ(corner[3], 255);
    EXPECT_FALSE(SharePicture(state_).width > 0);
}

TEST_F(CallMediaDecoderTest, RefusesEmptyPayloadsAndZeroSizes) {
    Vp8Clip clip(64, 48);
    const std::vector<std::uint8_t> keyframe = clip.Next();
    EXPECT_FALSE(decoder_.Decode(HeaderFor(3, 64, 48), nullptr, 0, state_));
    // A valid pointer with length 0 must be refused just like the null one.
    EXPECT_FALSE(decoder_.Decode(HeaderFor(3, 64, 48), keyframe.data(), 0, state_));
    EXPECT_FALSE(Camera(3, 0, 48, keyframe));
    EXPECT_FALSE(Share(3, 64, 0, keyframe));
    EXPECT_FALSE(CameraPicture(state_, 3).width > 0);
}

TEST_F(CallMediaDecoderTest, AFreshStreamCannotStartWithADeltaFrame) {
    Vp8Clip clip(64, 48);
    // The clip's opening keyframe is discarded, so the next frame refers to a picture the decoder
    // never got.
    clip.Next();
    EXPECT_FALSE(Camera(3, 64, 48, clip.Next()));
    EXPECT_TRUE(Camera(3, 64, 48, clip.Next(true)));
}

TEST_F(CallMediaDecoderTest, ASizeChangeReopensTheDecoder) {
    Vp8Clip small(64, 48);
    Vp8Clip large(96, 64);
    ASSERT_TRUE(Camera(3, 64, 48, small.Next()));
    ASSERT_TRUE(Camera(3, 96, 64, large.Next()));
    // A delta frame succeeding here shows that the reopened decoder kept the large keyframe as its
    // reference.
    ASSERT_TRUE(Camera(3, 96, 64, large.Next()));
    const Picture picture = CameraPicture(state_, 3);
    EXPECT_EQ(picture.width, 96);
    EXPECT_EQ(picture.height, 64);

    // The reopened decoder no longer holds the small stream's references: it needs a keyframe again.
    EXPECT_FALSE(Camera(3, 64, 48, small.Next()));
    EXPECT_TRUE(Camera(3, 64, 48, small.Next(true)));
    EXPECT_EQ(CameraPicture(state_, 3).width, 64);
}

TEST_F(CallMediaDecoderTest, AFrameOfSomeoneNotInTheStateOpensNoDecoder) {
    Vp8Clip clip(64, 48);
    // This is a keyframe, so it is refused for its sender and not for a missing reference.
    EXPECT_FALSE(Camera(7, 64, 48, clip.Next()));
    EXPECT_FALSE(Camera(7, 64, 48, clip.Next()));
    EXPECT_FALSE(Share(0, 64, 48, Vp8Clip(64, 48).Next())) << "the host is listed but does not present";
    EXPECT_EQ(decoder_.OpenStreams(), 0u);
    EXPECT_TRUE(state_.Participants().size() == 2);

    // Once the participant is there, its stream starts at its next keyframe.
    state_.UpsertParticipant(7, L"Late", false);
    // Listing the participant is not enough: the clip's keyframe was refused earlier, so this
    // delta frame has nothing to build on.
    EXPECT_FALSE(Camera(7, 64, 48, clip.Next()));
    EXPECT_TRUE(Camera(7, 64, 48, clip.Next(true)));
    EXPECT_EQ(CameraPicture(state_, 7).width, 64);
}

TEST_F(CallMediaDecoderTest, StreamsAreBoundedAndThoseOfPartiesNoLongerListedMakeRoom) {
    const std::vector<std::uint8_t> keyframe = Vp8Clip(64, 48).Next();
    // The fixture's two parties go first, leaving the loop's senders as the only ones listed while
    // the streams fill up.
    state_.RemoveParticipant(0);
    state_.RemoveParticipant(3);
    for (std::uint16_t id = 100; id < 100 + CallMediaDecoder::kMaxStreams; ++id) {
        state_.UpsertParticipant(id, L"P", false);
        ASSERT_TRUE(Camera(id, 64, 48, keyframe));
    }
    EXPECT_EQ(decoder_.OpenStreams(), CallMediaDecoder::kMaxStreams);

    // One more party than a roster can list finds no room while every open stream is still listed.
    state_.UpsertParticipant(500, L"Extra", false);
    EXPECT_FALSE(Camera(500, 64, 48, keyframe));
    // Removing the party frees its place only in the roster; the decoder learns of it through the
    // state passed with the next frame. One stream goes and one comes, so the count stays at the
    // maximum.
    state_.RemoveParticipant(100);
    EXPECT_TRUE(Camera(500, 64, 48, keyframe)) << "the stream of a party no longer listed made room";
    EXPECT_EQ(decoder_.OpenStreams(), CallMediaDecoder::kMaxStreams);
}

TEST_F(CallMediaDecoderTest, CameraAndShareOfOneParticipantHaveDecodersOfTheirOwn) {
    Vp8Clip camera(64, 48);
    Vp8Clip screen(96, 64);
    ASSERT_TRUE(Camera(3, 64, 48, camera.Next()));
    ASSERT_TRUE(Share(3, 96, 64, screen.Next()));
    // Both frames are delta frames of different sizes, so they decode only if neither stream
    // disturbed the other's references.
    EXPECT_TRUE(Camera(3, 64, 48, camera.Next()));
    EXPECT_TRUE(Share(3, 96, 64, screen.Next()));
    EXPECT_EQ(CameraPicture(state_, 3).width, 64);
    EXPECT_EQ(SharePicture(state_).width, 96);

    // Forgetting the share must leave the camera's references alone: the camera's next delta frame
    // decodes while the share's fails.
    decoder_.ForgetShare(3);
    EXPECT_TRUE(Camera(3, 64, 48, camera.Next()));
    EXPECT_FALSE(Share(3, 96, 64, screen.Next()));

    decoder_.Forget(3);
    EXPECT_FALSE(Camera(3, 64, 48, camera.Next()));
}

TEST_F(CallMediaDecoderTest, ClearForgetsEveryStream) {
    Vp8Clip camera(64, 48);
    Vp8Clip screen(96, 64);
    // Making participant 0 the presenter puts the two open streams under different senders, so
    // clearing has to reach beyond one participant.
    state_.SetPresenter(0);
    ASSERT_TRUE(Camera(3, 64, 48, camera.Next()));
    ASSERT_TRUE(Share(0, 96, 64, screen.Next()));
    decoder_.Clear();
    EXPECT_FALSE(Camera(3, 64, 48, camera.Next()));
    EXPECT_FALSE(Share(0, 96, 64, screen.Next()));
}

TEST_F(CallMediaDecoderTest, APeerAnnouncedSizeIsBoundedBeforeADecoderOpens) {
    struct Case {
        bool share;
        int width;
        int height;
        bool accepted;
    };
    // The camera limits are inclusive, 1920 wide and 1080 high, and one pixel more is refused. The
    // same 1921 and 1081 pass for a share, which shows that the camera limits do not apply to it.
    const Case cases[] = {
        {false, 1920, 16, true},  {false, 1921, 16, false}, {false, 16, 1080, true},
        {false, 16, 1081, false}, {true, 1921, 16, true},   {true, 16, 1081, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.share ? "share " : "camera ") << c.width << "x" << c.height);
        CallMediaDecoder decoder;
        // The clip is encoded at the announced size, so a refusal comes from the bound and not
        // from a size mismatch.
        Vp8Clip clip(c.width, c.height);
        const std::vector<std::uint8_t> keyframe = clip.Next();
        const CameraHeader header = HeaderFor(3, c.width, c.height, c.share);
        const bool decoded = c.share ? decoder.DecodeShare(header, keyframe.data(), keyframe.size(), state_)
                                     : decoder.Decode(header, keyframe.data(), keyframe.size(), state_);
        EXPECT_EQ(decoded, c.accepted);
    }
}

// A keyframe whose own size bytes (6..9) say something other than the header.
std::vector<std::uint8_t> WithKeyframeSize(std::vector<std::uint8_t> keyframe, std::uint16_t width,
                                           std::uint16_t height) {
    // Each size is stored low byte first: 1025 is 0x0401 and becomes 0x01, 0x04. The frame must
    // hold at least 10 bytes; it is taken by value, so the caller's copy stays unchanged.
    keyframe[6] = static_cast<std::uint8_t>(width);
    keyframe[7] = static_cast<std::uint8_t>(width >> 8);
    keyframe[8] = static_cast<std::uint8_t>(height);
    keyframe[9] = static_cast<std::uint8_t>(height >> 8);
    return keyframe;
}

TEST_F(CallMediaDecoderTest, AShareAboveTheRemotePictureBoundIsRefused) {
    Vp8Clip clip(64, 48);
    // 16383 x 1025 pixels lie above the bound of every remote picture (16384 x 1024).
    const std::vector<std::uint8_t> keyframe = WithKeyframeSize(clip.Next(), 16383, 1025);
    // The header agrees with the patched keyframe, which leaves the area as the reason to refuse:
    // 16383 * 1025 = 16792575 pixels against 16777216.
    EXPECT_FALSE(Share(3, 16383, 1025, keyframe));
}

TEST_F(CallMediaDecoderTest, AKeyframeMustBeOfTheHeadersSize) {
    Vp8Clip clip(64, 48);
    Vp8Clip other(96, 64);
    ASSERT_TRUE(Camera(3, 64, 48, clip.Next()));

    // Neither keyframe reaches the decoder: it keeps the stream's references, so the stream goes on.
    EXPECT_FALSE(Camera(3, 64, 48, other.Next()));
    EXPECT_TRUE(Camera(3, 64, 48, clip.Next()));
    // Here the header is the one that changed. A new announced size alone must not reopen the
    // decoder, or the next delta frame would fail. The temporary clip also keeps the main clip's
    // frame sequence unbroken.
    EXPECT_FALSE(Camera(3, 96, 64, Vp8Clip(64, 48).Next()));
    EXPECT_TRUE(Camera(3, 64, 48, clip.Next()));
    EXPECT_EQ(CameraPicture(state_, 3).width, 64);

    // The top two bits of each size are a scaling mode, not part of the size.
    const std::vector<std::uint8_t> scaled = WithKeyframeSize(clip.Next(true), 64 | 0x4000, 48 | 0xC000);
    // The patched width is 0x4040 and the height 0xC030; without their top two bits they are 64
    // and 48 again, matching the header.
    EXPECT_TRUE(Camera(3, 64, 48, scaled));
}

}  // namespace
}  // namespace vorlyn::call
