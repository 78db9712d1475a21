/*
 * Brings up the parts of the network engine as separate steps that a start-up routine calls in
 * turn. The steps share process-wide state: the log folder, the published ID strings, the device's
 * static key, the connection manager and three thread slots. Whether the identity loaded decides,
 * through haveIdentity, which threads StartServiceThreads runs, so the identity has to be loaded
 * first. DetachServiceThreads is the counterpart at shutdown.
 */
#include "app/engine/engine_start.h"

#include <memory>

#include <fmt/format.h>

#include "directory/connection_history.h"
#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "foundation/process/log_dir.h"
#include "host/session/connection_handler.h"
#include "host/session/host_connection.h"
#include "net/connect/peer_connection_manager.h"
#include "net/connect/rendezvous_config.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/signaling_client.h"
#include "net/device_identity.h"
#include "net/discovery_responder.h"
#include "net/known_host_keys.h"
#include "net/secure_channel.h"
#include "net/host_listener.h"
#include "platform/paths.h"
#include "viewer/session_start.h"

namespace vorlyn {

std::thread g_signalingThread;
std::thread g_hostListenerThread;
std::thread g_discoveryThread;

}  // namespace vorlyn

namespace vorlyn::engine {

std::optional<std::string> StartUserLogging() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::Logs);
    if (!folder || !platform::EnsureFolder(*folder, 0700)) return std::nullopt;
    g_logDir = folder->string();
    common::Logger::Initialize(g_logDir, "vorlyn");
    return g_logDir;
}

void InstallConnectionHandlers() {
    ConnectionHistory::Instance().Load();
    InstallKnownHostKeys(KnownHostKeys::OfThisUser());
    InstallHostConnectionHandler();
    InstallViewerRouteSink();
}

std::optional<LoadedIdentity> LoadDeviceIdentity() {
    const auto manager = identity::CreateDeviceIdentityManager();
    if (!manager->Initialize(std::wstring()).has_value()) {
        g_my_device_id_str.clear();
        g_my_display_id_str.clear();
        return std::nullopt;
    }
    LoadedIdentity loaded;
    // The number is padded with zeros to nine digits: 1234567 becomes "001234567".
    loaded.deviceId = fmt::format("{:09}", manager->GetIdentity().device_id);
    loaded.displayId = manager->GetFormattedId();
    // Two digits per byte keep leading zeros, so 0x0a adds "0a" and the text has a fixed length.
    for (const std::uint8_t byte : manager->GetIdentity().fingerprint) loaded.fingerprint += fmt::format("{:02x}", byte);
    g_my_device_id_str = loaded.deviceId;
    g_my_display_id_str = loaded.displayId;
    UseDeviceStaticKey(manager->GetIdentity().device_key);
    return loaded;
}

void StartPeerConnectionManager() {
    // The earlier manager is destroyed before the new one is built, so the two never exist at
    // once. If Initialize fails, the new manager stays installed and only the warning tells of it.
    g_peerConnMgr.reset();
    g_peerConnMgr = std::make_unique<PeerConnectionManager>(RouteConnector{});
    if (!g_peerConnMgr->Initialize()) {
        common::Logger::GetCoreLogger()->warn("[NET] Peer connection manager has no UDP socket; hole punching is off.");
    }
}

void StartServiceThreads(bool haveIdentity) {
    // Only a registered installation can ask the server for an introduction, so without an ID none is set.
    if (haveIdentity && !g_signalingThread.joinable()) {
        SetRendezvousServer(ConfiguredRendezvousServer());
        // With no server configured the slot stays empty, so a later call looks at the
        // configuration again.
        if (!RendezvousServer().host.empty()) g_signalingThread = std::thread([] { RunSignalingClient(); });
    }
    if (!g_hostListenerThread.joinable()) {
        g_hostListenerThread =
            std::thread([] { RunHostStreamingListener(HostConnectionRunner(RunHostViewerConnection)); });
    }
    if (haveIdentity && !g_discoveryThread.joinable()) g_discoveryThread = std::thread([] { RunHostDiscoveryResponder(); });
}

// Destroying a std::thread that is still joinable ends the process through std::terminate, so each
// running slot is detached before exit. A detached slot looks empty again to StartServiceThreads.
void DetachServiceThreads() {
    for (std::thread* slot : {&g_signalingThread, &g_hostListenerThread, &g_discoveryThread}) {
        if (slot->joinable()) slot->detach();
    }
}

}  // namespace vorlyn::engine
