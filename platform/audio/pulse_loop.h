#pragma once

// One connection to the sound server with its own event thread. Streams and queries run their
// PulseAudio calls with the loop locked (Lock), and wait for the server with Wait, which the
// callbacks end with Signal. Without a server Connect fails at once.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <string>

namespace vorlyn::platform::audio {

class PulseLoop {
public:
    PulseLoop() = default;
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Starts the event thread and connects as `clientName`; the error says why not.
    std::expected<void, std::string> Connect(const char* clientName);
    // Disconnects and ends the event thread. Never from the event thread itself.
    void Close();

    pa_context* Context() const { return context_; }
    pa_threaded_mainloop* Loop() const { return loop_; }
    bool InLoopThread() const { return loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_) != 0; }

    void Lock() { pa_threaded_mainloop_lock(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the loop locked: waits for a Signal, or until `deadline` has passed (false then).
    bool Wait(std::chrono::steady_clock::time_point deadline);
    // With the loop locked: runs `operation` to its end (bounded by `timeout`); false when it
    // could not be started or did not end in time.
    bool Finish(pa_operation* operation, std::chrono::milliseconds timeout);

    // With the loop locked: waits until the connected `stream` is ready, at most kServerTimeout;
    // the error as text (`lateText` when it ran out of time), empty once ready.
    std::string WaitForStream(pa_stream* stream, const char* lateText);

    // The server's last error as text.
    std::string LastError() const;

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// How long a connection or a stream may take to become ready.
inline constexpr std::chrono::milliseconds kServerTimeout{5000};

// Scoped lock of a loop.
class PulseLock {
public:
    explicit PulseLock(PulseLoop& loop) : loop_(loop) { loop_.Lock(); }
    ~PulseLock() { loop_.Unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    PulseLoop& loop_;
};

}  // namespace vorlyn::platform::audio
