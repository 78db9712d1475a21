#pragma once

// The application's one camera capture: the Settings test, the meeting lobby, calls and the camera call inside a
// remote session all start it. Its 640 x 480 BGRA pictures (or the size the camera offers) go to the process-wide
// frame sink and, while a preview is shown, to that preview, on a delivery thread of their own, latest first.

#include <cstdint>
#include <functional>
#include <string>

namespace vorlyn::media {

// (width, height, pixels: width x 4 bytes a row, top row first, size: width x height x 4 bytes), valid for the call.
using FrameSink = std::function<void(int width, int height, const std::uint8_t* pixels, std::uint64_t size)>;

// Starts the camera `deviceId` (the default camera when empty or not connected) and, when `preview` is set, shows
// its pictures there until the capture stops. Does nothing while it runs; a failure is logged and leaves it
// stopped (CameraPreviewRunning tells).
void StartCameraPreview(FrameSink preview, const std::string& deviceId);
// No picture captured before it is delivered after it returns; a delivery in progress may finish.
void StopCameraPreview();
bool CameraPreviewRunning();
// Why the last start left the capture stopped, in words for the person at this machine ("no camera is connected");
// empty after a start that got it running.
std::string CameraStartFailure();

// Replaces the sink of every picture; an empty function removes it.
void SetCameraFrameSink(FrameSink sink);

}  // namespace vorlyn::media
