// The test-pattern camera: the stamp it draws reads back, and its stream delivers numbered pictures until stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/camera/test_pattern_camera.h"
#include "platform/mutex.h"

namespace vorlyn::platform::camera {
namespace {

using namespace std::chrono_literals;

TEST(TestPatternStamp, ReadsBackWhatWasDrawn) {
    // One buffer serves all the stamps and is not cleared between them, so each draw has to
    // overwrite every bit of the stamp before it.
    std::vector<std::uint8_t> bgra(kTestPatternWidth * kTestPatternHeight * 4);
    // The values sit at the edges of the fields: both fields with every bit set, a frame number
    // with only its highest and lowest bits set, and a time with only bit 32 set, which would read
    // back as 0 if the time were cut to 32 bits.
    const std::vector<TestPatternStamp> stamps{
        {1, 0}, {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF}, {0x80000001, 0x0000000100000000}, {12345, 987654321012}};
    for (const TestPatternStamp& stamp : stamps) {
        DrawTestPattern(stamp, bgra);
        const auto read = ReadTestPatternStamp(bgra, kTestPatternWidth, kTestPatternHeight);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->frameNumber, stamp.frameNumber);
        EXPECT_EQ(read->captureTimeUs, stamp.captureTimeUs);
    }
    // The buffer still holds a readable stamp, so the refusal comes from the size passed in.
    EXPECT_FALSE(ReadTestPatternStamp(bgra, 320, 240));
}

TEST(TestPatternStamp, BlocksMoveFromPictureToPicture) {
    std::vector<std::uint8_t> first(kTestPatternWidth * kTestPatternHeight * 4);
    std::vector<std::uint8_t> second(first.size());
    // Both stamps carry time 5, so the pictures are told apart by frame number alone.
    DrawTestPattern({1, 5}, first);
    DrawTestPattern({2, 5}, second);
    // Below the stamp the pictures differ.
    const std::size_t stampBytes = std::size_t{kTestPatternWidth} * 4 * 64;
    // The stamps differ anyway, so comparing whole pictures would pass even if the blocks stood
    // still; the first 64 rows are skipped for that reason.
    EXPECT_FALSE(std::equal(first.begin() + stampBytes, first.end(), second.begin() + stampBytes));
}

// The frame callback fills this while the test's thread sleeps, so both sides take the mutex.
struct Received {
    Mutex mutex;
    std::vector<TestPatternStamp> stamps VORLYN_GUARDED_BY(mutex);
    bool wrongSize VORLYN_GUARDED_BY(mutex) = false;
};

TEST(TestPatternCamera, StreamsNumberedPicturesAtAboutFifteenASecondUntilStopped) {
    auto camera = OpenTestPatternCamera();
    EXPECT_EQ(camera->Device().id, kTestPatternCameraId);
    EXPECT_EQ(camera->Device().name, "Test Pattern Camera");
    Received received;
    ASSERT_TRUE(camera->Start({.frame = [&](const CameraFrame& frame) {
        MutexLock lock(received.mutex);
        // One bad frame leaves the flag set for good, whatever follows it.
        received.wrongSize |= frame.width != 640 || frame.height != 480 || frame.bgra.size() != 640u * 480 * 4;
        // A picture whose stamp does not read is left out, and shows up later as a gap in the
        // frame numbers.
        if (auto stamp = ReadTestPatternStamp(frame.bgra, frame.width, frame.height)) {
            EXPECT_EQ(stamp->captureTimeUs, frame.captureTimeUs);
            received.stamps.push_back(*stamp);
        }
    }}));
    // The refused call must leave the running stream alone, as the counts below come from the
    // first callback.
    EXPECT_FALSE(camera->Start({}));  // already streaming
    std::this_thread::sleep_for(1s);
    // The mutex is not held here, because a callback in progress needs it to finish.
    camera->Stop();
    MutexLock lock(received.mutex);
    EXPECT_FALSE(received.wrongSize);
    // 15 a second: about 16 in a second counting the first at once; a loaded machine may deliver fewer.
    ASSERT_GE(received.stamps.size(), 5u);
    EXPECT_LE(received.stamps.size(), 18u);
    for (std::size_t i = 0; i < received.stamps.size(); ++i) {
        // Index 0 must hold frame 1, index 1 frame 2 and so on, so a lost or repeated picture
        // fails here.
        EXPECT_EQ(received.stamps[i].frameNumber, i + 1);
        if (i > 0) {
            EXPECT_GT(received.stamps[i].captureTimeUs, received.stamps[i - 1].captureTimeUs);
        }
    }
    const std::size_t atStop = received.stamps.size();
    // Released during the wait, so that a late callback could add its stamp and be noticed instead
    // of blocking on the mutex.
    lock.unlock();
    std::this_thread::sleep_for(200ms);
    lock.lock();
    EXPECT_EQ(received.stamps.size(), atStop);  // nothing after Stop

    // A stopped camera starts again.
    lock.unlock();
    std::atomic<int> again{0};
    ASSERT_TRUE(camera->Start({.frame = [&](const CameraFrame&) { ++again; }}));
    // The deadline makes a stalled stream fail on the count below rather than hang the test.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (again.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GE(again.load(), 2);
}

}  // namespace
}  // namespace vorlyn::platform::camera
