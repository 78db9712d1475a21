#pragma once

// Start-up of the network engine, in the pieces every process that serves or dials needs: the log,
// the connect road's handlers, this installation's identity, the peer connection manager and the
// three service threads (signaling client, host listener, discovery responder).

#include <optional>
#include <string>
#include <thread>

namespace vorlyn {

// The service threads, each started once per process and detached at termination.
extern std::thread g_signalingThread;
extern std::thread g_hostListenerThread;
extern std::thread g_discoveryThread;

}  // namespace vorlyn

namespace vorlyn::engine {

// Starts the core logger ("vorlyn.log") in the user's private log folder, created 0700, and makes it
// g_logDir. Never falls back to a shared folder: without a home the logger is not started (nullopt).
std::optional<std::string> StartUserLogging();

// Loads the connection history that the connect road records into, and hands the road's routes to the host
// session (relay legs) and to the viewer (verified routes).
void InstallConnectionHandlers();

struct LoadedIdentity {
    std::string deviceId;     // nine digits
    std::string displayId;    // "123 456 789"
    std::string fingerprint;  // the key's 32-byte fingerprint as 64 lower-case hex digits
};

// Loads (or on the first run creates) the device identity and publishes its ID in g_my_device_id_str
// and g_my_display_id_str. When it cannot be had both are emptied, so nothing announces an ID that is
// not this installation's, and nullopt is returned.
std::optional<LoadedIdentity> LoadDeviceIdentity();

// A new peer connection manager (replacing an earlier one) becomes g_peerConnMgr and is initialised.
void StartPeerConnectionManager();

// Starts the three service threads into their slots (slots already holding a thread are left alone).
// Without an identity only the listener starts: an installation without an ID neither registers with
// the rendezvous server nor answers discovery. With one, the server is set first from the deployment's
// file or the user's setting (rendezvous_config.h); without a server the signaling client does not start.
void StartServiceThreads(bool haveIdentity);

// Detaches every service thread still held; they end by themselves once g_appRunning clears.
void DetachServiceThreads();

}  // namespace vorlyn::engine
