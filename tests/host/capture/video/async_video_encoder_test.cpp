/*
 * Drives the asynchronous encoder worker, and the facade built on it, with a scripted backend that
 * can hang, fail, throw or lose output, then repeats the budget and keyframe checks on real
 * encoders. A submitted frame waits in a mailbox with one place, the worker encodes it, and its
 * units are fetched later with Pop or PopNextAu. Both fixtures stop their encoder first, then
 * release the script, and then wait for backends and budget to drain, because stopping does not
 * wait for a hung call. Timing is real, so lower bounds carry slack and most progress is polled
 * for.
 */
#include "host/capture/video/async_video_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/video/gpu_h264_encoder.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Limit on one backend call, used by Start unless a test gives another. A hang costs a test about
// this long, but a healthy scripted call must also finish within it.
constexpr std::int64_t kShortTimeoutMs = 150;
// The bitrate of 1,000,000 differs from the 2,000,000 that the rates test sets, so a configuration
// seen there cannot be the opening one.
const MacVideoOpen kOpen{64, 64, 30, 1'000'000, kVideoCodecH264, false};

// Readings are passed to Failed as the current time, so they must come from the same steady clock
// as the worker's own. The division drops fractions, so a difference of two readings can be off by
// up to a millisecond.
std::int64_t NowMs() {
    return platform::SteadyNanoseconds() / 1'000'000;
}

// Polls about once a millisecond and stops at the first true. The condition runs at least once,
// even with a zero limit, and may have side effects such as taking a unit or clearing a flag. A
// condition that blocks is not interrupted, as the deadline is looked at only between calls.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

platform::Nv12BufferRef SmallFrame() {
    return platform::MakeNv12Buffer(64, 64);
}

class AsyncVideoEncoderTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Abandoned workers must all end once their calls return, giving back their budget.
        encoder_.Stop();
        // Stop has left any hung call where it was. Only after this can such a call return and its
        // worker end, so the two waits below would time out without it.
        script_->Release();
        EXPECT_TRUE(script_->WaitUntilNoBackendAlive(2000ms));
        EXPECT_TRUE(Eventually([&] { return budget_->inUse.load() == 0; }));
    }

    bool Start(std::int64_t timeoutMs = kShortTimeoutMs) {
        return encoder_.Start(kOpen, script_->Factory(), budget_, timeoutMs);
    }

    // A token of 0 means that the caller brings none; if the frame is forced, the encoder then
    // assigns the next token itself. The pts also serves as the frame's third field, which is
    // unsigned, so tests keep it non-negative.
    void Submit(std::int64_t pts, bool force = false, std::uint64_t token = 0) {
        encoder_.Submit({SmallFrame(), pts, static_cast<std::uint64_t>(pts), force, token});
    }

    // Submits one frame and waits until the worker has encoded it.
    void EncodeOne(std::int64_t pts, bool force = false, std::uint64_t token = 0) {
        // Read before submitting: a quick worker could encode the frame before a later reading,
        // and the wait would then ask for one frame too many. A failed ASSERT leaves only this
        // helper, and the calling test runs on.
        const std::size_t before = script_->EncodedFrames().size();
        Submit(pts, force, token);
        ASSERT_TRUE(script_->WaitForEncoded(before + 1, 2000ms));
    }

    // A frame that counts as encoded may not have its unit in the queue yet, so the pop is
    // retried. Units come out oldest first, and a success removes one.
    bool PopWithin(MacVideoOutput& output, std::chrono::milliseconds limit = 1000ms) {
        return Eventually([&] { return encoder_.Pop(output); }, limit);
    }

    std::shared_ptr<VideoBackendScript> script_ = VideoBackendScript::Make();
    // Room for two workers, separate from the process-wide budgets, so these tests cannot starve
    // others. The budget test below relies on the number two.
    std::shared_ptr<MacVideoWorkerBudget> budget_ = std::make_shared<MacVideoWorkerBudget>(2);
    MacAsyncVideoEncoder encoder_;
};

// While frame 10 is held inside the backend, 20 takes the waiting place and 30 pushes it out, so
// the backend sees 10 and 30 only.
TEST_F(AsyncVideoEncoderTest, NewestWaitingFrameReplacesAnOlderOne) {
    ASSERT_TRUE(Start());
    script_->HangEncodes(true);
    Submit(10);
    // Until the call is known to hang, frame 10 could still be in the mailbox and be replaced
    // itself.
    ASSERT_TRUE(script_->WaitUntilHung(1000ms));
    Submit(20);
    Submit(30);
    script_->HangEncodes(false);
    ASSERT_TRUE(script_->WaitForEncoded(2, 1000ms));
    // Had frame 20 been kept, it would make a third encode; this gives that encode time to show
    // before the frames are counted.
    std::this_thread::sleep_for(20ms);
    const auto encoded = script_->EncodedFrames();
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[0].pts, 10);
    EXPECT_EQ(encoded[1].pts, 30);
}

