#include "calls/video/call_decode_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls/state/call_state.h"
#include "host/session/stream/stream_tags.h"
#include "tests/calls/video/vp8_clip.h"
#include "tests/support/log_capture.h"

namespace vorlyn::call {
namespace {

using testing::Vp8Clip;
using Request = std::pair<std::uint16_t, bool>;

constexpr std::uint16_t kAda = 3;
constexpr std::uint16_t kHolder = 5;  // whose frame keeps the decode thread waiting
constexpr std::uint16_t kMarker = 9;  // whose frame shows that everything queued before it was handled

CameraHeader Header(std::uint16_t sender, int width, int height, bool share) {
    return {.tag = share ? stream::kTagShareFrame : stream::kTagCameraFrame,
            .width = static_cast<std::uint16_t>(width),
            .height = static_cast<std::uint16_t>(height),
            .sender = sender};
}

bool Eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The worker's state source: counts the decode thread's calls and, while engaged, keeps the decode thread inside it
// so that what is pushed meanwhile stays queued. The test's own thread, pushing, is answered at once.
class HeldState {
public:
    CallState* Get() {
        if (std::this_thread::get_id() == tester_) return &state_;
        std::unique_lock lock(mutex_);
        ++calls_;
        if (engaged_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !engaged_; });
            held_ = false;
        }
        return &state_;
    }
    void Engage() {
        std::lock_guard lock(mutex_);
        engaged_ = true;
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        engaged_ = false;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    CallState& State() { return state_; }

private:
    const std::thread::id tester_ = std::this_thread::get_id();
    CallState state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool engaged_ = false;
    bool held_ = false;
    int calls_ = 0;
};

class CallDecodeWorkerTest : public ::testing::Test {
protected:
    CallDecodeWorkerTest() {
        for (const std::uint16_t id : {kAda, kHolder, kMarker}) source_.State().UpsertParticipant(id, L"P", false);
        worker_ = std::make_unique<CallDecodeWorker>(
            [this] { return source_.Get(); },
            [this] {
                ++redraws_;
                if (HasPicture(kMarker)) markerRedrawn_.store(true);
            },
            [this](std::uint16_t sender, bool share) {
                std::lock_guard lock(requestsMutex_);
                requests_.emplace_back(sender, share);
            });
    }
    ~CallDecodeWorkerTest() override {
        source_.Release();
        worker_->Stop();
    }

    void Push(std::uint16_t sender, int width, int height, std::vector<std::uint8_t> frame, bool share = false) {
        worker_->Push(Header(sender, width, height, share), std::move(frame), share);
    }

    // Keeps the decode thread busy with a frame of the holder until Release.
    void Hold() {
        source_.Engage();
        Push(kHolder, 64, 48, holderClip_.Next(true));
        ASSERT_TRUE(source_.WaitHeld()) << "the decode thread never took the holder's frame";
    }

    // Returns once everything pushed so far was handled: the marker's keyframe, queued last, has been shown and
    // its redraw asked for.
    void Drain() {
        markerRedrawn_.store(false);
        source_.State().ClearFrame(kMarker);
        Push(kMarker, 64, 48, markerClip_.Next(true));
        ASSERT_TRUE(Eventually([this] { return markerRedrawn_.load(); })) << "the decode thread did not catch up";
    }

    bool HasPicture(std::uint16_t id) {
        bool has = false;
        source_.State().WithFrame(id, [&](int, int, const std::uint8_t*) { has = true; });
        return has;
    }
    int ShareWidth() {
        int width = 0;
        source_.State().WithShareFrame([&](int w, int, const std::uint8_t*) { width = w; });
        return width;
    }
    std::vector<Request> Requests() {
        std::lock_guard lock(requestsMutex_);
        return requests_;
    }

    HeldState source_;
    std::atomic<int> redraws_{0};
    std::atomic<bool> markerRedrawn_{false};
    std::mutex requestsMutex_;
    std::vector<Request> requests_;
    Vp8Clip holderClip_{64, 48};
    Vp8Clip markerClip_{64, 48};
    std::unique_ptr<CallDecodeWorker> worker_;
};

// A receiver that joins a stream mid-way (a member entering a meeting while someone presents, a camera already
// running) first gets frames that refer to pictures it never had: they are skipped without a decode, one keyframe
// is asked for and one line logged, and the stream shows from that keyframe on.
class CallDecodeWorkerJoinTest : public CallDecodeWorkerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallDecodeWorkerJoinTest, AStreamJoinedMidwaySkipsToItsFirstKeyframe) {
    const bool share = GetParam();
    source_.State().SetPresenter(kAda);
    // Recorded with the real encoder: a keyframe, three inter frames, the keyframe asked for, one more inter frame.
    Vp8Clip clip(64, 48);
    std::vector<std::vector<std::uint8_t>> recorded;
    for (int i = 0; i < 4; ++i) recorded.push_back(clip.Next());
    recorded.push_back(clip.Next(true));
    recorded.push_back(clip.Next());

