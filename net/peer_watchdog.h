#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/mutex.h"

namespace vorlyn {

// Guards one session socket against silence: once the caller's last-activity time is older than
// the time-out, shuts the socket down (which fails every blocked reader and writer of it) and
// reports the idle time. Works on a duplicate of the descriptor, so the caller keeps and closes
// its own. Fires at most once.
class MacPeerWatchdog {
public:
    // lastActivityMs: steady-clock milliseconds of the last traffic, 0 while there has been none.
    // onTimeout (may be empty) receives the idle milliseconds. Both run on the watchdog's thread
    // with its mutex held, so they must not destroy the watchdog.
    MacPeerWatchdog(int fd, std::function<std::int64_t()> lastActivityMs, std::function<void(std::int64_t)> onTimeout,
                    std::chrono::milliseconds timeout);
    // Wakes the thread at once and joins it; must not run on the watchdog's own thread.
    ~MacPeerWatchdog();
    MacPeerWatchdog(const MacPeerWatchdog&) = delete;
    MacPeerWatchdog& operator=(const MacPeerWatchdog&) = delete;

private:
    void Run(std::function<std::int64_t()> lastActivityMs, std::function<void(std::int64_t)> onTimeout,
             std::chrono::milliseconds timeout);

    int fd_ = -1;
    vorlyn::Mutex mutex_;
    std::condition_variable wake_;
    bool stop_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace vorlyn
