/*
 * Joins the test pattern and the V4L2 cameras behind one listing and one way to open by id. Both
 * functions ask TestPatternCameraRequested, so the test camera opens only when it is also listed;
 * other ids go to V4L2.
 */
#include "platform/camera/cameras.h"

#include "platform/camera/test_pattern_camera.h"
#include "platform/camera/v4l2_camera.h"

namespace vorlyn::platform::camera {

CameraListing ListCameras() {
    CameraListing listing;
    if (TestPatternCameraRequested()) listing.cameras.push_back({kTestPatternCameraId, kTestPatternCameraName});
    V4l2Listing kernel = ListV4l2Cameras();
    listing.accessDenied = kernel.accessDenied;
    for (CameraDevice& device : kernel.cameras) listing.cameras.push_back(std::move(device));
    return listing;
}

std::expected<std::unique_ptr<CameraSource>, CameraError> OpenCamera(const std::string& id) {
    if (TestPatternCameraRequested() && id == kTestPatternCameraId) return OpenTestPatternCamera();
    return OpenV4l2Camera(id);
}

}  // namespace vorlyn::platform::camera
