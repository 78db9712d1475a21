#include "net/auth/password_attempt_limiter.h"

#include <algorithm>

namespace vorlyn::auth {

namespace {

std::uint64_t WholeMilliseconds(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

PasswordAttemptLimiter& PasswordAttemptLimiter::Instance() {
    // Never destroyed: connection threads may still use it while the process exits.
    static PasswordAttemptLimiter* limiter = new PasswordAttemptLimiter();
    return *limiter;
}

PasswordAttemptLimiter::Verdict PasswordAttemptLimiter::Check(const std::string& key, TimePoint now) {
    vorlyn::MutexLock lock(mutex_);
    PruneLocked(now);
    if (recentFailures_.size() >= kGlobalFailureCeiling) {
        const TimePoint freeAt = recentFailures_.front() + kGlobalWindow;
        return {false, false, freeAt > now ? WholeMilliseconds(freeAt - now) : 0};
    }
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second.blockedUntil > now) {
        return {false, it->second.failures >= kLockoutFailures, WholeMilliseconds(it->second.blockedUntil - now)};
    }
    return {};
}

void PasswordAttemptLimiter::RecordFailure(const std::string& key, TimePoint now) {
    vorlyn::MutexLock lock(mutex_);
    PruneLocked(now);
    recentFailures_.push_back(now);
    if (entries_.size() >= kMaxKeys && !entries_.contains(key)) EvictOldestLocked();

    Entry& entry = entries_[key];
    ++entry.failures;
    entry.lastFailure = now;
    if (entry.failures >= kLockoutFailures) {
        entry.blockedUntil = now + kLockout;
    } else if (entry.failures >= kFirstBlockingFailure) {
        const auto block = kBaseBlock * (1u << (entry.failures - kFirstBlockingFailure));
        entry.blockedUntil = now + std::min<std::chrono::milliseconds>(block, kMaxBlock);
    }
}

void PasswordAttemptLimiter::RecordSuccess(const std::string& key) {
    vorlyn::MutexLock lock(mutex_);
    entries_.erase(key);
}

void PasswordAttemptLimiter::ResetForTests() {
    vorlyn::MutexLock lock(mutex_);
    entries_.clear();
    recentFailures_.clear();
}

void PasswordAttemptLimiter::PruneLocked(TimePoint now) {
    while (!recentFailures_.empty() && now - recentFailures_.front() >= kGlobalWindow) recentFailures_.pop_front();
    std::erase_if(entries_, [now](const auto& item) {
        const Entry& entry = item.second;
        return now - entry.lastFailure >= kForgetAfter && entry.blockedUntil <= now;
    });
}

void PasswordAttemptLimiter::EvictOldestLocked() {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    if (oldest != entries_.end()) entries_.erase(oldest);
}

}  // namespace vorlyn::auth
