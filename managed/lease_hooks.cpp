/*
 * Keeps one set of hooks for the whole process behind a mutex.
 */
#include "managed/lease_hooks.h"

#include <utility>

#include "platform/mutex.h"

namespace vorlyn::machineclient {

namespace {

struct HookSlot {
    vorlyn::Mutex mutex;
    Hooks hooks VORLYN_GUARDED_BY(mutex);
};

HookSlot& Slot() {
    // Never deleted, so threads still running during process exit find the slot intact.
    static HookSlot* slot = new HookSlot();
    return *slot;
}

}  // namespace

void InstallHooks(Hooks hooks) {
    HookSlot& slot = Slot();
    vorlyn::MutexLock lock(slot.mutex);
    slot.hooks = std::move(hooks);
}

Hooks InstalledHooks() {
    HookSlot& slot = Slot();
    vorlyn::MutexLock lock(slot.mutex);
    // Copied under the lock, so callers run a hook without holding it.
    return slot.hooks;
}

}  // namespace vorlyn::machineclient
