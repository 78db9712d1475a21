#include "tools/rendezvous/session_book.h"

namespace vorlyn::rendezvous {

bool SessionBook::Issue(const std::string& sessionId, std::string viewerAddress, std::string hostAddress) {
    const Clock::time_point now = Clock::now();
    vorlyn::MutexLock lock(mutex_);
    DropExpired(now);
    // Counting the expiry queue bounds it as well as the ids, which it never has fewer of.
    if (expiries_.size() >= capacity_) return false;
    const Clock::time_point expires = now + lifetime_;
    const auto [entry, issued] =
        entries_.try_emplace(sessionId, Entry{{std::move(viewerAddress), std::move(hostAddress)}, {}, expires});
    if (!issued) return false;
    expiries_.emplace_back(expires, sessionId);
    return true;
}

void SessionBook::Withdraw(const std::string& sessionId) {
    vorlyn::MutexLock lock(mutex_);
    entries_.erase(sessionId);
}

std::expected<SessionBook::Admission, SessionBook::Refusal> SessionBook::Claim(const std::string& sessionId,
                                                                               std::string_view address) {
    vorlyn::MutexLock lock(mutex_);
    DropExpired(Clock::now());
    const auto found = entries_.find(sessionId);
    if (found == entries_.end()) return std::unexpected(Refusal::NotIssued);
    Entry& entry = found->second;
    for (const Side side : {Side::Viewer, Side::Host}) {
        const auto index = static_cast<std::size_t>(side);
        if (entry.claimed[index] || entry.addresses[index] != address) continue;
        entry.claimed[index] = true;
        const Admission admission{side, entry.expires};
        if (entry.claimed[0] && entry.claimed[1]) entries_.erase(found);
        return admission;
    }
    return std::unexpected(Refusal::NoSideForAddress);
}

void SessionBook::DropExpired(Clock::time_point now) {
    while (!expiries_.empty() && expiries_.front().first <= now) {
        const auto found = entries_.find(expiries_.front().second);
        if (found != entries_.end() && found->second.expires == expiries_.front().first) entries_.erase(found);
        expiries_.pop_front();
    }
}

}  // namespace vorlyn::rendezvous
