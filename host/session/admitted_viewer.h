#pragma once

// The part of a host connection after its admission: set-up, the send loop and the teardown.

#include <chrono>
#include <memory>
#include <string>

#include "host/session/host_connection.h"
#include "host/session/registry/remote_command_gate.h"
#include "net/secure_channel.h"
#include "net/session_auth.h"

namespace vorlyn {

// What the admission hands on; everything lives in the connection thread's frame.
struct AdmittedViewer {
    int fd = -1;
    const char* label = "";
    bool viaRelay = false;
    std::string peerId;  // the route's device ID of the viewer, or empty
    std::string peer;    // the peer's address or "unknown", with " (via relay)" for a relayed connection
    std::string peerKey;
    std::string displayName;
    std::chrono::steady_clock::time_point start;
    const sessionauth::Decision* decision = nullptr;
    const SecureChannel* channel = nullptr;
    std::shared_ptr<RemoteCommandGate> gate;  // remote control inside a call, else empty
    bool historyRecorded = false;             // the admission wrote the viewer's history row
};

// Sets the session up, runs the send loop until the connection ends and tears everything down. A thread that
// cannot be started, or a capture pipeline that cannot start, refuses the viewer: the connection goes straight
// to the teardown.
void ServeAdmittedViewer(const AdmittedViewer& viewer, hostbroadcast::HostBroadcastEngine& engine,
                         const ConnectionThreadLauncher& launch);

}  // namespace vorlyn
