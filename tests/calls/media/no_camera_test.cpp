// The camera capture on a machine without a camera (and without the test-pattern camera).

#include <gtest/gtest.h>

#include <cstdlib>

#include "calls/media/camera_preview.h"
#include "calls/media/media_devices.h"
#include "platform/camera/cameras.h"
#include "tests/support/log_capture.h"

namespace vorlyn::media {
namespace {

// Runs during static initialisation, ahead of the test bodies, so the cameras are listed without
// the test pattern. unsetenv also returns 0 when the variable was not set; false means the call
// itself failed.
const bool kTestCameraOff = ::unsetenv("VORLYN_TEST_CAMERA") == 0;

TEST(NoCamera, TheCaptureSaysSoAndDoesNotRun) {
    ASSERT_TRUE(kTestCameraOff);
    const platform::camera::CameraListing cameras = platform::camera::ListCameras();
    // With access denied, an empty list does not prove that there is no camera, so that case is
    // skipped too.
    if (!cameras.cameras.empty() || cameras.accessDenied) GTEST_SKIP() << "this machine has a camera";
    EXPECT_TRUE(EnumerateVideoDevices().empty());
    test::LogCapture log;
    StartCameraPreview(nullptr, "");
    EXPECT_FALSE(CameraPreviewRunning());
    EXPECT_TRUE(log.Contains("[MEDIA] No camera found on this machine."));
    EXPECT_EQ(CameraStartFailure(), "no camera is connected");
    // Stopping after a failed start must leave no stop line in the log.
    StopCameraPreview();
    EXPECT_FALSE(log.Contains("Camera test stopped"));
}

}  // namespace
}  // namespace vorlyn::media
