#pragma once

// The application's host lease as the service keeps it. Everything here is guarded by `mutex`, which is
// always taken before the controller's, never while the controller's is held.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "managed/control/envelope.h"
#include "managed/controller/controller.h"
#include "platform/unique_fd.h"
#include "service/login_recovery_peers.h"

namespace vorlyn::service {

inline constexpr auto kLeaseLifetime = std::chrono::seconds(45);
inline constexpr std::int64_t kMaxActiveConnections = 10000;

// What a test replaces; an empty member means the real one.
struct LeaseSeams {
    std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock
    std::function<std::string()> random;                         // machine::Random
};

struct Lease {
    Lease() = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();  // wipes the token

    std::mutex mutex;
    std::string token;  // 64 lower-case hexadecimal characters; empty when none is granted or it was released
    pid_t pid = 0;      // the holder; 0 or below for none
    // A pidfd of the holder from its claim on: a pid reused after the holder ended is never mistaken for it.
    platform::UniqueFd holder{-1};
    uid_t uid = 0;  // the holder's uid (0 for the login-window host)
    bool background = false;
    std::chrono::steady_clock::time_point lastPulse{};  // the claim or the last accepted pulse
    bool screenRecording = false;
    bool accessibility = false;
    bool signallingRegistered = false;
    std::uint32_t activeConnections = 0;
    LoginRecoveryPeers peers;
    LeaseSeams seams;
};

// A lease is alive for under 45 s after its last pulse, while its holder runs and its uid is the console
// user's. Called with `lease.mutex` held.
bool Alive(const Lease& lease);

// "claim", "pulse", "release", "login-peer" and "recovery-peer".
bool IsLeaseAction(std::string_view action);

// Answers a lease action from the application in the console user's session. Called with `lease.mutex`
// held; takes the controller's lock inside it.
machine::Reply AnswerLeaseAction(Lease& lease, machine::Controller& controller, std::string_view action, uid_t uid,
                                 pid_t pid, std::string_view input);

}  // namespace vorlyn::service
