/*
 * Wraps PulseAudio's threaded main loop so that callers can block on its asynchronous events. The
 * event thread runs callbacks that signal the loop; the calling thread holds the lock, checks a
 * state and sleeps in Wait, which gives up the lock while it sleeps. Connect, Finish and
 * WaitForStream all repeat that check until the state settles or a deadline passes. Close undoes
 * Connect in reverse order and can be repeated.
 */
#include "platform/audio/pulse_loop.h"

#include <sys/time.h>

namespace vorlyn::platform::audio {

namespace {

void SignalLoop(pa_context* /*context*/, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void WakeOnTimer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*when*/, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

PulseLoop::~PulseLoop() { Close(); }

std::expected<void, std::string> PulseLoop::Connect(const char* clientName) {
    Close();
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return std::unexpected("cannot create the sound event loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (context_ == nullptr) {
        Close();
        return std::unexpected("cannot create a sound server context");
    }
    // The event thread is not running yet, so this needs no lock.
    pa_context_set_state_callback(context_, SignalLoop, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return std::unexpected("cannot start the sound event loop");
    }
    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    std::string error;
    {
        // The lock covers only this block: Close below joins the event thread, which cannot finish
        // while this thread holds the lock.
        PulseLock lock(*this);
        // PA_CONTEXT_NOAUTOSPAWN keeps the client library from starting a server when none is
        // running.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = LastError();
        } else {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    error = LastError();
                    break;
                }
                if (!Wait(deadline)) {
                    error = "the sound server did not answer in time";
                    break;
                }
            }
        }
    }
    if (error.empty()) return {};
    Close();
    return std::unexpected("no sound server: " + error);
}

void PulseLoop::Close() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
        Lock();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        // Released before the stop, which waits for the event thread to end and would deadlock
        // with the lock held.
        Unlock();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// A true result means only that something woke the wait, perhaps the timer itself, so callers must
// check their state again. With 3800 ms left the timer is set 3800 ms ahead; once it has fired and
// the deadline has passed, the next call returns false.
bool PulseLoop::Wait(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A one-shot timer wakes the wait at the deadline whatever the server does.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when{};
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
    pa_time_event* timer = api->time_new(api, &when, WakeOnTimer, loop_);
    pa_threaded_mainloop_wait(loop_);
    // Freed after each wake, so that a timer from an earlier wait does not linger and signal
    // later.
    api->time_free(timer);
    return true;
}

// Takes over the caller's reference to `operation` and releases it on both outcomes. Null is
// accepted, so the result of a PulseAudio call can be passed in directly.
bool PulseLoop::Finish(pa_operation* operation, std::chrono::milliseconds timeout) {
    if (operation == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!Wait(deadline)) {
            // After the cancel the operation's callback is no longer called, which matters because
            // its data lives on the caller's stack.
            pa_operation_cancel(operation);
            done = false;
            break;
        }
    }
    pa_operation_unref(operation);
    return done;
}

std::string PulseLoop::WaitForStream(pa_stream* stream, const char* lateText) {
    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return {};
        // A stream that was never connected also counts as not good, so the connect call must come
        // before this wait.
        if (!PA_STREAM_IS_GOOD(state)) return LastError();
        if (!Wait(deadline)) return lateText;
    }
}

// Reads the error from the context, so it has to be called before Close discards it.
std::string PulseLoop::LastError() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "not connected";
}

}  // namespace vorlyn::platform::audio
