#pragma once

namespace vorlyn::remotecamera {

// Lets the camera call make its card window: the application calls this once at launch, on the main thread.
void InstallCameraCard();

}  // namespace vorlyn::remotecamera
