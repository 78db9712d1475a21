#pragma once

#include <atomic>

#include "platform/mutex.h"

namespace vorlyn {

// Stops the input of one remote-control connection inside a call before its next command. Shared by
// the connection, each command it queues and the host's list of such connections. The injecting
// thread holds the mutex while it applies one of the connection's commands and skips the command
// once the gate is revoked.
struct RemoteCommandGate {
    vorlyn::Mutex mutex;
    std::atomic<bool> revoked{false};
};

// Revokes the gate and returns once a command of its connection that is being applied has finished.
inline void RevokeAndWait(RemoteCommandGate& gate) {
    gate.revoked.store(true);
    vorlyn::MutexLock wait(gate.mutex);
}

}  // namespace vorlyn
