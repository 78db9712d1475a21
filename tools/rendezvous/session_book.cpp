#include "tools/rendezvous/session_book.h"

namespace vorlyn::rendezvous {

bool SessionBook::Issue(const std::string& sessionId, std::string viewerAddress, std::string hostAddress) {
    const Clock::time_point now = Clock::now();
    vorlyn::MutexLock lock(mutex_);
    DropExpired(now);
    if (entries_.contains(sessionId)) return false;
    if (entries_.size() >= capacity_ && !MakeRoomFor(viewerAddress)) return false;
    auto viewer = byViewer_.try_emplace(viewerAddress).first;
    Ids& viewerIds = viewer->second;
    const Ids::iterator inBook = ids_.insert(ids_.end(), sessionId);
    const Ids::iterator inViewer = viewerIds.insert(viewerIds.end(), sessionId);
    Recount(viewer->first, viewerIds.size() - 1, viewerIds.size());
    entries_.emplace(sessionId,
                     Entry{{std::move(viewerAddress), std::move(hostAddress)}, {}, now + lifetime_, inBook, inViewer});
    return true;
}

void SessionBook::Withdraw(const std::string& sessionId) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto found = entries_.find(sessionId); found != entries_.end()) Erase(found);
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
        if (entry.claimed[0] && entry.claimed[1]) Erase(found);
        return admission;
    }
    return std::unexpected(Refusal::NoSideForAddress);
}

void SessionBook::DropExpired(Clock::time_point now) {
    while (!ids_.empty()) {
        const auto oldest = entries_.find(ids_.front());
        if (oldest->second.expires > now) break;
        Erase(oldest);
    }
}

bool SessionBook::MakeRoomFor(const std::string& viewerAddress) {
    if (holders_.empty()) return false;
    const auto [most, heaviest] = *holders_.rbegin();
    const auto own = byViewer_.find(viewerAddress);
    const std::size_t held = own == byViewer_.end() ? 0 : own->second.size();
    if (most < held + 2) return false;
    Erase(entries_.find(byViewer_.find(heaviest)->second.front()));
    return true;
}

void SessionBook::Erase(Entries::iterator entry) {
    const auto viewer = byViewer_.find(entry->second.addresses[static_cast<std::size_t>(Side::Viewer)]);
    Ids& viewerIds = viewer->second;
    viewerIds.erase(entry->second.inViewer);
    Recount(viewer->first, viewerIds.size() + 1, viewerIds.size());
    if (viewerIds.empty()) byViewer_.erase(viewer);
    ids_.erase(entry->second.inBook);
    entries_.erase(entry);
}

void SessionBook::Recount(std::string_view viewer, std::size_t from, std::size_t to) {
    if (from == 0) {
        holders_.emplace(to, viewer);
        return;
    }
    auto node = holders_.extract({from, viewer});
    if (to == 0) return;
    node.value().first = to;
    holders_.insert(std::move(node));
}

}  // namespace vorlyn::rendezvous
