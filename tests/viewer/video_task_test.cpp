// The viewer's video task on a session joined to a host end over a socket pair: what it decodes, what it drops,
// the "VFBK" records it writes, and how it recovers from a corrupted access unit, a missing IDR after an epoch
// change and a native decoder that keeps failing.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/video_stream_headers.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/session_link.h"
#include "tests/viewer/video_fixtures.h"
#include "viewer/session_decode_link.h"
#include "viewer/video_task.h"

namespace vorlyn {
namespace {

using test::AnnexB;
using test::ScriptedNative;
using Answer = ScriptedNative::Answer;

using test::kIdr;
using test::kPps;
using test::kSlice;
using test::kSps;

// A session with a renderer and a tile decoder, and a video state on a clock the test moves.
class VideoTaskFixture {
public:
    // The state reads time through a callback on the now member, so a test moves the clock by
    // changing that member. The native factory is handed on as given; an empty one is what
    // RealStreamTest uses to run the real decoder.
    explicit VideoTaskFixture(NativeSessionFactory native = {}, bool surfacePath = false)
        : state_({.nowMs = [this] { return now; }, .nativeSessions = std::move(native)}) {
        ViewerSession& session = link_.session();
        session.renderer = std::make_unique<ClientD3D11Renderer>();
        session.renderer->BeginPicture(PictureTransition::Reset, 0);
        if (surfacePath) {
            // Both presentation routes fill composed_, so Present returns the same packed layout
            // whichever route is under test.
            state_.surfacePathAvailable = session.renderer->SetSurfaceRenderCallback(
                [this](const ComposedSurface& surface, std::uint32_t, std::uint32_t, std::uint64_t) {
                    composed_.clear();
                    // Copies width * 4 bytes of each row through Row, which leaves out any padding
                    // at the end of a row.
                    for (std::uint32_t y = 0; y < surface->height; ++y) {
                        composed_.insert(composed_.end(), surface->Row(y), surface->Row(y) + surface->width * 4);
                    }
                });
            EXPECT_TRUE(state_.surfacePathAvailable);
        }
        session.renderer->SetFrameDeliveryCallback(
            [this](const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t,
                   render::RowSpan) {
                // The 32-bit pixels are copied as plain bytes, four to a pixel, so they can be
                // compared directly with a BGRA source picture.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
                composed_.assign(bytes, bytes + std::size_t{width} * height * 4);
                return true;
            });
        session.decoder = std::make_unique<ClientDecodeSession>(decodeLink_);
    }

    ~VideoTaskFixture() {
        // The session's decoder was built on decodeLink_, yet the session lives in link_, which is
        // destroyed after decodeLink_. Resetting the decoder here keeps it from outliving the link
        // it was given.
        link_.session().decoder.reset();
        state_.decoder.reset();
    }

    // Builds a configuration task as it would come off the wire and runs it at once on the calling
    // thread, so a test can inspect the state as soon as this returns. The default size matches
    // the pictures ScriptedNative produces.
    void Configure(std::uint32_t epoch, std::vector<std::uint8_t> sets, std::uint16_t width = 64,
                   std::uint16_t height = 32, std::uint8_t codec = 1) {
        VideoTask task{.kind = VideoTaskKind::Configuration};
        const auto header = EncodeVideoConfigHeader({.epoch = epoch,
                                                     .codec = codec,
                                                     .width = width,
                                                     .height = height,
                                                     .parameterSetBytes = static_cast<std::uint16_t>(sets.size())});
        // The header has already taken its byte count from sets, which the next line moves away;
        // encoding after the move would announce the wrong length.
        std::copy(header.begin(), header.end(), task.header.begin());
        task.payload = std::move(sets);
        RunVideoTask(link_.session(), state_, task);
    }

    // Runs one frame task synchronously, like Configure. The keyframe flag comes from the caller
    // and is not derived from the unit, so a test has to keep the two in agreement.
    void Frame(std::uint32_t epoch, std::uint32_t sequence, bool keyframe, std::vector<std::uint8_t> unit,
               std::uint32_t generation = 0) {
        VideoTask task{.kind = VideoTaskKind::Frame};
        const auto header = EncodeVideoFrameHeader({.epoch = epoch,
                                                    .sequence = sequence,
                                                    .accessUnitBytes = static_cast<std::uint32_t>(unit.size()),
                                                    .keyframe = keyframe,
                                                    .planeGeneration = generation});
        std::copy(header.begin(), header.end(), task.header.begin());
        task.payload = std::move(unit);
        RunVideoTask(link_.session(), state_, task);
    }

