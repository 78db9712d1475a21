#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"

namespace vorlyn::auth {

// The process-wide brake on password attempts: per-caller back-off with a long lock-out, and a
// ceiling on failures per minute across all callers. Keys are built by the caller ("ip:<label>",
// "relay-fp:<fingerprint>"). Callers ask Check before deriving anything from a presented secret,
// so a refused attempt costs no key derivation. Every operation takes the limiter's mutex.
class PasswordAttemptLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Verdict {
        bool allowed = true;
        bool lockedOut = false;       // the key has at least 10 failures
        std::uint64_t retryInMs = 0;  // how long the refusal lasts
    };

    static constexpr std::size_t kMaxKeys = 4096;
    static constexpr std::size_t kGlobalFailureCeiling = 30;
    static constexpr auto kGlobalWindow = std::chrono::seconds(60);
    static constexpr std::uint32_t kFirstBlockingFailure = 3;
    static constexpr std::uint32_t kLockoutFailures = 10;
    static constexpr auto kBaseBlock = std::chrono::milliseconds(1000);
    static constexpr auto kMaxBlock = std::chrono::milliseconds(60000);
    static constexpr auto kLockout = std::chrono::seconds(600);
    static constexpr auto kForgetAfter = std::chrono::seconds(1800);

    static PasswordAttemptLimiter& Instance();

    Verdict Check(const std::string& key, TimePoint now);
    void RecordFailure(const std::string& key, TimePoint now);
    // Forgets the key at once, even while it is blocked; the global window keeps its failures.
    void RecordSuccess(const std::string& key);
    void ResetForTests();

private:
    struct Entry {
        std::uint32_t failures = 0;
        TimePoint blockedUntil{};  // the epoch when never blocked
        TimePoint lastFailure{};
    };

    PasswordAttemptLimiter() = default;
    void PruneLocked(TimePoint now) VORLYN_REQUIRES(mutex_);
    void EvictOldestLocked() VORLYN_REQUIRES(mutex_);

    vorlyn::Mutex mutex_;
    std::unordered_map<std::string, Entry> entries_ VORLYN_GUARDED_BY(mutex_);
    std::deque<TimePoint> recentFailures_ VORLYN_GUARDED_BY(mutex_);  // oldest first
};

}  // namespace vorlyn::auth
