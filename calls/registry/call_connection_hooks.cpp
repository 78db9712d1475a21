/*
 * Keeps the installed hooks in atomics and forwards calls to them, so that callers need no lock
 * and no knowledge of who installed them.
 */
#include "calls/registry/call_connection_hooks.h"

#include <atomic>

namespace vorlyn::hostcall {

namespace {

using TokenHook = void (*)(std::uint64_t);
using PeerCheck = bool (*)(std::uint64_t, const std::string&);

std::atomic<TokenHook> g_revokeHook{nullptr};
std::atomic<TokenHook> g_endHook{nullptr};
std::atomic<PeerCheck> g_peerCheck{nullptr};

}  // namespace

void InstallCallConnectionHooks(const CallConnectionHooks& hooks) {
    g_revokeHook.store(hooks.revokeCallRemotes);
    g_endHook.store(hooks.endCallRemotes);
    g_peerCheck.store(hooks.isCallRemotePeer);
}

void RevokeCallRemotesThroughHook(std::uint64_t token) {
    // One load serves both the test and the call; loading twice could find the hook removed in
    // between and call null.
    if (const TokenHook hook = g_revokeHook.load()) hook(token);
}

void EndCallRemotesThroughHook(std::uint64_t token) {
    if (const TokenHook hook = g_endHook.load()) hook(token);
}

bool CallRemotePeerThroughHook(std::uint64_t token, const std::string& peerKey) {
    const PeerCheck check = g_peerCheck.load();
    return check != nullptr && check(token, peerKey);
}

}  // namespace vorlyn::hostcall
