/*
 * Keeps a restart credential in two roles, both filled by Asked and both guarded by one mutex. The
 * waiting request is bound to a session and ends with TakeAsked, WithdrawAsked or Failed. The last
 * credential is bound to a target and a time, and Recent offers it until it ages out, is forgotten
 * or the restart fails. Dials reach Recent through the function that InstallRestartCredentials
 * registers.
 */
#include "viewer/restart_credentials.h"

#include <cstdio>
#include <utility>

#include "foundation/logger.h"
#include "net/connect/dial_intent.h"

namespace vorlyn {

namespace {

// The nine digits of a device ID typed with or without blanks; empty for anything else, an address among them.
std::string DeviceIdDigits(const std::string& text) {
    if (text.find('.') != std::string::npos) return {};
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits.size() == 9 ? digits : std::string();
}

std::string RecentFromProcessStore(const std::string& target) { return RestartCredentials().Recent(target); }

}  // namespace

namespace restart {

std::string TokenToPassword(std::uint64_t first, std::uint64_t second) {
    char hex[33];
    // Zero padding gives each half 16 digits, so 32 and the terminator fill the buffer exactly.
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(second),
                  static_cast<unsigned long long>(first));
    std::string password = "vyrestart:" + std::string(hex, 32);
    platform::SecureWipe(hex, sizeof hex);
    return password;
}

}  // namespace restart

RestartCredentialStore::RestartCredentialStore(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point RestartCredentialStore::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void RestartCredentialStore::Asked(std::uint64_t session, const std::string& target, const std::string& credential) {
    // The clock is read before the lock is taken, so a supplied clock never runs under the mutex.
    const auto now = Now();
    MutexLock lock(mutex_);
    askedSession_ = session;
    askedPassword_.Set(credential);
    lastPassword_.Set(credential);
    lastTarget_ = target;
    lastAt_ = now;
}

void RestartCredentialStore::WithdrawAsked() {
    MutexLock lock(mutex_);
    askedSession_ = 0;
    askedPassword_.Clear();
}

std::optional<SecretText> RestartCredentialStore::TakeAsked(std::uint64_t session) {
    MutexLock lock(mutex_);
    // Session 0 stands for no waiting request, so it can never collect a credential.
    if (askedSession_ == 0 || askedSession_ != session) return std::nullopt;
    // The copy has to come before Clear, which wipes the stored characters.
    SecretText taken = askedPassword_;
    askedSession_ = 0;
    askedPassword_.Clear();
    return taken;
}

void RestartCredentialStore::Failed(std::uint64_t session) {
    MutexLock lock(mutex_);
    if (askedSession_ != 0 && askedSession_ == session) {
        askedSession_ = 0;
        askedPassword_.Clear();
    }
    lastPassword_.Clear();
}

std::string RestartCredentialStore::Recent(const std::string& target) const {
    const auto now = Now();
    MutexLock lock(mutex_);
    if (lastPassword_.Empty() || target.empty() || now - lastAt_ > kLifetime) return {};
    const std::string digits = DeviceIdDigits(target);
    // "123 456 789" matches a stored "123456789"; a target that is not a nine-digit ID must be
    // equal character for character.
    const bool matches = (!digits.empty() && digits == DeviceIdDigits(lastTarget_)) || target == lastTarget_;
    return matches ? lastPassword_.Text() : std::string();
}

void RestartCredentialStore::Forget() {
    MutexLock lock(mutex_);
    if (lastPassword_.Empty()) return;
    lastPassword_.Clear();
    lastTarget_.clear();
    common::Logger::GetCoreLogger()->info("[RESTART] The one-time restart pass is used up - forgotten.");
}

RestartCredentialStore& RestartCredentials() {
    // Never deleted, so threads still running at process exit cannot meet a destroyed store.
    static auto* store = new RestartCredentialStore();
    return *store;
}

void InstallRestartCredentials() { SetRestartPasswordSource(&RecentFromProcessStore); }

}  // namespace vorlyn
