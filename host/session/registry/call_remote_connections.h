#pragma once

// The host's connections that belong to the running direct call: the call's participant (its peer)
// and the remote-control connections attached to the call, all under one mutex. A remote-control
// connection is only admitted for the peer of the call, and it is revoked when hosting ends or the
// call ends.
//
// Lock order: a connection's send mutex, then this list's mutex, then the call registry's lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/session/registry/remote_command_gate.h"
#include "net/session_auth.h"

namespace vorlyn {

struct DirectCallPeer {
    int socket = -1;
    std::uint64_t token = 0;
    std::string peerKey;
};

struct CallRemoteConnection {
    int socket = -1;
    std::uint64_t token = 0;
    std::shared_ptr<RemoteCommandGate> gate;
};

// True exactly while a remote-control connection inside a call is listed: writers look the list up
// only then.
extern std::atomic<bool> g_hasCallRemotes;

// Lists the connection of the direct call's participant; false when the token is not the running
// direct call's. The first listing installs the call registry's hooks into these lists.
bool RegisterDirectCallPeer(int socket, std::uint64_t token, const std::string& peerKey);

// Lists a remote-control connection inside the running direct call with this token and returns its
// new gate; none unless remote control is attached to that call and its peer is listed with this key.
std::shared_ptr<RemoteCommandGate> RegisterCallRemoteConnection(int socket, std::uint64_t token,
                                                                const std::string& peerKey);

// Whether the peer with this key is the listed participant of the running direct call with this token.
bool IsCallRemotePeer(std::uint64_t token, const std::string& peerKey);

// Whether the socket is a listed remote-control connection whose gate is revoked.
bool IsRevokedCallRemote(int socket);

// Revokes the gates of the token's remote-control connections, shuts their sockets down both ways
// and returns the gates; nothing for token 0.
std::vector<std::shared_ptr<RemoteCommandGate>> RevokeCallRemotes(std::uint64_t token);
// Hosting ended while the call registry held this token.
void RevokeCallRemoteConnections(std::uint64_t token);
// The call ended: also waits until no command of those connections is being applied.
void EndCallRemoteConnections(std::uint64_t token);

// At the end of a host connection: revokes its gate (waiting for a command being applied), removes
// the socket from both lists, and detaches remote control from the call when the decision attached
// it. The gate is read at the end, so it may be created after the scope.
class CallRemoteScope {
public:
    CallRemoteScope(int socket, const std::shared_ptr<RemoteCommandGate>& gate, const sessionauth::Decision& decision)
        : socket_(socket), gate_(gate), decision_(decision) {}
    ~CallRemoteScope();
    CallRemoteScope(const CallRemoteScope&) = delete;
    CallRemoteScope& operator=(const CallRemoteScope&) = delete;

private:
    const int socket_;
    const std::shared_ptr<RemoteCommandGate>& gate_;
    const sessionauth::Decision& decision_;
};

}  // namespace vorlyn