    // Every "VFBK" the task wrote, in order; ends the session.
    std::vector<VideoFeedbackHeader> Feedback() {
        // Draining closes the link, so a test calls this after its last frame. Records with other
        // tags are skipped, as are feedback headers that do not parse.
        std::vector<VideoFeedbackHeader> feedback;
        for (const test::UpstreamRecord& record : link_.CloseAndDrain()) {
            if (record.tag != stream::kTagVideoFeedback) continue;
            if (const auto parsed = ParseVideoFeedbackHeader(record.header)) feedback.push_back(*parsed);
        }
        return feedback;
    }

    // The picture last presented, after presenting what changed.
    const std::vector<std::uint8_t>& Present() {
        // The returned reference is to composed_, which a later Present may overwrite; a caller
        // that needs two pictures at once has to copy the first.
        link_.session().renderer->PresentLatestFrame();
        return composed_;
    }

    ViewerSession& session() { return link_.session(); }
    SessionVideoState& state() { return state_; }

    // The clock in milliseconds. It stands still unless a test adds to it, so limits of seconds
    // are checked without waiting.
    std::int64_t now = 100'000;

private:
    // Declared before decodeLink_, which takes a reference to this link's session while it is
    // being constructed.
    test::SessionLink link_;
    SessionDecodeLink decodeLink_{link_.session()};
    SessionVideoState state_;
    std::vector<std::uint8_t> composed_;
};

std::size_t KeyframeRequests(const std::vector<VideoFeedbackHeader>& feedback) {
    return static_cast<std::size_t>(
        std::count_if(feedback.begin(), feedback.end(), [](const auto& f) { return f.keyframeRequest == 1; }));
}

TEST(VideoTask, FrameBeforeAnyConfigurationAsksForAKeyframeAtMostEvery600Ms) {
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    // Even a keyframe that carries its own parameter sets is not decoded without a configuration;
    // it only triggers the first request.
    fixture.Frame(3, 1, true, AnnexB({kSps, kPps, kIdr}));
    fixture.now += 599;
    fixture.Frame(3, 2, false, AnnexB({kSlice}));
    // 599 + 1 makes exactly 600 ms since the first request, so the limit is inclusive: the second
    // frame stays silent and the third asks again.
    fixture.now += 1;
    fixture.Frame(3, 3, false, AnnexB({kSlice}));
    const auto feedback = fixture.Feedback();
    ASSERT_EQ(feedback.size(), 2u);
    EXPECT_EQ(feedback[0], (VideoFeedbackHeader{.epoch = 3, .lastDecodedSeq = 0, .keyframeRequest = 1}));
    EXPECT_EQ(KeyframeRequests(feedback), 2u);
    EXPECT_TRUE(native.samples.empty());
}

TEST(VideoTask, AfterAConfigurationOnlyAnIdrStartsDecodingAndALongWaitAsksAgain) {
    test::LogCapture log;
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    fixture.Configure(7, AnnexB({kSps, kPps}));  // asks for a keyframe
    // Frame n arrives 100 * (n - 1) ms after the configuration, so the 21st arrives at 2000 ms and
    // sets off the recovery request. The 25th arrives at 2400 ms, too soon for another.
    for (std::uint32_t sequence = 1; sequence <= 25; ++sequence) {
        fixture.Frame(7, sequence, false, AnnexB({kSlice}));
        fixture.now += 100;  // 2000 ms after the configuration at the 21st
    }
    EXPECT_TRUE(native.samples.empty());
    EXPECT_EQ(fixture.state().droppedWaitingIdr, 25u);
    EXPECT_TRUE(log.Contains("[VIDEO] Initial IDR not received after 2000 ms - requesting IDR recovery."));

    // Frame 26 ends the wait. The slice after it is decoded too, which gives the two samples
    // counted below.
    fixture.Frame(7, 26, true, AnnexB({kIdr}), 1);
    fixture.Frame(7, 27, false, AnnexB({kSlice}), 2);
    EXPECT_EQ(native.samples.size(), 2u);
    EXPECT_FALSE(fixture.state().waitingForIdr);
    EXPECT_EQ(fixture.state().lastDecodedSequence, 27u);
    // The configuration's request, one IDR recovery (none again within 1000 ms), then plain feedback for the IDR.
    const auto feedback = fixture.Feedback();
    // A lower bound, because the test does not fix whether frame 27 gets a record of its own; only
    // the first three records matter.
    ASSERT_GE(feedback.size(), 3u);
    EXPECT_EQ(KeyframeRequests(feedback), 2u);
    EXPECT_EQ(feedback[2], (VideoFeedbackHeader{.epoch = 7, .lastDecodedSeq = 26, .keyframeRequest = 0}));
}

TEST(VideoTask, ASequenceGapDropsFramesUntilTheNextKeyframe) {
    test::LogCapture log;
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    fixture.Configure(1, AnnexB({kSps, kPps}));
    // The first keyframe may carry any sequence, here 5; gaps are counted from the last accepted
    // frame.
    fixture.Frame(1, 5, true, AnnexB({kIdr}), 1);
    fixture.Frame(1, 6, false, AnnexB({kSlice}), 2);
    // Sequence 7 is missing, so 8 is dropped. Frame 9 follows 8 directly but is dropped as well,
    // because the frames it builds on were not decoded.
    fixture.Frame(1, 8, false, AnnexB({kSlice}), 3);
    fixture.Frame(1, 9, false, AnnexB({kSlice}), 4);
    EXPECT_EQ(native.samples.size(), 2u);
    fixture.now += 600;
    // A keyframe needs no earlier frame, so 10 is accepted although the last accepted sequence is
    // still 6.
    fixture.Frame(1, 10, true, AnnexB({kIdr}), 5);
    EXPECT_EQ(native.samples.size(), 3u);
    EXPECT_EQ(fixture.state().lastDecodedSequence, 10u);
    const std::string text = log.Text();
    const std::string gap = "[VIDEO-DROP] Waiting for an IDR: sequence gap (last accepted seq 6, got 8).";
    ASSERT_NE(text.find(gap), std::string::npos);
    // Two frames were dropped but the reason is logged once; the search starts just past the first
    // match.
    EXPECT_EQ(text.find("sequence gap", text.find(gap) + gap.size()), std::string::npos);  // once
}

TEST(VideoTask, FramesOfAnOldEpochAreDroppedAndANewSizeStartsANewPicture) {
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    fixture.Configure(1, AnnexB({kSps, kPps}));
    // Read after the first configuration, so that the checks below measure only what the later
    // ones change.
    const std::uint64_t picture = fixture.session().renderer->Picture().id;
    fixture.Configure(2, AnnexB({kSps, kPps}));
    EXPECT_EQ(fixture.session().renderer->Picture().id, picture);  // same size
    // An IDR with valid contents, so its epoch, older than the configured 2, is the only reason to
    // drop it.
    fixture.Frame(1, 1, true, AnnexB({kIdr}), 1);
    EXPECT_EQ(fixture.state().droppedOldEpoch, 1u);
    fixture.Configure(3, AnnexB({kSps, kPps}), 128, 64);
    EXPECT_EQ(fixture.session().renderer->Picture().id, picture + 1);
    EXPECT_TRUE(native.samples.empty());
}

// Three failed decodes recreate the decoder once (a new session from the last configuration, a fresh keyframe
// request); the next run of failures gives up. A host that offers complete tiles is asked for them; one that does
// not stops the presentation.
class GiveUpTest : public testing::TestWithParam<bool> {};

TEST_P(GiveUpTest, RepeatedFailuresRecreateOnceThenFallBack) {
    const bool tilesOffered = GetParam();
    test::LogCapture log;
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    // This flag decides which way giving up goes: set, the task asks the host for tiles; clear, it
    // stops the presentation.
    fixture.session().hostCapability20.store(tilesOffered);
    fixture.Configure(4, AnnexB({kSps, kPps}));
    // The script is still empty, so this frame decodes to a picture and the failures start from a
    // working decoder.
    fixture.Frame(4, 1, true, AnnexB({kIdr}), 1);
    // Six failures cover two runs of three: the first ends in a new native session, the second in
    // giving up.
    native.script.assign(6, Answer::Failure);
    std::uint32_t sequence = 2;
    for (int i = 0; i < 3; ++i) {
        fixture.now += 700;
        // Each frame is a keyframe because a failed decode leaves the task waiting for one; a
        // delta would be dropped before it reached the scripted session and would use up no
        // answer.
        fixture.Frame(4, sequence, true, AnnexB({kIdr}), sequence);
        ++sequence;
    }
    EXPECT_TRUE(log.Contains("[VIDEO-RECOVERY] Recreating the native decoder once and requesting a fresh reference."));
    // One session from the configuration and one from the recreation.
    EXPECT_EQ(native.sessionsBuilt, 2);
    EXPECT_TRUE(fixture.state().waitingForIdr);
    // The tile decoder is gated along with the video state, so both wait for a fresh reference.
    EXPECT_TRUE(fixture.session().decoder->KeyframeGateSet());
    EXPECT_FALSE(fixture.state().videoOff);

    // No picture came between the two runs, and the single recreation is already spent, so three
    // more failures are final.
    for (int i = 0; i < 3; ++i) {
        fixture.now += 700;
        fixture.Frame(4, sequence, true, AnnexB({kIdr}), sequence);
        ++sequence;
    }
    EXPECT_TRUE(fixture.state().videoOff);
    // ScriptedNative records a sample even when its answer is a failure, so an unchanged count
    // proves that the extra frame never reached it.
    const std::size_t decodes = native.samples.size();
    fixture.Frame(4, sequence, true, AnnexB({kIdr}), sequence);
    ++sequence;
    EXPECT_EQ(native.samples.size(), decodes);  // video is off for good

    if (tilesOffered) {
        EXPECT_TRUE(log.Contains("[VIDEO-RECOVERY] Decoder exhausted; requesting connection-only tile fallback."));
        EXPECT_FALSE(fixture.session().presentationStopped.load());
        // The wish for tiles is left pending in the session for the upstream pump, so it is read
        // from the pump's fields under their mutex and not from the records on the wire.
        MutexLock lock(fixture.session().pumpMutex);
        EXPECT_TRUE(fixture.session().feedbackPending);
        EXPECT_EQ(fixture.session().feedbackEpoch, 4u);
        EXPECT_EQ(fixture.session().feedbackFlags, kVideoFeedbackWantsTiles);
    } else {
        EXPECT_TRUE(log.Contains("[VIDEO-RECOVERY] Native decoder recovery exhausted; reconnect is required."));
        EXPECT_TRUE(fixture.session().presentationStopped.load());
    }
}

INSTANTIATE_TEST_SUITE_P(HostOffersTiles, GiveUpTest, testing::Bool());

TEST(VideoTask, AnUndecodableCodecTurnsVideoOff) {
    test::LogCapture log;
    ScriptedNative native;
    VideoTaskFixture fixture(native.Factory());
    fixture.session().hostCapability20.store(true);
    // Codec 2 with no parameter sets. The configuration alone turns video off; no frame is needed.
    fixture.Configure(1, {}, 64, 32, 2);
    EXPECT_TRUE(fixture.state().videoOff);
    EXPECT_TRUE(log.Contains("[VIDEO] Host offers unsupported codec 2."));
}

// One call to Observe and what it must return: 0 to carry on, 1 to recreate the decoder, 2 to give
// up.
struct RecoveryStep {
    bool decoded;
    bool picture;
    std::int64_t atMs;
    int verdict;
};

// All steps of a case go to the same recovery object, so each verdict depends on the steps before
// it.
struct RecoveryCase {
    const char* name;
    std::vector<RecoveryStep> steps;
};

class MacDecoderRecoveryTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(MacDecoderRecoveryTest, Verdicts) {
    MacDecoderRecovery recovery;
    int index = 0;
    for (const RecoveryStep& step : GetParam().steps) {
        EXPECT_EQ(recovery.Observe(step.decoded, step.picture, step.atMs), step.verdict) << "step " << index;
        ++index;
    }
}

// Builds calls that decode without error but yield no picture, spaced every ms apart. All expect 0
// except the last: Stalled(0, 100, 21, 1) runs from 0 to 2000 ms and expects 1 only there.
std::vector<RecoveryStep> Stalled(std::int64_t from, std::int64_t every, int count, int lastVerdict) {
    std::vector<RecoveryStep> steps;
    for (int i = 0; i < count; ++i) steps.push_back({true, false, from + i * every, i + 1 == count ? lastVerdict : 0});
    return steps;
}

// In the first case the verdict stays 2 even after a good picture at 60 ms, so giving up is final.
// In the second, four failures never reach a run of three, because the picture at 20 ms splits
// them into two and two.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacDecoderRecoveryTest,
    testing::Values(
        RecoveryCase{"ThreeFailuresRecreateThenThreeMoreGiveUp",
                     {{false, false, 0, 0}, {false, false, 10, 0}, {false, false, 20, 1}, {false, false, 30, 0},
                      {false, false, 40, 0}, {false, false, 50, 2}, {true, true, 60, 2}}},
        RecoveryCase{"APictureClearsTheFailures",
                     {{false, false, 0, 0}, {false, false, 10, 0}, {true, true, 20, 0}, {false, false, 30, 0},
                      {false, false, 40, 0}}},
        // 21 calls 100 ms apart stall 2000 ms.
        RecoveryCase{"TwoSecondsWithoutPicturesRecreate", Stalled(0, 100, 21, 1)},
        // Gaps of 5 s count 100 ms each: 20 calls stall only 1900 ms.
        RecoveryCase{"LongGapsCountOnlyTheCap", Stalled(0, 5000, 20, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The real decoder behind the task: the picture the renderer presents is the host's within the codec's error, a
// corrupted access unit and an epoch change without its IDR each hold the picture until the next keyframe, which
// makes it right again at once.
class RealStreamTest : public testing::TestWithParam<bool> {};

TEST_P(RealStreamTest, PresentsTheStreamAndRecoversAtTheNextKeyframe) {
    constexpr std::uint16_t kWidth = 128;
    constexpr std::uint16_t kHeight = 64;
    // Keyframes fall at 0, 6 and 10. Frames 1 to 5, 7 to 9 and 11 are deltas that need the frames
    // before them.
    const std::vector<test::EncodedFrame> frames = test::EncodeMovingStream(kWidth, kHeight, 12, {6, 10});
    ASSERT_EQ(frames.size(), 12u);
    ASSERT_TRUE(frames[0].keyframe && frames[6].keyframe && frames[10].keyframe);
    VideoTaskFixture fixture({}, GetParam());
    const auto expectShown = [&](std::size_t index) {
        const std::vector<std::uint8_t>& shown = fixture.Present();
        // A failed assertion here leaves only the lambda, so the test goes on with its later
        // steps.
        ASSERT_EQ(shown.size(), frames[index].source.size()) << "frame " << index;
        // 35 dB means a mean squared error of about 20.6, or roughly 4.5 levels per colour sample,
        // which leaves room for coding loss but not for a wrong picture.
        EXPECT_GT(test::BgraPsnr(shown, frames[index].source), 35.0) << "frame " << index;
    };
    fixture.Configure(1, test::ParameterSetsOf(frames[0].accessUnit), kWidth, kHeight);
    std::uint32_t sequence = 0;
    const auto send = [&](std::uint32_t epoch, std::size_t index, std::vector<std::uint8_t> unit) {
        // More than the 600 ms that must separate keyframe requests, so a request due at this
        // frame is not held back by an earlier one.
        fixture.now += 700;
        // Counts every send, even of a damaged or old frame, so no gap appears unless the task
        // itself rejects a frame. The same number serves as the generation.
        ++sequence;
        fixture.Frame(epoch, sequence, frames[index].keyframe, std::move(unit), sequence);
    };
    for (std::size_t i = 0; i < 3; ++i) {
        send(1, i, frames[i].accessUnit);
        expectShown(i);
    }

    // A corrupted delta: the picture stays, a keyframe is asked for, deltas wait for it.
    std::vector<std::uint8_t> corrupted = frames[3].accessUnit;
    // The first third, with the leading start code, stays as encoded; XOR with a nonzero value
    // changes every byte after it.
    for (std::size_t i = corrupted.size() / 3; i < corrupted.size(); ++i) corrupted[i] ^= 0x5A;
    send(1, 3, corrupted);
    EXPECT_TRUE(fixture.state().waitingForIdr);
    send(1, 4, frames[4].accessUnit);
    send(1, 5, frames[5].accessUnit);
    // Frame 3 failed and 4 and 5 were held back, so the picture on show is still that of frame 2.
    expectShown(2);
    send(1, 6, frames[6].accessUnit);  // the keyframe the host answered with
    expectShown(6);

    // A new epoch whose IDR is lost: its deltas and the old epoch's frames are dropped until the next IDR.
    fixture.Configure(2, test::ParameterSetsOf(frames[0].accessUnit), kWidth, kHeight);
    send(2, 7, frames[7].accessUnit);
    // Frame 8 still carries epoch 1 after the switch to 2. It alone counts as old; 7 and 9 belong
    // to the new epoch and are dropped for want of an IDR.
    send(1, 8, frames[8].accessUnit);
    send(2, 9, frames[9].accessUnit);
    EXPECT_EQ(fixture.state().droppedOldEpoch, 1u);
    send(2, 10, frames[10].accessUnit);
    expectShown(10);
    // A delta right after the keyframe shows that normal decoding has resumed, not just that a
    // lone IDR can be shown.
    send(2, 11, frames[11].accessUnit);
    expectShown(11);
    // At least one request for each configuration and one for the corrupted delta. This comes last
    // because reading the feedback closes the link.
    EXPECT_GE(KeyframeRequests(fixture.Feedback()), 3u);
}

// Runs the whole scenario once through the frame delivery callback and once with the surface
// callback installed.
INSTANTIATE_TEST_SUITE_P(SurfacePath, RealStreamTest, testing::Bool());

}  // namespace
}  // namespace vorlyn
