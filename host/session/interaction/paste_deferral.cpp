/*
 * Decides whether a paste must wait for announced files. It starts the fetch through a replaceable
 * hook or, without one, through the clipboard transfer itself.
 */
#include "host/session/interaction/paste_deferral.h"

#include <utility>

#include "foundation/logger.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct Hook {
    Mutex mutex;
    BeginFetchOnPaste begin VORLYN_GUARDED_BY(mutex);
};

Hook& TheHook() {
    // Never deleted, so the hook stays usable during static destruction.
    static auto* const hook = new Hook();
    return *hook;
}

}  // namespace

void SetBeginFetchOnPaste(BeginFetchOnPaste begin) {
    Hook& hook = TheHook();
    MutexLock lock(hook.mutex);
    hook.begin = std::move(begin);
}

bool DeferPasteForFiles() {
    const std::optional<cliptransfer::PendingManifest> manifest = cliptransfer::GetPendingManifest();
    if (!manifest) return false;
    BeginFetchOnPaste begin;
    {
        Hook& hook = TheHook();
        MutexLock lock(hook.mutex);
        // Copied out so that the fetch runs without the mutex; a hook that replaces itself would
        // otherwise deadlock.
        begin = hook.begin;
    }
    // When no fetch begins, the caller pastes at once.
    if (!(begin ? begin(*manifest) : cliptransfer::BeginFetchOnPaste())) return false;
    common::Logger::GetCoreLogger()->info(
        "[CLIP-TRANSFER] Paste deferred: fetching {} file(s), {} bytes; the paste is re-issued when they land.",
        manifest->count, manifest->totalBytes);
    return true;
}

}  // namespace vorlyn
