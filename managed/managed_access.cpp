#include "managed/managed_access.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <unordered_set>

#include "platform/mutex.h"

namespace vorlyn::managedaccess {

namespace {

struct BlockState {
    vorlyn::Mutex mutex;
    std::unordered_set<int> sockets VORLYN_GUARDED_BY(mutex);  // registered duplicates
};

std::atomic<bool> g_blocked{false};
// Counts blocks, so that a connection can tell it lived through one even after access is allowed again.
std::atomic<std::uint64_t> g_blockGeneration{0};

BlockState& State() {
    static BlockState* state = new BlockState();
    return *state;
}

}  // namespace

bool Blocked() { return g_blocked.load(); }

void SetRuntimeBlocked(bool blocked) {
    BlockState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    if (!blocked) {
        g_blocked.store(false);
        return;
    }
    g_blocked.store(true);
    g_blockGeneration.fetch_add(1);
    for (int fd : state.sockets) ::shutdown(fd, SHUT_RDWR);
}

Connection::Connection(int fd) {
    if (fd < 0) return;
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return;
    BlockState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    blockGeneration_ = g_blockGeneration.load();
    state.sockets.insert(fd_);
    if (g_blocked.load()) ::shutdown(fd_, SHUT_RDWR);
}

Connection::~Connection() {
    if (fd_ < 0) return;
    {
        BlockState& state = State();
        vorlyn::MutexLock lock(state.mutex);
        state.sockets.erase(fd_);
    }
    ::close(fd_);
}

bool Connection::Allowed() const {
    return fd_ >= 0 && !g_blocked.load() && g_blockGeneration.load() == blockGeneration_;
}

}  // namespace vorlyn::managedaccess
