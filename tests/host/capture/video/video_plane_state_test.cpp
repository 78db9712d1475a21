/*
 * Exercises the small shared state of a video plane: keyframe requests, per-round unit counters,
 * codec settlement and the highest encoded serial. Granted keyframe requests are numbered, and a
 * keyframe completes a request by handing its number back. Time is passed in as a plain number, so
 * the codec deadline is tested without waiting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/capture/video/native_video_encoder.h"
#include "host/capture/video/video_plane_state.h"

namespace vorlyn {
namespace {

TEST(VideoPlaneStateTest, OnlyTheKeyframeOfTheNewestRequestClearsThePendingOne) {
    VideoPlaneState state;
    EXPECT_EQ(state.PendingKeyframeToken(), 0u);
    ASSERT_TRUE(state.GrantKeyframe(false));
    const std::uint64_t first = state.PendingKeyframeToken();
    // With a request pending, a coalesced one is refused and draws no new number, while the plain
    // request below is granted and supersedes the first.
    EXPECT_FALSE(state.GrantKeyframe(true)) << "a coalesced request rides on the pending one";
    EXPECT_EQ(state.KeyframeToken(), first);
    ASSERT_TRUE(state.GrantKeyframe(false));
    const std::uint64_t second = state.PendingKeyframeToken();
    EXPECT_EQ(second, first + 1);

    // Token 0 stands for an untagged keyframe. Neither it nor the superseded first token may clear
    // the flag, or the newer request would be lost.
    state.CompleteKeyframe(0);
    state.CompleteKeyframe(first);
    EXPECT_TRUE(state.keyframePending.load()) << "an older or untagged keyframe leaves the newer request pending";
    EXPECT_EQ(state.PendingKeyframeToken(), second);
    state.CompleteKeyframe(second);
    EXPECT_FALSE(state.keyframePending.load());
    EXPECT_EQ(state.PendingKeyframeToken(), 0u);
    EXPECT_EQ(state.KeyframeToken(), second) << "completion keeps the count of granted requests";
}

TEST(VideoPlaneStateTest, TakingTheCountersZeroesThemForTheNextRound) {
    VideoPlaneState state;
    state.CountUnit(1000, true);
    state.CountUnit(200, false);
    state.AddEncodeTime(750);
    // Counters only reads, so the take that follows still finds both units: 1000 + 200 = 1200
    // bytes, one of them a keyframe.
    const VideoPlaneState::UnitCounters peeked = state.Counters();
    EXPECT_EQ(peeked.units, 2u);
    const VideoPlaneState::UnitCounters taken = state.TakeCounters();
    EXPECT_EQ(taken.units, 2u);
    EXPECT_EQ(taken.bytes, 1200u);
    EXPECT_EQ(taken.encodeUs, 750u);
    EXPECT_EQ(taken.keyframes, 1u);
    const VideoPlaneState::UnitCounters after = state.TakeCounters();
    EXPECT_EQ(after.units + after.bytes + after.encodeUs + after.keyframes, 0u);
}

TEST(VideoPlaneStateTest, CodecSettlesWhenKnownOrWhenTheWaitRunsOut) {
    VideoPlaneState state;
    state.codecKnown.store(false);
    state.codecWaitDeadline.store(1000);
    EXPECT_FALSE(state.CodecSettled(999));
    // The deadline itself already counts as run out.
    EXPECT_TRUE(state.CodecSettled(1000));
    state.negotiatedCodec.store(kVideoCodecHevc);
    state.SettleCodec(kVideoCodecH264);
    // Time 0 lies well before the deadline of 1000, so only the codec being known can settle it
    // here.
    EXPECT_TRUE(state.CodecSettled(0));
    EXPECT_EQ(state.negotiatedCodec.load(), kVideoCodecH264);
}

TEST(VideoPlaneStateTest, EncodedSerialOnlyRises) {
    VideoPlaneState state;
    // The lower values 3 and 7 follow 5 and 9, so a plain store would end at 7 instead of 9.
    for (const std::uint64_t serial : std::vector<std::uint64_t>{5, 3, 9, 7}) {
        state.NoteEncodedSerial(serial);
    }
    EXPECT_EQ(state.encodedSerial.load(), 9u);
}

}  // namespace
}  // namespace vorlyn
