// The camera test of the application's settings services on the test-pattern camera: every start asks for the
// window's preview sink, and the capture's pictures reach it until the test stops; without a sink the test runs
// without a picture.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/dashboard/application_settings_services.h"
#include "platform/camera/test_pattern_camera.h"
#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

// The capture reads the setting once, on first use: set before any test runs.
const bool kTestCameraAsked = ::setenv("VORLYN_TEST_CAMERA", "1", 1) == 0;

bool WaitFor(const std::atomic<int>& count, int atLeast) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (count.load() >= atLeast) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class CameraTestPreviewTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kTestCameraAsked); }
    void TearDown() override { services_.StopCameraPreview(); }

    test::TempDir home_;
    platform::Preferences preferences_{home_.path() / "preferences"};
    ApplicationSettingsServices services_{preferences_};
};

TEST_F(CameraTestPreviewTest, EachStartShowsThePicturesInThePreviewOfTheMoment) {
    int asked = 0;
    // Counted through a shared counter: the capture may hold a sink a moment after the test stopped.
    auto pictures = std::make_shared<std::atomic<int>>(0);
    services_.cameraPreviewSink = [&asked, pictures] {
        ++asked;
        return [pictures](int width, int height, const std::uint8_t*, std::uint64_t size) {
            if (width == 640 && height == 480 && size == 640u * 480 * 4) pictures->fetch_add(1);
        };
    };
    services_.StartCameraPreview(platform::camera::kTestPatternCameraId);
    ASSERT_TRUE(services_.CameraPreviewRunning());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(WaitFor(*pictures, 2));

    services_.StopCameraPreview();
    const int atStop = pictures->load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pictures->load(), atStop);

    services_.StartCameraPreview(platform::camera::kTestPatternCameraId);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(WaitFor(*pictures, atStop + 2));
}

TEST_F(CameraTestPreviewTest, WithoutAPreviewTheTestRunsWithoutAPicture) {
    services_.StartCameraPreview(platform::camera::kTestPatternCameraId);
    EXPECT_TRUE(services_.CameraPreviewRunning());
}

}  // namespace
}  // namespace vorlyn::app
