#pragma once

#include <string>

#include "host/session/connection_state.h"

namespace vorlyn::hostbroadcast {
class HostBroadcastEngine;
}

namespace vorlyn {

// What the admission decided that the receiver acts on.
struct ReceiverSetup {
    bool viewOnly = false;
    // Approved at this machine while the viewer's password box was still open (sessionauth::ReadSessionMagic).
    bool drainLatePassword = false;
    std::string peerName;           // the viewer's display name as admitted; may be empty
    bool announceIdentity = false;  // send this host's "IDNT" before anything else
};

// Reads the viewer's upstream records of one admitted connection until it must end: the viewer announced its
// end, a read failed (the viewer left, or the socket was shut down), a record broke its limits or carried an
// unknown tag, or `running` or g_appRunning cleared. Each record read stores the steady-clock milliseconds in
// `lastUpstreamMs`. Records this host does not act on yet are read past and dropped. When it returns, the whole
// connection ends: `running` clears, the socket is shut down both ways and the engine's frame waiters wake.
void InputRecvLoop(HostConnectionState& state, const ReceiverSetup& setup, hostbroadcast::HostBroadcastEngine& engine);

}  // namespace vorlyn
