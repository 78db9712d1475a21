#include "host/session/registry/call_remote_connections.h"

#include <sys/socket.h>

#include <algorithm>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/call_registry.h"
#include "platform/mutex.h"

namespace vorlyn {

std::atomic<bool> g_hasCallRemotes{false};

namespace {

struct CallLists {
    vorlyn::Mutex mutex;
    std::vector<DirectCallPeer> directCallPeers VORLYN_GUARDED_BY(mutex);
    std::vector<CallRemoteConnection> callRemoteConnections VORLYN_GUARDED_BY(mutex);
};

CallLists& g_callRemote() {
    static auto& lists = *new CallLists;
    return lists;
}

bool PeerListed(const CallLists& lists, std::uint64_t token, const std::string& peerKey)
    VORLYN_REQUIRES(lists.mutex) {
    return std::ranges::any_of(lists.directCallPeers, [&](const DirectCallPeer& peer) {
        return peer.token == token && peer.peerKey == peerKey;
    });
}

bool IsRunningCall(std::uint64_t token) {
    return token != 0 && token == hostcall::CallRegistry::Instance().CurrentDirectCallToken();
}

}  // namespace

bool RegisterDirectCallPeer(int socket, std::uint64_t token, const std::string& peerKey) {
    hostcall::InstallCallConnectionHooks({
        .revokeCallRemotes = RevokeCallRemoteConnections,
        .endCallRemotes = EndCallRemoteConnections,
        .isCallRemotePeer = IsCallRemotePeer,
    });
    auto& lists = g_callRemote();
    vorlyn::MutexLock lock(lists.mutex);
    if (!IsRunningCall(token)) return false;
    lists.directCallPeers.push_back({socket, token, peerKey});
    return true;
}

std::shared_ptr<RemoteCommandGate> RegisterCallRemoteConnection(int socket, std::uint64_t token,
                                                                const std::string& peerKey) {
    auto& lists = g_callRemote();
    vorlyn::MutexLock lock(lists.mutex);
    if (!IsRunningCall(token) || !hostcall::CallRegistry::Instance().CallRemoteActive() ||
        !PeerListed(lists, token, peerKey)) {
        return nullptr;
    }
    auto gate = std::make_shared<RemoteCommandGate>();
    lists.callRemoteConnections.push_back({socket, token, gate});
    g_hasCallRemotes.store(true);
    return gate;
}

bool IsCallRemotePeer(std::uint64_t token, const std::string& peerKey) {
    if (peerKey.empty()) return false;
    auto& lists = g_callRemote();
    vorlyn::MutexLock lock(lists.mutex);
    return IsRunningCall(token) && PeerListed(lists, token, peerKey);
}

bool IsRevokedCallRemote(int socket) {
    auto& lists = g_callRemote();
    vorlyn::MutexLock lock(lists.mutex);
    return std::ranges::any_of(lists.callRemoteConnections, [socket](const CallRemoteConnection& connection) {
        return connection.socket == socket && connection.gate->revoked.load();
    });
}

std::vector<std::shared_ptr<RemoteCommandGate>> RevokeCallRemotes(std::uint64_t token) {
    std::vector<std::shared_ptr<RemoteCommandGate>> gates;
    if (token == 0) return gates;
    auto& lists = g_callRemote();
    vorlyn::MutexLock lock(lists.mutex);
    for (const CallRemoteConnection& connection : lists.callRemoteConnections) {
        if (connection.token != token) continue;
        connection.gate->revoked.store(true);
        gates.push_back(connection.gate);
        ::shutdown(connection.socket, SHUT_RDWR);
    }
    return gates;
}

void RevokeCallRemoteConnections(std::uint64_t token) { RevokeCallRemotes(token); }

void EndCallRemoteConnections(std::uint64_t token) {
    for (const auto& gate : RevokeCallRemotes(token)) RevokeAndWait(*gate);
}

CallRemoteScope::~CallRemoteScope() {
    if (gate_) RevokeAndWait(*gate_);
    {
        auto& lists = g_callRemote();
        vorlyn::MutexLock lock(lists.mutex);
        std::erase_if(lists.callRemoteConnections,
                      [this](const CallRemoteConnection& connection) { return connection.socket == socket_; });
        std::erase_if(lists.directCallPeers, [this](const DirectCallPeer& peer) { return peer.socket == socket_; });
        g_hasCallRemotes.store(!lists.callRemoteConnections.empty());
    }
    if (decision_.callRemoteStarted) hostcall::CallRegistry::Instance().EndCallRemote(decision_.callRemoteToken);
}

}  // namespace vorlyn
