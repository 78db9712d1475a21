/*
 * Connects one side to the relay, writes the pairing line and passes the socket to whatever runs
 * the session. Up to the handover a MacSocket owns the descriptor, so the early returns need no
 * close of their own. The viewer side then continues on the calling thread, while the host side
 * needs an installed handler, a free connection slot and a new thread, in that order. Failures
 * before the split are logged for both roles but shown on the connect card for the viewer only.
 */
#include "net/connect/relay.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/connect/direct_viewer_session.h"
#include "net/connect/peer_info.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/route_handoff.h"
#include "net/connect/ui_hooks.h"
#include "net/host_connection_slot.h"
#include "net/inbound_limits.h"
#include "net/mac_socket.h"
#include "net/socket_io.h"

namespace vorlyn {

namespace {

constexpr int kRelayViewerCheckTimeoutMs = 2000;
constexpr const char* kHostRoute = "VpsRelayHost";

// Converts byte by byte, so only ASCII text comes through unchanged.
std::wstring RelayWiden(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int ConnectRelay(const RelayEndpoint& relay, const std::string& sessionId) {
    int fd = ConnectMacTcp(relay.host.c_str(), relay.port, relay.connectTimeoutMs);
    // Only a timeout earns a second attempt; a refused or unreachable connection fails at once,
    // and none is started while the application is stopping. With the default of 3000 ms for each
    // attempt, the caller can be blocked for about six seconds.
    if (fd < 0 && errno == ETIMEDOUT && g_appRunning.load()) {
        common::Logger::GetCoreLogger()->warn(
            "[RELAY][session {}] TCP connect timed out; retrying once before peer handshake expires.", sessionId);
        fd = ConnectMacTcp(relay.host.c_str(), relay.port, relay.connectTimeoutMs);
    }
    return fd;
}

// Serves the host's relay leg with the installed handler until the session ends, then gives its slot
// back and closes it.
void ServeHostLeg(const HostConnectionRunner& handler, int fd, const std::string& peerId, HostConnectionSlot& slot) {
    handler(fd, kHostRoute, true, peerId);
    // The slot was taken with this descriptor. Its number can be reused as soon as it is closed,
    // so the slot is given back first and does not outlast the connection it stands for.
    slot.GiveBack();
    ::close(fd);
    AppendLog(L"[Host] Relay client session ended.");
}

}  // namespace

RelayEndpoint DefaultRelayEndpoint() {
    const RendezvousEndpoints server = RendezvousServer();
    // The connect timeout is not part of the server setting and keeps the default from
    // RelayEndpoint.
    return RelayEndpoint{server.host, server.relayPort};
}

void AttemptVpsRelay(const RelayEndpoint& relay, const std::string& sessionId, const std::string& peerId,
                     bool viewerRole) {
    const auto& log = common::Logger::GetCoreLogger();
    // The session ID is written on a line that a line feed ends, so it is checked before the
    // connection is opened. The peer ID is not sent to the relay; it is the key into the pending
    // targets and is passed on to the session.
    if (!IsSafeSessionText(sessionId) || !IsDeviceIdText(peerId)) {
        log->error("[RELAY] Refusing a relay session with an unusable session id or peer id.");
        if (viewerRole) {
            PostConnectPhase(ConnectPhase::kFailed, "The connection server did not receive the pairing request.");
        }
        return;
    }

    log->info("[RELAY] Initiating connection to Cloud VPS Relay at {}:{}", relay.host, relay.port);
    AppendLog(L"[*] Connecting to Cloud Relay (" + RelayWiden(relay.host) + L")...");

    MacSocket socket(ConnectRelay(relay, sessionId));
    if (!socket.Valid()) {
        // Copied at once, because the logging call may itself change errno.
        const int error = errno;
        log->error("[RELAY] Failed to connect to VPS Relay: {} (errno {})", std::strerror(error), error);
        if (viewerRole) {
            PostConnectPhase(ConnectPhase::kFailed,
                             "Could not reach the connection server. Check your internet connection.");
        }
        return;
    }

    // The one plain write of the connection, by design: the relay must read it before the secure
    // channel, which then runs end to end between the two installations.
    const std::string pairing = sessionId + "\n";
    if (!PlainSendAll(socket.Get(), pairing.data(), pairing.size())) {
        log->warn("[RELAY][session {}] Could not send pairing request.", sessionId);
        if (viewerRole) {
            PostConnectPhase(ConnectPhase::kFailed, "The connection server did not receive the pairing request.");
        }
        return;
    }

    {
        // The target stays pending until the pairing line has been sent, so a failed connection
        // leaves it in the set. The inner block releases the mutex before the viewer call below,
        // which blocks; holding it there would also stall SendConnectRequest, which takes the same
        // mutex.
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.erase(peerId);
    }
    log->info("[RELAY][session {}] Registered as {}; waiting for the peer. Pairing is not confirmed yet.", sessionId,
              viewerRole ? "VIEWER" : "HOST");

    if (viewerRole) {
        // Release passes the descriptor on, so nothing in this function may use or close it after
        // this call.
        StartDirectTcpViewerSession(socket.Release(), relay.host + " (Relay)", ConnectionHistory::kViaServer, peerId,
                                    kRelayViewerCheckTimeoutMs);
        return;
    }
    std::optional<HostConnectionRunner> handler = InstalledHostConnectionHandler();
    if (!handler) {
        log->error("[RELAY][session {}] No host connection handler is installed; closing the relay leg.", sessionId);
        return;
    }
    std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(socket.Get(), relay.host + " (via relay)");
    if (!slot) {
        log->warn("[RELAY][session {}] {} authorised sessions hold every host connection slot; closing the relay leg.",
                  sessionId, CurrentInboundLimits().connectionThreads);
        return;
    }
    try {
        // The thread gets copies or moved values, since this function returns while it is still
        // running. The lambda is mutable because ServeHostLeg changes the slot.
        std::thread([handler = std::move(*handler), fd = socket.Get(), peerId, slot = std::move(*slot)]() mutable {
            ServeHostLeg(handler, fd, peerId, slot);
        }).detach();
        // Ownership is given up only once the thread exists. If its constructor throws, this line
        // is skipped and the MacSocket still closes the descriptor on return; releasing earlier
        // would leak it.
        socket.Release();
    } catch (const std::system_error& error) {
        log->error("[RELAY][session {}] No thread for the host's relay leg ({}); closing it.", sessionId,
                   error.what());
    }
}

void AttemptVpsRelay(const std::string& sessionId, const std::string& peerId, bool viewerRole) {
    AttemptVpsRelay(DefaultRelayEndpoint(), sessionId, peerId, viewerRole);
}

}  // namespace vorlyn
