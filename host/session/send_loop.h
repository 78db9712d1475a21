#pragma once

#include "host/session/connection_state.h"

namespace vorlyn::hostbroadcast {
class HostBroadcastEngine;
}

namespace vorlyn {

// The downstream half of one viewer connection, run on the connection thread once its set-up is complete: writes
// what the viewer receives until `running` or g_appRunning clears or a write fails.
void SenderLoop(HostConnectionState& state, hostbroadcast::HostBroadcastEngine& engine);

}  // namespace vorlyn
