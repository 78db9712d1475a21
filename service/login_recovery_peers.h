#pragma once

// The viewers the login-window host admitted with the unattended password, each named by the 128
// lower-case hexadecimal characters of its recovery key. For 300 s after the logged-in user's host
// claims, such a viewer reconnecting is admitted by the password only. Guarded by the lease's mutex.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::service {

inline constexpr std::size_t kMaxLoginPeers = 8;
inline constexpr std::size_t kLoginPeerChars = 128;
inline constexpr std::chrono::seconds kRecoveryWindow{300};

class LoginRecoveryPeers {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A claim by the login-window host (uid 0) forgets every peer and waits for the user's host; the
    // first claim by a user's host after it opens the recovery window.
    void Claim(uid_t uid, TimePoint now);
    // The login-window host remembers a peer, dropping the oldest beyond eight. False for any other
    // caller, outside the login window, or for a peer that is not 128 lower-case hexadecimal characters.
    bool Remember(uid_t uid, std::string_view peer);
    // True only for a user's host, inside the recovery window, asking about a remembered peer.
    bool RequiresPassword(uid_t uid, std::string_view peer, TimePoint now) const;

private:
    std::vector<std::string> peers_;  // oldest first
    bool loginWindow_ = false;
    TimePoint windowEnd_{};
};

}  // namespace vorlyn::service
