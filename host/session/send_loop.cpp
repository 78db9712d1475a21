#include "host/session/send_loop.h"

#include <chrono>

#include "foundation/process/app_running.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/keep_alive.h"

namespace vorlyn {

// Keeps the link alive with a "KEEP" a second until the connection ends; teardown and the receiver's end wake it
// through the engine's frame waiters. A failed keep-alive is not checked: the receiver notices a dead link.
void SenderLoop(HostConnectionState& state, hostbroadcast::HostBroadcastEngine& engine) {
    static constexpr stream::KeepAliveRecordBytes kKeep = stream::KeepAliveRecord();
    const auto ended = [&] { return !state.running.load() || !g_appRunning.load(); };
    while (!ended()) {
        engine.WaitForPublication(
            std::chrono::seconds(1), [&](const hostbroadcast::Publication&) { return ended(); },
            [](hostbroadcast::Publication&) {});
        if (ended()) return;
        std::lock_guard send(state.sendMutex);
        SendAllBytes(state.fd, kKeep.data(), kKeep.size());
    }
}

}  // namespace vorlyn
