/*
 * Carries calls from session threads up to user-interface hooks on the main queue. Each hook sits
 * in an atomic shared pointer, so it can be replaced while another thread uses it; the caller that
 * loaded it keeps the old one alive. Cursor shapes, picture resets and canvas detaches are posted
 * and forgotten, while the canvas attach blocks its caller until the hook has run or the timeout
 * passed before it began.
 */
#include "viewer/session_seams.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/main_queue.h"

namespace vorlyn {

namespace {

std::atomic<std::shared_ptr<const CursorShapeHook>>& CursorHook() {
    // Allocated once and not destroyed, so threads still running while the process exits never
    // meet a dead hook slot.
    static auto* hook = new std::atomic<std::shared_ptr<const CursorShapeHook>>();
    return *hook;
}

std::atomic<std::shared_ptr<const PictureResetHook>>& ResetHook() {
    static auto* hook = new std::atomic<std::shared_ptr<const PictureResetHook>>();
    return *hook;
}

struct CanvasHooks {
    CanvasAttachHook attach;
    CanvasDetachHook detach;
};

std::atomic<std::shared_ptr<const CanvasHooks>>& Canvas() {
    static auto* hooks = new std::atomic<std::shared_ptr<const CanvasHooks>>();
    return *hooks;
}

// The wait of one synchronous call to the main queue; shared with the block, which may run after the caller gave up.
struct MainThreadWait {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
};

template <typename Hook>
std::shared_ptr<const Hook> Installed(Hook hook) {
    // An empty function becomes a null pointer, so one null test tells callers that nothing is
    // installed.
    return hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}

}  // namespace

void SetCursorShapeHook(CursorShapeHook hook) { CursorHook().store(Installed(std::move(hook))); }

void PostCursorShape(std::uint64_t session, std::vector<std::uint8_t> shape) {
    if (!CursorHook().load()) return;
    platform::MainQueue::Instance().Post([session, shape = std::move(shape)] {
        // The hook is loaded again here because it may have been replaced or removed while the
        // block waited in the queue.
        if (const auto hook = CursorHook().load()) (*hook)(session, shape);
    });
}

void SetPictureResetHook(PictureResetHook hook) { ResetHook().store(Installed(std::move(hook))); }

void NotifyViewerPictureReset(std::uint64_t session) {
    if (!ResetHook().load()) return;
    platform::MainQueue::Instance().Post([session] {
        if (const auto hook = ResetHook().load()) (*hook)(session);
    });
}

void SetCanvasHooks(CanvasAttachHook attach, CanvasDetachHook detach) {
    if (!attach && !detach) {
        // Clearing the slot does not cut off blocks already queued: they hold the old pair and
        // still call it.
        Canvas().store(nullptr);
        return;
    }
    Canvas().store(std::make_shared<const CanvasHooks>(CanvasHooks{std::move(attach), std::move(detach)}));
}

// The shared wait settles a race between the timeout and the queued block. With a 2000 ms timeout,
// a hook that starts at 1900 ms and takes 500 ms makes this return true at about 2400 ms; one not
// started by 2000 ms is cancelled.
bool AttachSessionCanvas(const std::shared_ptr<ViewerSession>& session, std::chrono::milliseconds timeout) {
    const auto hooks = Canvas().load();
    if (!hooks || !hooks->attach || !session) return false;
    auto wait = std::make_shared<MainThreadWait>();
    platform::MainQueue::Instance().Post([wait, hooks, session] {
        {
            std::lock_guard lock(wait->mutex);
            if (wait->finished) return;  // the caller gave up: too late to make a canvas
            wait->started = true;
        }
        // Runs without the mutex, so the waiting thread can wake at its timeout and see that the
        // hook has started.
        hooks->attach(session);
        std::lock_guard lock(wait->mutex);
        wait->finished = true;
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, timeout, [&wait] { return wait->started; })) {
        // Set under the mutex by the caller that gives up; the block reads it before it starts and
        // then leaves the hook alone.
        wait->finished = true;
        return false;
    }
    // A hook that has started is waited for to its end.
    wait->done.wait(lock, [&wait] { return wait->finished; });
    return true;
}

void PostCanvasDetach(std::uint64_t session) {
    const auto hooks = Canvas().load();
    if (!hooks || !hooks->detach) return;
    platform::MainQueue::Instance().Post([hooks, session] { hooks->detach(session); });
}

}  // namespace vorlyn
