/*
 * Keeps one process-wide callback in an atomic pointer and passes each reported violation to it on
 * the reporting thread, or drops the report when none is set.
 */
#include "host/capture/tiles/sync_diagnostics_hook.h"

#include <atomic>

namespace vorlyn::syncdiag {
namespace {

std::atomic<ViolationHook> g_violationHook{nullptr};

}  // namespace

void SetViolationHook(ViolationHook hook) {
    g_violationHook.store(hook, std::memory_order_release);
}

void NoteViolation(Violation violation, Stage stage, Plane plane, std::uint64_t first, std::uint64_t second,
                   std::uint32_t tile, std::uint16_t x, std::uint16_t y) {
    // Loaded once into a local, so a concurrent removal cannot turn it null between the test and
    // the call.
    if (const ViolationHook hook = g_violationHook.load(std::memory_order_acquire)) {
        hook(violation, stage, plane, first, second, tile, x, y);
    }
}

}  // namespace vorlyn::syncdiag
