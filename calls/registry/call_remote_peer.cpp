#include "calls/registry/call_remote_peer.h"

#include "calls/registry/call_registry.h"

namespace vorlyn {

bool IsCallRemotePeer(std::uint64_t token, const std::string& fingerprint) {
    return hostcall::CallRegistry::Instance().IsDirectCallPeer(token, fingerprint);
}

}  // namespace vorlyn
