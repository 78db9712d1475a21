#pragma once

// This machine's camera and screen share as the calls see them: every captured camera picture goes to
// the call model as this party's own picture (the self view) and to the camera broadcaster, and the
// registry's keyframe requests and bit-rate choices reach the broadcaster and the screen sharer.

#include <atomic>
#include <cstdint>

namespace vorlyn::hostcall {

// Installs the camera frame sink and the call controls of the camera and the sharer, once at start-up. `localParticipant`
// is this party's member id in the conversation it joined (0 while hosting); it outlives the process's
// camera.
void InstallHostCallMedia(const std::atomic<std::uint16_t>& localParticipant);

}  // namespace vorlyn::hostcall
