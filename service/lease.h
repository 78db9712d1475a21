#pragma once

// The application's host lease as the service keeps it. Everything here is guarded by `mutex`, which is
// always taken before the controller's, never while the controller's is held.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "managed/control/envelope.h"

namespace vorlyn::service {

struct Lease {
    std::mutex mutex;
    pid_t pid = 0;  // the holder; 0 or below for none
    uid_t uid = 0;  // the holder's uid (0 for the login-window host)
    std::chrono::steady_clock::time_point lastPulse{};  // the claim or the last accepted pulse
    bool screenRecording = false;
    bool accessibility = false;
    bool signallingRegistered = false;
    std::uint32_t activeConnections = 0;
};

// A lease is alive for under 45 s after its last pulse, while its process exists and its uid is the
// console user's. Called with `lease.mutex` held.
bool Alive(const Lease& lease);

// "claim", "pulse", "release", "login-peer" and "recovery-peer".
bool IsLeaseAction(std::string_view action);

// Answers a lease action from the application in the console user's session. Called with `lease.mutex`
// held.
machine::Reply AnswerLeaseAction(Lease& lease, std::string_view action, uid_t uid, pid_t pid,
                                 std::string_view input);

}  // namespace vorlyn::service
