#pragma once

// The one-time credential of a remote restart: made from a fresh 128-bit token for each request, offered to
// later dials of the restarted target for at most 900 s and for one authorisation, dropped when the host
// reports that the restart failed. The store has its own lock: the connect path and the receive loop read it
// from their threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "viewer/secret_text.h"

namespace vorlyn {

namespace restart {
// "vyrestart:" and the token as 32 lower-case hex digits, the second half first.
std::string TokenToPassword(std::uint64_t first, std::uint64_t second);
}  // namespace restart

class RestartCredentialStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{900};

    explicit RestartCredentialStore(Clock clock = {});

    // A request for `session` goes out with `credential` for `target`.
    void Asked(std::uint64_t session, const std::string& target, const std::string& credential);
    // The request could not be sent: the waiting request is withdrawn, the last request stays.
    void WithdrawAsked();
    // The host confirmed: the asked credential when `session` is the one asked, which then waits no more.
    std::optional<SecretText> TakeAsked(std::uint64_t session);
    // The host could not restart: the waiting request (when it is `session`'s) and the last credential go.
    void Failed(std::uint64_t session);
    // The last credential when it belongs to `target` and is still recent; empty otherwise.
    std::string Recent(const std::string& target) const;
    // Used up: wiped and logged; nothing when there is none.
    void Forget();

private:
    std::chrono::steady_clock::time_point Now() const;

    Clock clock_;
    mutable Mutex mutex_;
    std::uint64_t askedSession_ VORLYN_GUARDED_BY(mutex_) = 0;
    SecretText askedPassword_ VORLYN_GUARDED_BY(mutex_);
    std::string lastTarget_ VORLYN_GUARDED_BY(mutex_);
    SecretText lastPassword_ VORLYN_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point lastAt_ VORLYN_GUARDED_BY(mutex_);
};

// The process-wide store; the connect path reads it through RecentRestartPassword once InstallRestartCredentials
// has run.
RestartCredentialStore& RestartCredentials();
void InstallRestartCredentials();

}  // namespace vorlyn
