#pragma once

// This machine's camera as the calls see it: every captured picture goes to the call model as this
// party's own picture (the self view) and to the camera broadcaster, and the registry's keyframe
// requests and bit-rate choices reach the broadcaster.

#include <atomic>
#include <cstdint>

namespace vorlyn::hostcall {

// Installs the camera frame sink and the camera's call controls, once at start-up. `localParticipant`
// is this party's member id in the conversation it joined (0 while hosting); it outlives the process's
// camera.
void InstallHostCallMedia(const std::atomic<std::uint16_t>& localParticipant);

}  // namespace vorlyn::hostcall
