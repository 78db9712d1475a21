// The camera capture on the test-pattern camera: the device list, the fall-back to the default camera, pictures
// reaching the frame sink and the preview, and nothing delivered once the capture stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

#include "calls/media/camera_preview.h"
#include "calls/media/media_devices.h"
#include "platform/camera/test_pattern_camera.h"
#include "platform/mutex.h"
#include "tests/support/log_capture.h"

namespace vorlyn::media {
namespace {

using namespace std::chrono_literals;

// The setting is read once, on first use: set before any test runs.
const bool kTestCameraAsked = ::setenv("VORLYN_TEST_CAMERA", "1", 1) == 0;

// Counts the pictures a sink receives and can hold the delivery thread inside one.
class Sink {
public:
    void operator()(int width, int height, const std::uint8_t* pixels, std::uint64_t size) {
        MutexLock lock(mutex_);
        ++count_;
        goodSize_ = goodSize_ && width == 640 && height == 480 && size == 640u * 480 * 4;
        if (auto stamp = platform::camera::ReadTestPatternStamp({pixels, size}, width, height)) {
            lastNumber_ = stamp->frameNumber;
        }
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
    bool WaitFor(int count, bool inside = false) {
        MutexLock lock(mutex_);
        return changed_.wait_for(lock.native(), 10s, [&]() VORLYN_REQUIRES(mutex_) {
            return count_ >= count && (!inside || inside_);
        });
    }
    int Count() {
        MutexLock lock(mutex_);
        return count_;
    }
    bool GoodSize() {
        MutexLock lock(mutex_);
        return goodSize_;
    }
    std::uint32_t LastNumber() {
        MutexLock lock(mutex_);
        return lastNumber_;
    }

private:
    Mutex mutex_;
    std::condition_variable changed_;
    int count_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool goodSize_ VORLYN_GUARDED_BY(mutex_) = true;
    std::uint32_t lastNumber_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool held_ VORLYN_GUARDED_BY(mutex_) = false;
    bool inside_ VORLYN_GUARDED_BY(mutex_) = false;
};

class CameraPreview : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTestCameraAsked);
        // The sink lives as long as a delivery still holds it.
        SetCameraFrameSink([sink = sinkOwner_](int w, int h, const std::uint8_t* p, std::uint64_t s) {
            (*sink)(w, h, p, s);
        });
    }
    void TearDown() override {
        sink_.Release();
        StopCameraPreview();
        SetCameraFrameSink(nullptr);
    }

    std::shared_ptr<Sink> sinkOwner_ = std::make_shared<Sink>();
    Sink& sink_ = *sinkOwner_;
};

TEST_F(CameraPreview, TheTestPatternCameraIsListedFirst) {
    const std::vector<DeviceInfo> cameras = EnumerateVideoDevices();
    ASSERT_FALSE(cameras.empty());
    EXPECT_EQ(cameras.front().id, platform::camera::kTestPatternCameraId);
    EXPECT_EQ(cameras.front().name, "Test Pattern Camera");
    EXPECT_TRUE(VideoDeviceStillPresent(platform::camera::kTestPatternCameraId));
    EXPECT_FALSE(VideoDeviceStillPresent(""));
    EXPECT_FALSE(VideoDeviceStillPresent("usb-gone-video-index0"));
}

TEST_F(CameraPreview, AnUnknownCameraFallsBackToTheDefaultAndFramesReachSinkAndPreview) {
    test::LogCapture log;
    auto previewOwner = std::make_shared<Sink>();
    Sink& preview = *previewOwner;
    StartCameraPreview(
        [previewOwner](int w, int h, const std::uint8_t* p, std::uint64_t s) { (*previewOwner)(w, h, p, s); },
        "usb-unplugged-video-index0");
    ASSERT_TRUE(CameraPreviewRunning());
    EXPECT_EQ(CameraStartFailure(), "");
    ASSERT_TRUE(sink_.WaitFor(3));
    ASSERT_TRUE(preview.WaitFor(3));
    EXPECT_TRUE(sink_.GoodSize());
    EXPECT_TRUE(log.Contains("[MEDIA] Camera test started on 'Test Pattern Camera'."));
    EXPECT_TRUE(log.Contains("[CAMERA-CAPTURE] Received frame 1 (640x480, BGRA)."));

    // Starting again changes nothing.
    StartCameraPreview(nullptr, platform::camera::kTestPatternCameraId);
    EXPECT_TRUE(CameraPreviewRunning());
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Camera test started"), text.rfind("Camera test started"));

    StopCameraPreview();
    EXPECT_FALSE(CameraPreviewRunning());
    EXPECT_TRUE(log.Contains("[MEDIA] Camera test stopped."));
    const int previewAtStop = preview.Count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(preview.Count(), previewAtStop);
}

TEST_F(CameraPreview, APictureCapturedBeforeStopIsNotDeliveredAfterIt) {
    sink_.Hold();
    StartCameraPreview(nullptr, "");
    ASSERT_TRUE(sink_.WaitFor(1, true));
    // The camera goes on capturing while the sink is busy; one of those pictures waits.
    std::this_thread::sleep_for(200ms);
    StopCameraPreview();
    sink_.Release();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink_.Count(), 1);

    // After a new start, the new capture's pictures are delivered, from its first on.
    StartCameraPreview(nullptr, "");
    ASSERT_TRUE(sink_.WaitFor(2));
    EXPECT_LE(sink_.LastNumber(), 3u);
}

}  // namespace
}  // namespace vorlyn::media
