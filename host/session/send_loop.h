#pragma once

// The downstream half of one viewer connection: writes the video configuration and access units from the capture
// session's ring, the tile frames published by the broadcast engine, keep-alives and display-status notices, paced
// to the stream profile's byte rate. Returns when the connection must end: `running` or g_appRunning cleared, or a
// write failed or was refused. Runs on the connection thread; the caller counts it as a sender of the engine
// before and after.

namespace vorlyn {

struct HostConnectionState;

namespace hostbroadcast {
class HostBroadcastEngine;
}  // namespace hostbroadcast

void SenderLoop(HostConnectionState& connection, hostbroadcast::HostBroadcastEngine& engine);

}  // namespace vorlyn
