#pragma once

// What the registry asks of the host's own decoding when a party leaves the host's view: forget that
// party's camera and shared-screen streams. The host's decode worker installs the call when it is
// created; until then there is nothing to forget.

#include <cstdint>

namespace vorlyn::hostcall {

using ParticipantMediaForgetter = void (*)(std::uint16_t id);

// Replaces the call; null removes it. Safe from any thread.
void InstallParticipantMediaForgetter(ParticipantMediaForgetter forget);
void ForgetParticipantMedia(std::uint16_t id);

}  // namespace vorlyn::hostcall
