#pragma once

// Cameras of the kernel's video capture interface. They are listed from the stable links in /dev/v4l/by-id (each
// a link to a /dev/videoN node); a device's id is its link's name, its name the card name the driver reports.
// Only nodes that capture video with streaming I/O are listed.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera_source.h"

namespace vorlyn::platform::camera {

inline const std::filesystem::path kV4l2ByIdFolder = "/dev/v4l/by-id";

// What the user must do when the kernel refuses to open a camera.
inline constexpr const char* kVideoGroupHint =
    "add your user to the 'video' group (sudo usermod -aG video $USER), sign out and in again";

struct V4l2Listing {
    std::vector<CameraDevice> cameras;
    bool accessDenied = false;  // a device node exists that this user may not open
};

V4l2Listing ListV4l2Cameras(const std::filesystem::path& folder = kV4l2ByIdFolder);

// Opens the camera and agrees on 640 x 480 (or what the driver offers nearest) in YUYV, NV12 or MJPEG, in that
// order of preference; streaming starts with Start.
std::expected<std::unique_ptr<CameraSource>, CameraError> OpenV4l2Camera(
    const std::string& id, const std::filesystem::path& folder = kV4l2ByIdFolder);

}  // namespace vorlyn::platform::camera
