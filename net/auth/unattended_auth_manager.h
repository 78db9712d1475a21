#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::auth {

struct UnattendedAuthConfig {
    bool enabled = false;
    std::uint32_t permissions = 0x3F;  // stored and reported only
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> verifier;
};

// Turns the unattended password into a PBKDF2-HMAC-SHA256 verifier and checks candidates against
// it with a back-off of its own. One instance is used by one thread at a time; the static
// operations are pure and shared with the privileged service.
class UnattendedAuthManager {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Reads the steady clock; injectable so that back-off and lock-out can be tested without waiting.
    using Clock = std::function<TimePoint()>;

    // VerifyPassword results.
    static constexpr int kVerified = 0;
    static constexpr int kWrongPassword = 1;
    static constexpr int kTooSoon = 2;
    static constexpr int kLockedOut = 3;
    static constexpr int kNotConfigured = 4;

    static constexpr std::uint32_t kIterations = 100000;
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kGeneratedSaltBytes = 16;
    static constexpr std::size_t kMinSaltBytes = 16;
    static constexpr std::size_t kMaxSaltBytes = 128;
    static constexpr std::uint32_t kAllPermissions = 0x3F;

    // An empty clock means the steady clock.
    explicit UnattendedAuthManager(Clock clock = {});
    ~UnattendedAuthManager();
    UnattendedAuthManager(const UnattendedAuthManager&) = delete;
    UnattendedAuthManager& operator=(const UnattendedAuthManager&) = delete;

    // Salt of 16 to 128 bytes, verifier of exactly 32 bytes, not all zero.
    static bool IsUsableVerifier(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> verifier);
    // The 32-byte key, or empty when the salt is empty or the derivation fails. The caller wipes it.
    static std::vector<std::uint8_t> DeriveKey(std::string_view password, std::span<const std::uint8_t> salt);

    std::expected<void, common::Error> Initialize(const UnattendedAuthConfig& config);
    std::expected<void, common::Error> SetPassword(std::string_view password, std::uint32_t permissions);
    // One of the k* results above. Callers with a process-wide limiter consult it first, so that a
    // refused attempt costs no derivation.
    int VerifyPassword(std::string_view candidate);

    std::uint32_t GetPermissions() const { return permissions_; }
    bool IsUnattendedEnabled() const { return enabled_; }
    std::uint32_t GetFailedAttempts() const { return failedAttempts_; }
    bool IsInitialized() const { return initialized_; }
    std::uint64_t GetRemainingLockoutTimeMs() const;
    void Reset();

private:
    TimePoint Now() const;
    void ClearSecrets();

    Clock clock_;
    bool enabled_ = false;
    std::uint32_t permissions_ = kAllPermissions;
    std::vector<std::uint8_t> salt_;
    std::vector<std::uint8_t> verifier_;
    std::uint32_t failedAttempts_ = 0;
    TimePoint nextAttemptAt_{};
    bool initialized_ = false;
};

std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager();
std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager(UnattendedAuthManager::Clock clock);

}  // namespace vorlyn::auth
