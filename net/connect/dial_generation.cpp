#include "net/connect/dial_generation.h"

#include <mutex>

#include "net/connect/dial_intent.h"

namespace vorlyn {

namespace {

// Both guarded by g_pendingTargetMutex. A route started without any dial belongs to dial 1.
std::uint64_t g_currentDial = 1;
std::uint64_t g_consumedDial = 0;

}  // namespace

std::uint64_t BeginDial(const std::string& target) {
    std::lock_guard lock(g_pendingTargetMutex);
    g_pendingConnectTarget = target;
    return ++g_currentDial;
}

bool CurrentDialEnded() {
    std::lock_guard lock(g_pendingTargetMutex);
    return g_consumedDial == g_currentDial;
}

std::uint64_t CurrentDialLocked() { return g_currentDial; }

bool DialConsumedLocked(std::uint64_t dial) { return g_consumedDial == dial; }

void ConsumeDialLocked(std::uint64_t dial) { g_consumedDial = dial; }

}  // namespace vorlyn
