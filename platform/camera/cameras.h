#pragma once

// Every camera of this machine: the test-pattern camera first when the test setting asks for it, then the kernel's
// capture devices.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera_source.h"

namespace vorlyn::platform::camera {

struct CameraListing {
    std::vector<CameraDevice> cameras;
    bool accessDenied = false;  // a camera exists that this user may not open
};

CameraListing ListCameras();

std::expected<std::unique_ptr<CameraSource>, CameraError> OpenCamera(const std::string& id);

}  // namespace vorlyn::platform::camera
