/*
 * Keeps two function pointers in atomics and calls them on request, loading each into a local
 * first so that the null test and the call use the same pointer even while SetCursorPublisherHooks
 * runs.
 */
#include "host/capture/source/cursor_publisher_hooks.h"

#include <atomic>

namespace vorlyn {
namespace {

std::atomic<CursorPublisherHook> g_startHook{nullptr};
std::atomic<CursorPublisherHook> g_stopHook{nullptr};

}  // namespace

void SetCursorPublisherHooks(CursorPublisherHook start, CursorPublisherHook stop) {
    g_startHook.store(start);
    g_stopHook.store(stop);
}

void StartCursorPublisherHook() {
    if (const CursorPublisherHook hook = g_startHook.load()) {
        hook();
    }
}

void StopCursorPublisherHook() {
    if (const CursorPublisherHook hook = g_stopHook.load()) {
        hook();
    }
}

}  // namespace vorlyn
