#pragma once

#include <cstdint>

namespace vorlyn {

// What the host-lease heartbeat reports to the service; callable from any thread.
// Whether the signaling client is registered with the rendezvous server ("online").
bool MachineSignallingReady();
// Live remote activities on this machine ("active"): served viewer connections, plus running viewer
// sessions, plus one while this machine hosts a meeting.
std::uint64_t MachineActivityCount();

}  // namespace vorlyn
