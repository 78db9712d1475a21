#include "managed/lease_client.h"

#include <atomic>

namespace vorlyn::machineclient {

namespace {

std::atomic<std::int32_t> g_exitStatus{0};

}  // namespace

int Claim(bool background, std::function<void()> onLost) {
    (void)background;
    (void)onLost;
    return 0;
}

bool BackgroundEnabled() { return false; }

bool ShowDashboardAtLogin() { return true; }

bool SessionTransition() { return false; }

std::int32_t ExitStatus() { return g_exitStatus.load(std::memory_order_acquire); }

void StartMonitoring() {}

void Stop() {}

void SetExitStatusForTesting(std::int32_t code) { g_exitStatus.store(code, std::memory_order_release); }

}  // namespace vorlyn::machineclient
