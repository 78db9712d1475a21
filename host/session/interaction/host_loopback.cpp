/*
 * Keeps one atomic count of live mirror sessions, which each start raises and each end lowers, and
 * answers whether it is above zero.
 */
#include "host/session/interaction/host_loopback.h"

#include <atomic>

#include "foundation/logger.h"

namespace vorlyn {

namespace {

std::atomic<int> g_loopbackSessions{0};

}  // namespace

void SetHostLoopbackSession(bool loopback) {
    if (loopback) {
        g_loopbackSessions.fetch_add(1);
        common::Logger::GetCoreLogger()->info(
            "[INPUT] Loopback (mirror) session - remote input injection disabled; the local mouse and keyboard "
            "already control this machine.");
        return;
    }
    // Lowered only while above 0, so a surplus false cannot make it negative; a failed exchange
    // reloads live.
    int live = g_loopbackSessions.load();
    while (live > 0 && !g_loopbackSessions.compare_exchange_weak(live, live - 1)) {
    }
}

bool HostLoopbackSessionActive() { return g_loopbackSessions.load() > 0; }

}  // namespace vorlyn
