/*
 * Hands a block to the main queue and holds the calling thread on a shared state until the matter
 * is settled. The state goes from Waiting to Running to Done, or from Waiting to Dropped at the
 * deadline. Both ways out of Waiting are taken under the mutex, so just one of them can win.
 */
#include "platform/ui/main_thread_call.h"

#include <condition_variable>
#include <memory>

#include "platform/main_queue.h"
#include "platform/mutex.h"
#include "platform/ui/application.h"

namespace vorlyn::platform::ui {

namespace {

enum class CallState { Waiting, Running, Done, Dropped };

struct Call {
    vorlyn::Mutex mutex;
    std::condition_variable changed;
    CallState state VORLYN_GUARDED_BY(mutex) = CallState::Waiting;
};

void Set(Call& call, CallState state) {
    {
        vorlyn::MutexLock lock(call.mutex);
        call.state = state;
    }
    call.changed.notify_all();
}

}  // namespace

bool RunOnMainThreadAndWait(std::function<void()> block, std::chrono::milliseconds timeout) {
    if (Application::IsMainThread()) {
        block();
        return true;
    }
    // Shared with the queued block, because after a timeout the caller returns while that block
    // may still be in the queue.
    auto call = std::make_shared<Call>();
    MainQueue::Instance().Post([call, block = std::move(block)] {
        {
            vorlyn::MutexLock lock(call->mutex);
            if (call->state == CallState::Dropped) return;
            // Set without a notify: the caller wakes at Done or at the deadline and looks at the
            // state again.
            call->state = CallState::Running;
        }
        block();
        Set(*call, CallState::Done);
    });
    vorlyn::MutexLock lock(call->mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (call->state == CallState::Waiting) {
        // The wait can time out just as the main thread sets Running, so the state is checked
        // again; a started block is then waited for below.
        if (call->changed.wait_until(lock.native(), deadline) == std::cv_status::timeout &&
            call->state == CallState::Waiting) {
            call->state = CallState::Dropped;
            return false;
        }
    }
    while (call->state == CallState::Running) call->changed.wait(lock.native());
    return true;
}

}  // namespace vorlyn::platform::ui