    test::LogCapture log;
    for (int i = 1; i <= 3; ++i) Push(kAda, 64, 48, recorded[i], share);
    Drain();
    EXPECT_EQ(worker_->DroppedFrames(), 3u);
    EXPECT_EQ(source_.Calls(), 1) << "only the marker reached the decode thread";
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, share}}));

    Push(kAda, 64, 48, recorded[4], share);
    Push(kAda, 64, 48, recorded[5], share);
    Drain();
    if (share) {
        EXPECT_EQ(ShareWidth(), 64);
    } else {
        EXPECT_TRUE(HasPicture(kAda));
    }
    EXPECT_EQ(redraws_.load(), 4);  // the keyframe, the inter frame after it and the two markers
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
    EXPECT_EQ(Requests().size(), 1u);

    worker_->Stop();
    const std::string text = log.Text();
    const std::string line = std::string("[CALL] The ") + (share ? "shared screen" : "camera") + " of sender 3 was " +
                             "joined mid-stream - its frames are skipped until its first keyframe.";
    const std::size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "one line per joined stream";
    EXPECT_EQ(text.find("vpx_codec_decode failed"), std::string::npos) << "the decoder got a frame it could not decode";
}

INSTANTIATE_TEST_SUITE_P(CameraAndShare, CallDecodeWorkerJoinTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Share" : "Camera"; });

TEST_F(CallDecodeWorkerTest, AFailedDecodeMakesTheStreamWaitForAKeyframeAskedOnce) {
    Vp8Clip clip(64, 48);
    Push(kAda, 64, 48, clip.Next());
    Drain();
    ASSERT_TRUE(HasPicture(kAda));
    source_.State().ClearFrame(kAda);

    // A keyframe of another size than its header announces is refused by the decoder.
    Push(kAda, 32, 24, clip.Next(true));
    Drain();
    EXPECT_EQ(worker_->DecodeFailures(), 1u);
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, false}}));

    Push(kAda, 64, 48, clip.Next());
    Push(kAda, 64, 48, clip.Next());
    EXPECT_EQ(worker_->DroppedFrames(), 2u);

    Push(kAda, 64, 48, clip.Next(true));
    Drain();
    EXPECT_TRUE(HasPicture(kAda));
    EXPECT_EQ(worker_->DecodeFailures(), 1u);
    EXPECT_EQ(Requests().size(), 1u);
}

// The keyframe asked for can be lost on the way (or merged by the host into a request it had just passed on): a
// stream still waiting asks again, at most once per interval, while its frames keep coming.
TEST_F(CallDecodeWorkerTest, AStreamStillWaitingAsksAgainAfterTheInterval) {
    Vp8Clip clip(64, 48);
    clip.Next();
    Push(kAda, 64, 48, clip.Next());  // joined mid-stream: the stream waits and asks
    Drain();
    Push(kAda, 64, 48, clip.Next());
    EXPECT_EQ(Requests().size(), 1u);

    std::this_thread::sleep_for(CallDecodeWorker::kKeyframeReask + std::chrono::milliseconds(100));
    Push(kAda, 64, 48, clip.Next());
    Push(kAda, 64, 48, clip.Next());
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, false}, {kAda, false}}));
}

TEST_F(CallDecodeWorkerTest, AFifthDeltaFrameWhileFourWaitDropsAllFiveAndAsksOnce) {
    Vp8Clip clip(64, 48);
    Hold();
    Push(kAda, 64, 48, clip.Next());
    for (int i = 0; i < 3; ++i) Push(kAda, 64, 48, clip.Next());
    EXPECT_TRUE(Requests().empty());

    Push(kAda, 64, 48, clip.Next());
    EXPECT_EQ(worker_->DroppedFrames(), 5u);
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, false}}));
    Push(kAda, 64, 48, clip.Next());
    EXPECT_EQ(worker_->DroppedFrames(), 6u);
    EXPECT_EQ(Requests().size(), 1u);

    source_.Release();
    Drain();
    EXPECT_FALSE(HasPicture(kAda));
    EXPECT_EQ(source_.Calls(), 2);  // the holder and the marker: nothing of the stream was decoded late

    Push(kAda, 64, 48, clip.Next(true));
    Drain();
    EXPECT_TRUE(HasPicture(kAda));
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
}