TEST_F(AsyncVideoEncoderTest, HungCallFailsTheWorkerWithinItsLimit) {
    ASSERT_TRUE(Start());
    script_->HangEncodes(true);
    Submit(10);
    ASSERT_TRUE(script_->WaitUntilHung(1000ms));
    EXPECT_EQ(encoder_.Pending(), 1u) << "the running call";
    const std::int64_t hungAt = NowMs();
    ASSERT_TRUE(Eventually([&] { return encoder_.Failed(NowMs(), true); }));
    // The call began slightly before this thread noticed the hang and read hungAt, so up to 20 ms
    // may be missing: anything from 130 ms up passes.
    EXPECT_GE(NowMs() - hungAt, kShortTimeoutMs - 20);
    EXPECT_TRUE(encoder_.CallTimedOut());
    // The report is handed out once per failure, while Failed itself keeps answering true. That
    // lets a caller poll often and log once.
    EXPECT_TRUE(encoder_.TakeFailureReport());
    EXPECT_FALSE(encoder_.TakeFailureReport());
    Submit(20);  // ignored by a failed worker
    MacVideoOutput output;
    EXPECT_FALSE(encoder_.Pop(output));
    // Abandoning the hung worker does not wait for it.
    const std::int64_t stopAt = NowMs();
    // TearDown calls Stop again on this encoder, so a second Stop has to be harmless.
    encoder_.Stop();
    EXPECT_LT(NowMs() - stopAt, 100);
    EXPECT_EQ(script_->BackendsAlive(), 1) << "the stuck call keeps its backend";
}

TEST_F(AsyncVideoEncoderTest, ForcedKeyframeIsTrackedByItsTokenUntilItComesOut) {
    // Long enough that frames 20 and 30 surely fall within one limit on a loaded machine.
    constexpr std::int64_t kKeyframeLimitMs = 400;
    ASSERT_TRUE(Start(kKeyframeLimitMs));
    MacVideoOutput output;
    EncodeOne(10);
    ASSERT_TRUE(PopWithin(output));
    EXPECT_TRUE(output.keyframe) << "a backend's first unit";
    EXPECT_EQ(output.recoveryToken, 0u) << "answers no request";

    // Just the next forced frame comes out as an ordinary unit, so token 7 stays unanswered after
    // frame 20.
    script_->IgnoreForcedKeyframes(1);
    EncodeOne(20, true, 7);
    ASSERT_TRUE(PopWithin(output));
    EXPECT_FALSE(output.keyframe);
    EXPECT_EQ(encoder_.LastRecoveryToken(), 0u);
    // Frame 30 falls within the 400 ms granted to frame 20's request, so it goes to the backend
    // unforced.
    EncodeOne(30);  // the request is armed on frame 20 and waits for it
    ASSERT_TRUE(PopWithin(output));

    // Sleeps 430 ms against a limit of 400, so the request has surely expired. Frame 40 must then
    // be forced although it was submitted without force, and its keyframe carries the old token 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeyframeLimitMs + 30));
    EncodeOne(40);  // the keyframe never came: forced again
    ASSERT_TRUE(PopWithin(output));
    EXPECT_TRUE(output.keyframe);
    EXPECT_EQ(output.recoveryToken, 7u);
    EXPECT_EQ(encoder_.LastRecoveryToken(), 7u);
    EncodeOne(50);  // satisfied: no more forcing

    // Requests without a token take the next one.
    EncodeOne(60, true);
    // Two pops, since frame 50's unit was left in the queue and comes out before frame 60's.
    ASSERT_TRUE(PopWithin(output));
    ASSERT_TRUE(PopWithin(output));
    EXPECT_EQ(output.pts, 60);
    EXPECT_EQ(output.recoveryToken, 8u);

    std::vector<bool> forced;
    for (const auto& frame : script_->EncodedFrames()) forced.push_back(frame.forceKeyframe);
    // In order of frames 10 to 60: the opening keyframe needs no force, 20 is the request, 30
    // waits, 40 is the retry, 50 follows a satisfied request, and 60 is the new one.
    EXPECT_EQ(forced, (std::vector<bool>{false, true, false, true, false, true}));
}

