/*
 * Runs a thread that checks every 100 ms how long a connection has been silent and shuts its
 * socket down once the timeout is reached. It holds its own duplicate of the descriptor, so the
 * caller may close the original without this one coming to mean another file. It fires at most
 * once.
 */
#include "net/peer_watchdog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "platform/clock.h"

namespace vorlyn {

namespace {

// A silence is noticed up to about one round late: with a 5000 ms timeout, between 5000 and
// roughly 5100 ms.
constexpr auto kRound = std::chrono::milliseconds(100);

// The same clock as the secure channel's last-receive time.
std::int64_t SteadyMilliseconds() { return platform::SteadyNanoseconds() / 1'000'000; }

}  // namespace

MacPeerWatchdog::MacPeerWatchdog(int fd, std::function<std::int64_t()> lastActivityMs,
                                 std::function<void(std::int64_t)> onTimeout, std::chrono::milliseconds timeout)
    : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {
    // Without a duplicate or an activity clock there is nothing to guard.
    if (fd_ < 0 || !lastActivityMs) return;
    thread_ = std::thread(&MacPeerWatchdog::Run, this, std::move(lastActivityMs), std::move(onTimeout), timeout);
}

MacPeerWatchdog::~MacPeerWatchdog() {
    {
        vorlyn::MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Run uses fd_, so the thread must end before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void MacPeerWatchdog::Run(std::function<std::int64_t()> lastActivityMs, std::function<void(std::int64_t)> onTimeout,
                          std::chrono::milliseconds timeout) {
    vorlyn::MutexLock lock(mutex_);
    while (true) {
        const auto deadline = std::chrono::steady_clock::now() + kRound;
        if (wake_.wait_until(lock.native(), deadline, [this]() VORLYN_REQUIRES(mutex_) { return stop_; })) return;

        // Both callbacks run with mutex_ held and on this thread, so they must not destroy the
        // watchdog.
        const std::int64_t last = lastActivityMs();
        if (last == 0) continue;  // nothing received yet: never timed out
        const std::int64_t idle = SteadyMilliseconds() - last;
        if (idle < timeout.count()) continue;

        ::shutdown(fd_, SHUT_RDWR);
        if (onTimeout) onTimeout(idle);
        return;
    }
}

}  // namespace vorlyn