TEST_F(CallDecodeWorkerTest, AKeyframeReplacesTheFramesWaitingBeforeIt) {
    Vp8Clip clip(64, 48);
    Hold();
    Push(kAda, 64, 48, clip.Next());
    Push(kAda, 64, 48, clip.Next());
    Push(kAda, 64, 48, clip.Next(true));
    EXPECT_EQ(worker_->DroppedFrames(), 2u);

    source_.Release();
    Drain();
    EXPECT_TRUE(HasPicture(kAda));
    EXPECT_EQ(source_.Calls(), 3);  // the holder, the keyframe and the marker
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(CallDecodeWorkerTest, CameraAndShareOfOneParticipantAreQueuedApart) {
    Vp8Clip camera(64, 48);
    Vp8Clip screen(96, 64);
    source_.State().SetPresenter(kAda);
    Hold();
    for (int i = 0; i < 4; ++i) Push(kAda, 64, 48, camera.Next());
    Push(kAda, 96, 64, screen.Next(), true);
    Push(kAda, 96, 64, screen.Next(), true);
    Push(kAda, 64, 48, camera.Next());  // the camera's fifth: only the camera's frames go
    Push(kAda, 96, 64, screen.Next(), true);
    EXPECT_EQ(worker_->DroppedFrames(), 5u);
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, false}}));

    source_.Release();
    Drain();
    EXPECT_EQ(ShareWidth(), 96);
    EXPECT_FALSE(HasPicture(kAda));
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
    EXPECT_EQ(redraws_.load(), 5);  // the holder, three shared-screen frames and the marker
}

TEST_F(CallDecodeWorkerTest, ForgetDropsWhatWaitsAndTheDecoder) {
    Vp8Clip clip(64, 48);
    Push(kAda, 64, 48, clip.Next());
    Drain();
    ASSERT_TRUE(HasPicture(kAda));

    Hold();
    Push(kAda, 64, 48, clip.Next());
    Push(kAda, 64, 48, clip.Next());
    worker_->Forget(kAda);
    EXPECT_EQ(worker_->DroppedFrames(), 2u);

    // The stream starts afresh, as one joined mid-way: its next delta frame is skipped, not tried, and a keyframe
    // is asked for.
    Push(kAda, 64, 48, clip.Next());
    source_.Release();
    Drain();
    EXPECT_EQ(worker_->DroppedFrames(), 3u);
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
    EXPECT_EQ(Requests(), (std::vector<Request>{{kAda, false}}));
}

// A hostile host names 10,000 senders its roster never listed, and presents a screen for someone who does not
// present: nothing of theirs is queued, decoded or asked for, while a listed party's pictures still show.
TEST_F(CallDecodeWorkerTest, FramesOfSendersTheRosterDoesNotListAreDroppedUnseen) {
    test::LogCapture log;
    constexpr int kHostileSenders = 10'000;
    Vp8Clip hostile(64, 48);
    const std::vector<std::uint8_t> keyframe = hostile.Next(true);
    for (int i = 0; i < kHostileSenders; ++i) Push(static_cast<std::uint16_t>(1000 + i), 64, 48, keyframe);
    Push(kAda, 64, 48, keyframe, true);  // kAda is listed but does not present
    EXPECT_EQ(worker_->DroppedFrames(), kHostileSenders + 1u);

    Vp8Clip clip(64, 48);
    Push(kAda, 64, 48, clip.Next(true));
    Drain();
    EXPECT_TRUE(HasPicture(kAda)) << "a listed party is served beside the flood";
    EXPECT_EQ(source_.Calls(), 2) << "only kAda's frame and the marker reached the decode thread";
    EXPECT_EQ(ShareWidth(), 0);
    EXPECT_EQ(worker_->DecodeFailures(), 0u);
    EXPECT_TRUE(Requests().empty()) << "no keyframe was asked of senders nobody listed";

    worker_->Stop();
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CALL] A camera frame from sender 1000, whom the roster does not list, dropped"),
              std::string::npos);
    EXPECT_EQ(text.find("from sender 1001,"), std::string::npos) << "one line for the spell";
    EXPECT_NE(text.find("[CALL] Frames from senders the roster does not list ended after 10001 occurrences"),
              std::string::npos);
}

TEST_F(CallDecodeWorkerTest, AfterStopNothingIsQueued) {
    worker_->Stop();
    Vp8Clip clip(64, 48);
    Push(kAda, 64, 48, clip.Next());
    for (int i = 0; i < 5; ++i) Push(kAda, 64, 48, clip.Next());
    worker_->Forget(kAda);
    worker_->Stop();
    EXPECT_EQ(source_.Calls(), 0);
    EXPECT_EQ(worker_->DroppedFrames(), 0u);
    EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace vorlyn::call
