/*
 * Stores the application's three conversation callbacks as one set and forwards each event to the
 * matching one. The mutex covers only swapping or copying the set, so callbacks run unlocked on
 * the thread that reported the event. Events with no callback are dropped, not queued for a later
 * Install.
 */
#include "calls/registry/meeting_bridge.h"

#include <utility>

#include "platform/mutex.h"

namespace vorlyn::meetingbridge {

namespace {

struct InstalledBridge {
    Mutex mutex;
    Bridge bridge VORLYN_GUARDED_BY(mutex);
};

InstalledBridge& Installed() {
    static auto& installed = *new InstalledBridge;
    return installed;
}

// Returns by value because a reference would be read after the lock is gone, while Install may be
// overwriting the set.
Bridge Current() {
    InstalledBridge& installed = Installed();
    MutexLock lock(installed.mutex);
    return installed.bridge;
}

}  // namespace

void Install(Bridge bridge) {
    InstalledBridge& installed = Installed();
    MutexLock lock(installed.mutex);
    installed.bridge = std::move(bridge);
}

std::optional<bool> PrepareIncomingDirectCall(std::uint64_t token, bool video) {
    const Bridge bridge = Current();
    // Also taken when a bridge is installed but leaves this member empty.
    if (!bridge.prepareIncomingDirectCall) return std::nullopt;
    return bridge.prepareIncomingDirectCall(token, video);
}

void CancelIncomingDirectCall(std::uint64_t token) {
    const Bridge bridge = Current();
    if (bridge.cancelIncomingDirectCall) bridge.cancelIncomingDirectCall(token);
}

void FinishOutgoingCall(std::uint64_t sessionId) {
    const Bridge bridge = Current();
    if (bridge.finishOutgoingCall) bridge.finishOutgoingCall(sessionId);
}

}  // namespace vorlyn::meetingbridge
