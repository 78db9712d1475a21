#pragma once

// The host's lists of the connections that belong to a direct call live in the host session, above
// this library and above the authorisation. The host session installs these hooks the first time it
// lists such a connection; until then there is no call connection to revoke or end and no peer is
// the party of a call.

#include <cstdint>
#include <string>

namespace vorlyn::hostcall {

struct CallConnectionHooks {
    // Hosting was switched off while a direct call held this token.
    void (*revokeCallRemotes)(std::uint64_t token) = nullptr;
    // The direct call with this token ended: its remote control ends too.
    void (*endCallRemotes)(std::uint64_t token) = nullptr;
    // Whether the peer with this key is the party of the running direct call with this token.
    bool (*isCallRemotePeer)(std::uint64_t token, const std::string& peerKey) = nullptr;
};

// Replaces all three; null members remove theirs. Safe from any thread.
void InstallCallConnectionHooks(const CallConnectionHooks& hooks);

// Each calls its hook when installed. The registry calls the first two only with its lock released.
void RevokeCallRemotesThroughHook(std::uint64_t token);
void EndCallRemotesThroughHook(std::uint64_t token);
// False while no hook is installed: remote control inside a call is then never granted.
bool CallRemotePeerThroughHook(std::uint64_t token, const std::string& peerKey);

}  // namespace vorlyn::hostcall