struct LossCase {
    std::string name;
    // Takes the base fixture because OutputLoss is declared later and itself needs this type. The
    // lambdas cast down to OutputLoss, which is valid because the test passes its own object.
    std::function<void(AsyncVideoEncoderTest&, VideoBackendScript&)> lose;
};

// EncodeOne is protected in the base, so it is made public here for the lambdas, which are not
// members.
class OutputLoss : public AsyncVideoEncoderTest, public ::testing::WithParamInterface<LossCase> {
public:
    using AsyncVideoEncoderTest::EncodeOne;
};

// GoogleTest finds this by argument lookup and prints the name for a failed case instead of the
// raw bytes of the struct.
void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

// Whatever the cause, a lost unit breaks the chain of references for those after it. So the units
// still queued are withheld, the flag goes up once, and the next frame restarts the stream with a
// keyframe.
TEST_P(OutputLoss, RaisesTheDropFlagOnceAndForcesAKeyframe) {
    ASSERT_TRUE(Start());
    MacVideoOutput output;
    EncodeOne(10);
    ASSERT_TRUE(PopWithin(output));  // the opening keyframe is out of the way
    GetParam().lose(*this, *script_);
    // The poll that first sees the flag also clears it, which is why the next call must answer
    // false.
    ASSERT_TRUE(Eventually([&] { return encoder_.ConsumeDropFlag(); }));
    EXPECT_FALSE(encoder_.ConsumeDropFlag());
    EXPECT_FALSE(encoder_.Pop(output)) << "lost and withheld units are gone";
    EXPECT_LE(encoder_.Pending(), MacAsyncVideoEncoder::kMaxOutputs + 2);

    // One case has set ten units per encode; back at one, frame 1000 yields a single unit and
    // causes no new loss.
    script_->SetOutputsPerEncode(1);
    EncodeOne(1000);
    ASSERT_TRUE(PopWithin(output));
    EXPECT_TRUE(output.keyframe);
    EXPECT_EQ(output.pts, 1000);
    // EncodeOne asked for no keyframe here, so a set flag proves that the worker forced it by
    // itself.
    EXPECT_TRUE(script_->EncodedFrames().back().forceKeyframe);
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputLoss,
                         ::testing::Values(LossCase{"TenUnitsInOneDrain",
                                                    [](AsyncVideoEncoderTest& test, VideoBackendScript& script) {
                                                        // A single encode yields more units than the output
                                                        // queue takes, so the loss happens within one drain
                                                        // and not through a slow reader.
                                                        script.SetOutputsPerEncode(10);
                                                        static_cast<OutputLoss&>(test).EncodeOne(20);
                                                    }},
                                           LossCase{"NineUnitsNeverTaken",
                                                    [](AsyncVideoEncoderTest& test, VideoBackendScript&) {
                                                        // Encodes frames 20, 30 and so on to 100, nine in
                                                        // all, with no pop in between, so the queue
                                                        // overfills one unit at a time.
                                                        for (std::int64_t pts = 20; pts < 110; pts += 10) {
                                                            static_cast<OutputLoss&>(test).EncodeOne(pts);
                                                        }
                                                    }},
                                           LossCase{"BackendDropped",
                                                    [](AsyncVideoEncoderTest& test, VideoBackendScript& script) {
                                                        static_cast<OutputLoss&>(test).EncodeOne(20);
                                                        // No further frame is submitted before the flag is
                                                        // awaited, so noticing the drop must not depend on a
                                                        // next encode. Frame 20's unit, still unpopped, is
                                                        // discarded as well.
                                                        script.DropOnce();
                                                    }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(AsyncVideoEncoderTest, OpenFailureOrTimeoutRefusesTheStart) {
    script_->SetOpenResult(false);
    EXPECT_FALSE(Start());
    // The refused worker may give its unit back only after Start has returned, so the count is
    // polled.
    EXPECT_TRUE(Eventually([&] { return budget_->inUse.load() == 0; }));

    script_->SetOpenResult(true);
    script_->HangOpen(true);
    const std::int64_t startedAt = NowMs();
    EXPECT_FALSE(Start());
    EXPECT_GE(NowMs() - startedAt, kShortTimeoutMs - 20);
    // Start gave up waiting, but its worker is still inside the open call. The unit comes back
    // once TearDown releases the script.
    EXPECT_EQ(budget_->inUse.load(), 1u) << "the hung open still holds its worker's unit";
    EXPECT_FALSE(encoder_.Running());
}

TEST_F(AsyncVideoEncoderTest, BudgetRefusesWorkersBeyondItsLimit) {
    MacAsyncVideoEncoder second;
    MacAsyncVideoEncoder third;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(second.Start(kOpen, script_->Factory(), budget_, kShortTimeoutMs));
    EXPECT_FALSE(third.Start(kOpen, script_->Factory(), budget_, kShortTimeoutMs));
    second.Stop();
    // Stop returns before the worker has surely ended. Starting the third encoder at once could
    // still find both units taken.
    ASSERT_TRUE(Eventually([&] { return budget_->inUse.load() == 1; }));
    EXPECT_TRUE(third.Start(kOpen, script_->Factory(), budget_, kShortTimeoutMs));
    third.Stop();
}

TEST_F(AsyncVideoEncoderTest, BackendFailuresFailTheWorker) {
    struct Case {
        std::string name;
        std::function<void(VideoBackendScript&)> arrange;
    };
    const std::vector<Case> cases = {
        {"HealthReportsFailure", [](VideoBackendScript& script) { script.SetFailed(true); }},
        {"EncodeThrows", [](VideoBackendScript& script) { script.ThrowOnEncode(true); }},
    };
    for (const Case& c : cases) {
        // Each case gets its own script and encoder, so a failure set up in one cannot carry over
        // to the next.
        auto script = VideoBackendScript::Make();
        MacAsyncVideoEncoder encoder;
        // A limit well above the short one keeps a slow machine from turning the failure into a
        // timeout, which CallTimedOut must deny below.
        ASSERT_TRUE(encoder.Start(kOpen, script->Factory(), budget_, 2000)) << c.name;
        c.arrange(*script);
        encoder.Submit({SmallFrame(), 10, 1, false, 0});
        EXPECT_TRUE(Eventually([&] { return encoder.Failed(NowMs(), true); })) << c.name;
        EXPECT_FALSE(encoder.CallTimedOut()) << c.name;
        encoder.Stop();
        EXPECT_TRUE(script->WaitUntilNoBackendAlive(2000ms)) << c.name;
    }
}

TEST_F(AsyncVideoEncoderTest, RatesAndFlushReachTheBackend) {
    ASSERT_TRUE(Start());
    encoder_.SetRates(30, 2'000'000);
    // Flush returns after the worker has taken the new rates and flushed the backend, so the
    // script can be read at once without polling.
    encoder_.Flush();
    EXPECT_EQ(script_->Flushes(), 1);
    ASSERT_EQ(script_->Configurations().size(), 1u);
    EXPECT_EQ(script_->Configurations()[0].bitrateBps, 2'000'000u);
    EXPECT_FALSE(encoder_.Failed(NowMs(), true));
}

// The facade over scripted backends.
class GpuEncoderFacadeTest : public ::testing::Test {
protected:
    void TearDown() override {
        encoder_.Reset();
        script_->Release();
        EXPECT_TRUE(script_->WaitUntilNoBackendAlive(2000ms));
        // The facade draws on the process-wide hardware budget, so a unit still out here would be
        // missing in the next test.
        EXPECT_TRUE(Eventually([] { return HardwareVideoWorkerBudget()->inUse.load() == 0; }));
    }

    std::shared_ptr<VideoBackendScript> script_ = VideoBackendScript::Make();
    // Declaration order matters: the override needs script_ to exist, and encoder_ comes last so
    // that it is destroyed while the override still stands.
    ScopedVideoBackendOverride override_{script_->Factory()};
    GpuH264Encoder encoder_;
};

TEST_F(GpuEncoderFacadeTest, HungCallIsReportedOnceAfterTwoSecondsAndAbandonedWithoutWaiting) {
    test::LogCapture log;
    ASSERT_TRUE(encoder_.Initialize(64, 64, 30, 1'000'000, kVideoCodecH264, false));
    script_->HangEncodes(true);
    Bytes au;
    bool keyframe = false;
    const std::int64_t submittedAt = NowMs();
    EXPECT_FALSE(encoder_.EncodeFrame(SmallFrame(), 10, false, au, keyframe, nullptr, 1, nullptr, 0));
    ASSERT_TRUE(script_->WaitUntilHung(1000ms));
    const std::int64_t hungBy = NowMs();
    // Time is an argument, so two seconds need not pass. The call began between submittedAt and
    // hungBy: 1999 ms after the earlier reading is surely too soon, and 2000 ms after the later
    // one is surely enough.
    EXPECT_FALSE(encoder_.Failed(submittedAt + 1999, true));
    EXPECT_TRUE(encoder_.Failed(hungBy + 2000, true));
    // A second look at the failed worker, so that the log count below shows the failure is written
    // once and not at every poll.
    EXPECT_TRUE(encoder_.Failed(hungBy + 2100, true));
    EXPECT_EQ(Count(log.Text(), "native call exceeded 2000ms"), 1u);
    EXPECT_TRUE(
        log.Contains("[MAC-VIDEO-WORKER] hardware encoder failed: native call exceeded 2000ms; admission=true"));

    const std::int64_t resetAt = NowMs();
    encoder_.Reset();
    EXPECT_LT(NowMs() - resetAt, 100);
    EXPECT_FALSE(encoder_.Ready());
}

TEST_F(GpuEncoderFacadeTest, KeyframeFillsTheSequenceHeaderAndTokensComeBack) {
    // Zero fps and codec 7 are not refused: the encoder falls back to 60 fps and H.264.
    ASSERT_TRUE(encoder_.Initialize(64, 64, 0, 0, 7, false));
    EXPECT_EQ(encoder_.Codec(), kVideoCodecH264);
    EXPECT_EQ(encoder_.Fps(), 60u);
    EXPECT_EQ(encoder_.Range(), 2);
    EXPECT_EQ(encoder_.VerifiedMaxFrameDelay(), 1);
    Bytes header;
    // There is no header until a keyframe unit has been collected.
    EXPECT_FALSE(encoder_.GetSequenceHeader(header));

    Bytes au;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t generation = 0;
    // The unit comes back from EncodeFrame itself when the worker is quick, else from a later pop.
    const auto encodeAndCollect = [&](std::int64_t framePts, bool force, std::uint64_t frameGeneration,
                                      std::uint64_t token) {
        return encoder_.EncodeFrame(SmallFrame(), framePts, force, au, keyframe, &pts, frameGeneration, &generation,
                                    token) ||
               Eventually([&] { return encoder_.PopNextAu(au, keyframe, &pts, &generation); });
    };
    ASSERT_TRUE(encodeAndCollect(1'234'567, true, 41, 3));
    EXPECT_TRUE(keyframe);
    // Times count in 100 ns steps, ten to a microsecond, so 1,234,567 is cut down to 1,234,560.
    EXPECT_EQ(pts, 1'234'560) << "whole microseconds";
    EXPECT_EQ(generation, 41u);
    EXPECT_EQ(encoder_.LastRecoveryToken(), 3u);
    ASSERT_TRUE(encoder_.GetSequenceHeader(header));
    EXPECT_EQ(header, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C}));

    ASSERT_TRUE(encodeAndCollect(1'000'000, false, 42, 0));
    // The submitted 1,000,000 lies before the last time given out, so the unit gets that time plus
    // one microsecond: 1,234,560 + 10.
    EXPECT_EQ(pts, 1'234'570) << "never backwards";
    EXPECT_EQ(encoder_.LastRecoveryToken(), 0u);

    encoder_.Reset();
    EXPECT_FALSE(encoder_.GetSequenceHeader(header));
}

TEST_F(GpuEncoderFacadeTest, RateChangesNeedAValueAndAnOpenEncoder) {
    EXPECT_FALSE(encoder_.SetBitrate(1'000'000)) << "not initialised";
    ASSERT_TRUE(encoder_.Initialize(64, 64, 30, 1'000'000, kVideoCodecH264, false));
    // A zero is refused and leaves the current rate in force, as the unchanged bitrate shows.
    EXPECT_FALSE(encoder_.SetBitrate(0));
    EXPECT_FALSE(encoder_.SetFrameRate(0));
    EXPECT_EQ(encoder_.BitrateBps(), 1'000'000u);
    ASSERT_TRUE(encoder_.SetBitrate(3'000'000));
    ASSERT_TRUE(encoder_.SetFrameRate(60));
    encoder_.Flush();  // the worker has applied the wanted rates by the time the flush is done
    ASSERT_FALSE(script_->Configurations().empty());
    // The last configuration is read because the two changes may reach the backend together or one
    // after the other.
    EXPECT_EQ(script_->Configurations().back().fps, 60u);
    EXPECT_EQ(script_->Configurations().back().bitrateBps, 3'000'000u);
    std::uint32_t bitrate = 0;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint32_t reserved = 1;
    ASSERT_TRUE(encoder_.QueryRateControl(bitrate, reserved));
    EXPECT_EQ(bitrate, 3'000'000u);
    EXPECT_EQ(reserved, 0u);
}

TEST_F(GpuEncoderFacadeTest, RefusesSoftwareHevcAndEmptySizes) {
    // The zero bitrate is not what refuses these, since another test initialises with 0
    // successfully.
    EXPECT_FALSE(encoder_.Initialize(64, 64, 30, 0, kVideoCodecHevc, true));
    EXPECT_FALSE(encoder_.Initialize(0, 64, 30, 0, kVideoCodecH264, false));
    EXPECT_FALSE(encoder_.Ready());
}

// Real encoders: the process allows three hardware workers at a time.
TEST(GpuH264Encoder, FourthHardwareWorkerIsRefused) {
    // Workers of earlier tests may still be ending, and one unit held by them would make the third
    // encoder fail here.
    ASSERT_TRUE(Eventually([] { return HardwareVideoWorkerBudget()->inUse.load() == 0; }));
    test::LogCapture log;
    GpuH264Encoder encoders[4];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(encoders[i].Initialize(64, 64, 30, 500'000, kVideoCodecH264, false)) << i;
    EXPECT_FALSE(encoders[3].Initialize(64, 64, 30, 500'000, kVideoCodecH264, false));
    EXPECT_TRUE(
        log.Contains("[MAC-VIDEO-WORKER] Encoder open failed, timed out or worker budget exhausted (software=false)."));
    GpuH264Encoder software;
    EXPECT_TRUE(software.Initialize(64, 64, 30, 500'000, kVideoCodecH264, true)) << "a budget of its own";

    encoders[0].Reset();
    // Reset does not wait for the worker's end, so the freed place is awaited before the fourth
    // encoder tries again.
    ASSERT_TRUE(Eventually([] { return HardwareVideoWorkerBudget()->inUse.load() < 3; }));
    EXPECT_TRUE(encoders[3].Initialize(64, 64, 30, 500'000, kVideoCodecH264, false));
    // Reset explicitly, as the encoders are still in scope when the budgets are checked and would
    // otherwise hold their units.
    for (auto& encoder : encoders) encoder.Reset();
    software.Reset();
    EXPECT_TRUE(Eventually([] { return HardwareVideoWorkerBudget()->inUse.load() == 0; }));
    EXPECT_TRUE(Eventually([] { return SoftwareVideoWorkerBudget()->inUse.load() == 0; }));
}

TEST(GpuH264Encoder, EncodesRealFramesThroughTheWorker) {
    GpuH264Encoder encoder;
    ASSERT_TRUE(encoder.Initialize(64, 64, 30, 500'000, kVideoCodecH264, false));
    EXPECT_EQ(encoder.VerifiedMaxFrameDelay(), 0);
    std::vector<std::uint64_t> generations;
    std::vector<bool> keyframes;
    Bytes au;
    bool keyframe = false;
    std::uint64_t generation = 0;
    for (std::uint64_t index = 1; index <= 4; ++index) {
        const bool force = index == 3;
        // Steps of 333,333 are one thirtieth of a second in 100 ns units, matching the 30 fps. The
        // call may already return a unit, so its generation is recorded here as well as in the
        // pops below.
        if (encoder.EncodeFrame(SmallFrame(), static_cast<std::int64_t>(index) * 333'333, force, au, keyframe, nullptr,
                                index, &generation, force ? 9 : 0)) {
            generations.push_back(generation);
            keyframes.push_back(keyframe);
        }
        // Wait for this frame's unit so that no frame is replaced in the mailbox.
        ASSERT_TRUE(Eventually([&] {
            while (encoder.PopNextAu(au, keyframe, nullptr, &generation)) {
                generations.push_back(generation);
                keyframes.push_back(keyframe);
                if (keyframe && generation == 3) {
                    EXPECT_EQ(encoder.LastRecoveryToken(), 9u);
                }
            }
            // Also true at once when EncodeFrame itself returned this frame's unit and nothing was
            // left to pop.
            return !generations.empty() && generations.back() == index;
        }));
    }
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // Frame 1 opens the stream and frame 3 is forced; the two others stay ordinary.
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, true, false}));
    Bytes header;
    EXPECT_TRUE(encoder.GetSequenceHeader(header));
    EXPECT_FALSE(encoder.Failed(NowMs(), true));
    EXPECT_FALSE(encoder.ConsumeDropFlag());
}

}  // namespace
}  // namespace vorlyn
