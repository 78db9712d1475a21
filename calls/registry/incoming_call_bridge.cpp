/*
 * Keeps one process-wide pair of callbacks for incoming direct calls and runs them on request.
 * Each request copies the pair under the mutex and invokes the copy after releasing it. A callback
 * may therefore block, or install another bridge, without holding up or deadlocking other users of
 * the mutex.
 */
#include "calls/registry/incoming_call_bridge.h"

#include <utility>

#include "platform/mutex.h"

namespace vorlyn::hostcall {

namespace {

struct InstalledBridge {
    Mutex mutex;
    IncomingCallBridge bridge VORLYN_GUARDED_BY(mutex);
};

InstalledBridge& Installed() {
    static auto& installed = *new InstalledBridge;
    return installed;
}

IncomingCallBridge Current() {
    InstalledBridge& installed = Installed();
    MutexLock lock(installed.mutex);
    return installed.bridge;
}

}  // namespace

void InstallIncomingCallBridge(IncomingCallBridge bridge) {
    InstalledBridge& installed = Installed();
    MutexLock lock(installed.mutex);
    installed.bridge = std::move(bridge);
}

std::optional<bool> PrepareIncomingDirectCall(std::uint64_t token, bool video) {
    // Works on a snapshot, so a callback already taken can still run after
    // InstallIncomingCallBridge has replaced it.
    const IncomingCallBridge bridge = Current();
    // An empty result means nobody was there to ask, unlike false, which is the callback's own
    // refusal.
    if (!bridge.prepare) return std::nullopt;
    return bridge.prepare(token, video);
}

void CancelIncomingDirectCall(std::uint64_t token) {
    const IncomingCallBridge bridge = Current();
    if (bridge.cancel) bridge.cancel(token);
}

}  // namespace vorlyn::hostcall
