// Latest-first delivery of camera pictures: a busy consumer gets the newest picture next, pictures of an old
// generation never go out, and a steady stream reuses its buffers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "calls/media/latest_frame_delivery.h"
#include "platform/mutex.h"
#include "tests/support/allocation_watch.h"

namespace vorlyn::media {
namespace {

using namespace std::chrono_literals;

// A consumer that records the first byte of every picture and can be held inside a delivery.
class HeldConsumer {
public:
    void operator()(const CapturedCameraFrame& frame) {
        MutexLock lock(mutex_);
        seen_.push_back(frame.bgra.at(0));
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return !held_; });
        inside_ = false;
    }
    void Hold() {
        MutexLock lock(mutex_);
        held_ = true;
    }
    void Release() {
        MutexLock lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until the consumer is inside a delivery and `count` pictures arrived.
    bool WaitInside(std::size_t count) {
        MutexLock lock(mutex_);
        return changed_.wait_for(lock.native(), 10s,
                                 [&]() VORLYN_REQUIRES(mutex_) { return inside_ && seen_.size() >= count; });
    }
    // The pictures seen once the delivery thread has had time to deliver whatever was waiting.
    std::vector<std::uint8_t> SeenAfterSettling() {
        std::this_thread::sleep_for(200ms);
        MutexLock lock(mutex_);
        return seen_;
    }

private:
    Mutex mutex_;
    std::condition_variable changed_;
    bool held_ VORLYN_GUARDED_BY(mutex_) = false;
    bool inside_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<std::uint8_t> seen_ VORLYN_GUARDED_BY(mutex_);
};

class Delivery : public ::testing::Test {
protected:
    void Submit(std::uint8_t mark, std::uint64_t generation, std::size_t bytes = 16) {
        std::vector<std::uint8_t> picture(bytes, mark);
        delivery_.Submit(2, 2, generation, picture);
    }

    std::atomic<std::uint64_t> generation_{1};
    HeldConsumer consumer_;
    LatestFrameDelivery delivery_{generation_, [this](const CapturedCameraFrame& frame) { consumer_(frame); }};
};

TEST_F(Delivery, ABusyConsumerGetsOnlyTheLatestOfWhatArrivedMeanwhile) {
    consumer_.Hold();
    Submit(0, 1);
    ASSERT_TRUE(consumer_.WaitInside(1));
    for (std::uint8_t mark = 1; mark <= 10; ++mark) Submit(mark, 1);
    consumer_.Release();
    EXPECT_EQ(consumer_.SeenAfterSettling(), (std::vector<std::uint8_t>{0, 10}));
}

TEST_F(Delivery, APictureOfAnOldGenerationIsNotDelivered) {
    consumer_.Hold();
    Submit(1, 1);
    ASSERT_TRUE(consumer_.WaitInside(1));
    Submit(2, 1);                // waits while the capture stops
    generation_.store(2);
    consumer_.Release();
    EXPECT_EQ(consumer_.SeenAfterSettling(), (std::vector<std::uint8_t>{1}));
    Submit(3, 2);                // the next start's pictures go out
    EXPECT_EQ(consumer_.SeenAfterSettling(), (std::vector<std::uint8_t>{1, 3}));
}

TEST_F(Delivery, DiscardingDropsTheWaitingPicture) {
    consumer_.Hold();
    Submit(1, 1);
    ASSERT_TRUE(consumer_.WaitInside(1));
    Submit(2, 1);
    delivery_.DiscardWaiting();
    consumer_.Release();
    EXPECT_EQ(consumer_.SeenAfterSettling(), (std::vector<std::uint8_t>{1}));
}

TEST_F(Delivery, ASteadyStreamReusesItsPictureBuffers) {
    if (!test::AllocationWatch::Available()) GTEST_SKIP() << "allocations are seen only in a sanitizer build";
    constexpr std::size_t kPicture = 640 * 480 * 4;
    // The most buffers ever in use at once: one delivered, one waiting, one being filled.
    consumer_.Hold();
    Submit(1, 1, kPicture);
    ASSERT_TRUE(consumer_.WaitInside(1));
    Submit(2, 1, kPicture);
    Submit(3, 1, kPicture);
    consumer_.Release();
    consumer_.SeenAfterSettling();

    std::vector<std::uint8_t> picture(kPicture, 7);
    test::AllocationWatch watch;
    for (int i = 0; i < 30; ++i) {
        delivery_.Submit(640, 480, 1, picture);
        std::this_thread::sleep_for(1ms);
    }
    consumer_.SeenAfterSettling();
    EXPECT_LT(watch.Largest(), kPicture);
}

}  // namespace
}  // namespace vorlyn::media
