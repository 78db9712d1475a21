#include "net/auth/unattended_auth_manager.h"

#include <algorithm>
#include <utility>

#include "foundation/logger.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::auth {

namespace {

constexpr std::uint32_t kMaxFailuresBeforeLockout = 5;
constexpr auto kBackoffUnit = std::chrono::milliseconds(50);
constexpr auto kLockout = std::chrono::seconds(30);
// The platform reports only success or failure, so a failure carries this generic status.
constexpr int kDerivationFailedStatus = -1;

common::Error KeyDerivationError() {
    return common::Error{common::ErrorCode::KeyDerivationFailed, common::ErrorCategory::Keychain,
                         "password key derivation failed", 0};
}

void Wipe(std::vector<std::uint8_t>& bytes) { platform::SecureWipe(bytes); }

}  // namespace

UnattendedAuthManager::UnattendedAuthManager(Clock clock) : clock_(std::move(clock)) {}

UnattendedAuthManager::~UnattendedAuthManager() { ClearSecrets(); }

bool UnattendedAuthManager::IsUsableVerifier(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> verifier) {
    if (salt.size() < kMinSaltBytes || salt.size() > kMaxSaltBytes || verifier.size() != kKeyBytes) return false;
    return std::any_of(verifier.begin(), verifier.end(), [](std::uint8_t b) { return b != 0; });
}

std::vector<std::uint8_t> UnattendedAuthManager::DeriveKey(std::string_view password,
                                                           std::span<const std::uint8_t> salt) {
    const auto& log = common::Logger::GetCoreLogger();
    if (salt.empty()) {
        log->error("UnattendedAuth: refusing to derive a key with no salt");
        return {};
    }
    std::vector<std::uint8_t> key(kKeyBytes);
    if (!platform::Pbkdf2HmacSha256(password, salt, kIterations, key)) {
        log->error("UnattendedAuth: CCKeyDerivationPBKDF failed ({})", kDerivationFailedStatus);
        Wipe(key);
        return {};
    }
    return key;
}

std::expected<void, common::Error> UnattendedAuthManager::Initialize(const UnattendedAuthConfig& config) {
    if (config.enabled && !IsUsableVerifier(config.salt, config.verifier)) {
        common::Logger::GetCoreLogger()->error(
            "UnattendedAuthManager: stored password verifier is malformed (salt {} bytes, hash {} bytes) - "
            "refusing it.",
            config.salt.size(), config.verifier.size());
        ClearSecrets();
        enabled_ = false;
        permissions_ = kAllPermissions;
        initialized_ = false;
        return common::Fail(common::ErrorCode::InvalidInput, "malformed password verifier",
                            common::ErrorCategory::Security);
    }
    ClearSecrets();
    enabled_ = config.enabled;
    permissions_ = config.permissions;
    salt_ = config.salt;
    verifier_ = config.verifier;
    failedAttempts_ = 0;
    nextAttemptAt_ = Now();
    initialized_ = true;
    common::Logger::GetCoreLogger()->info("UnattendedAuthManager initialized (Enabled: {}, Permissions: 0x{:02X})",
                                          enabled_, permissions_);
    return {};
}

std::expected<void, common::Error> UnattendedAuthManager::SetPassword(std::string_view password,
                                                                      std::uint32_t permissions) {
    Wipe(salt_);
    salt_.assign(kGeneratedSaltBytes, 0);
    // A zero salt from a failed generator would make the verifier precomputable: refuse instead.
    if (!platform::RandomBytes(salt_)) return std::unexpected(KeyDerivationError());

    std::vector<std::uint8_t> key = DeriveKey(password, salt_);
    if (key.size() != kKeyBytes) {
        Wipe(key);
        return std::unexpected(KeyDerivationError());
    }
    Wipe(verifier_);
    verifier_ = std::move(key);
    permissions_ = permissions;
    enabled_ = true;
    failedAttempts_ = 0;
    nextAttemptAt_ = Now();
    common::Logger::GetCoreLogger()->info("UnattendedAuthManager: Password configured successfully");
    return {};
}

int UnattendedAuthManager::VerifyPassword(std::string_view candidate) {
    if (!enabled_ || verifier_.empty()) return kNotConfigured;
    const auto& log = common::Logger::GetCoreLogger();

    const TimePoint now = Now();
    if (now < nextAttemptAt_) {
        ++failedAttempts_;
        if (failedAttempts_ < kMaxFailuresBeforeLockout) return kTooSoon;
        nextAttemptAt_ = now + kLockout;
        return kLockedOut;
    }

    std::vector<std::uint8_t> key = DeriveKey(candidate, salt_);
    if (key.size() != kKeyBytes || verifier_.size() != kKeyBytes) {
        log->error("UnattendedAuthManager: cannot verify (derived {} bytes, verifier {} bytes) - refusing.",
                   key.size(), verifier_.size());
        Wipe(key);
        return kWrongPassword;
    }
    const bool equal = platform::ConstantTimeEqual(key, verifier_);
    Wipe(key);

    if (equal) {
        failedAttempts_ = 0;
        log->info("UnattendedAuthManager: Authentication successful");
        return kVerified;
    }
    ++failedAttempts_;
    if (failedAttempts_ < kMaxFailuresBeforeLockout) {
        nextAttemptAt_ = now + kBackoffUnit * (1u << failedAttempts_);
        log->warn("UnattendedAuthManager: Authentication failed (Attempt {} / 5)", failedAttempts_);
        return kWrongPassword;
    }
    nextAttemptAt_ = now + kLockout;
    log->warn("UnattendedAuthManager: Too many failed attempts (Host locked out for 30s)");
    return kLockedOut;
}

std::uint64_t UnattendedAuthManager::GetRemainingLockoutTimeMs() const {
    const TimePoint now = Now();
    if (nextAttemptAt_ <= now) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextAttemptAt_ - now).count());
}

void UnattendedAuthManager::Reset() {
    ClearSecrets();
    enabled_ = false;
    permissions_ = kAllPermissions;
    failedAttempts_ = 0;
    nextAttemptAt_ = Now();
    initialized_ = false;
}

UnattendedAuthManager::TimePoint UnattendedAuthManager::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void UnattendedAuthManager::ClearSecrets() {
    Wipe(salt_);
    Wipe(verifier_);
    salt_.clear();
    verifier_.clear();
}

std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager() {
    return std::make_unique<UnattendedAuthManager>();
}

std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager(UnattendedAuthManager::Clock clock) {
    return std::make_unique<UnattendedAuthManager>(std::move(clock));
}

}  // namespace vorlyn::auth
