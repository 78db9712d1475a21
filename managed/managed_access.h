#pragma once

#include <cstdint>

namespace vorlyn::managedaccess {

// True while managed remote access is blocked on this Mac; read without a lock.
bool Blocked();

// Changes the run-time block. Blocking shuts every registered connection socket down at once,
// which ends every reader and writer of those connections.
void SetRuntimeBlocked(bool blocked);

// Registers a duplicate of a connection socket for its own lifetime so that a run-time block can
// shut the connection down; the socket is shut down at once when access is already blocked.
class Connection {
public:
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // True while the registration holds a descriptor, access is not blocked and no block
    // happened since the registration was made.
    bool Allowed() const;

private:
    int fd_ = -1;
    std::uint64_t blockGeneration_ = 0;
};

}  // namespace vorlyn::managedaccess
