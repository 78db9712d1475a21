#pragma once

#include <cstdint>
#include <vector>

#include "host/session/camera/camera_broadcaster.h"

namespace vorlyn::camera {

// The camera record of one encoded frame as this machine sends it (sender 0), written into `record`,
// a buffer kept from frame to frame.
void BuildCameraRecord(const EncodedCameraFrame& frame, std::vector<std::uint8_t>& record);

}  // namespace vorlyn::camera
