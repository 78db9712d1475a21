#pragma once

#include <string>

#include "filexfer/file_xfer_host.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/connection_state.h"

namespace vorlyn {

// What the admission decided for the receiver, beyond the connection's shared state.
struct ReceiverSetup {
    bool viewOnly = false;
    // Approved at this machine while the viewer's password box was still open: a password record that may still
    // be on its way is read past once (sessionauth::ReadSessionMagic).
    bool drainLatePassword = false;
    std::string peerName;           // the viewer's display name as admitted; may be empty
    bool announceIdentity = false;  // send this host's "IDNT" before anything else
    // The volumes the connection's file server offers.
    fx::FileXferHost::Disks fileDisks = fx::FileXferHost::ProcessDisks();
};

// The upstream receiver of one admitted connection, run on its own thread: reads every record the viewer sends,
// checks its limits and hands it on - input and actions to the remote interaction queue, clipboard content to the
// clipboard, control requests to the broadcast engine and its capture session, chat and call media to support chat
// and the call registry, file requests to the connection's file server. Returns when the viewer ended the session,
// a read failed, a record broke its limits or carried an unknown tag, or the connection's running flag or
// g_appRunning cleared; on its way out it clears `connection.running`, shuts the socket down both ways and wakes the
// engine's frame waiters, so that every other thread of the connection ends too.
void InputRecvLoop(HostConnectionState& connection, const ReceiverSetup& setup,
                   hostbroadcast::HostBroadcastEngine& engine);

}  // namespace vorlyn
