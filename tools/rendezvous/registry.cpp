#include "tools/rendezvous/registry.h"

#include "tools/rendezvous/safe_text.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {

namespace {
constexpr std::size_t kTokenBytes = 16;
}

bool PeerLink::Send(std::string_view line) {
    vorlyn::MutexLock lock(mutex_);
    return !closed_ && SendAll(fd_, line);
}

void PeerLink::Close() {
    vorlyn::MutexLock lock(mutex_);
    closed_ = true;
}

std::expected<std::string, RegisterRefusal> Registry::Register(const std::string& id, std::optional<Endpoint> announced,
                                                               std::shared_ptr<PeerLink> link) {
    vorlyn::MutexLock lock(mutex_);
    const auto found = entries_.find(id);
    if (found != entries_.end()) {
        if (found->second.link != link) return std::unexpected(RegisterRefusal::IdInUse);
        found->second.announced = std::move(announced);
        return found->second.token;
    }
    std::string token = RandomHex(kTokenBytes);
    if (token.empty()) return std::unexpected(RegisterRefusal::NoRandomness);
    entries_.emplace(id, Registration{token, std::move(announced), std::nullopt, std::move(link)});
    return token;
}

void Registry::Unregister(const std::string& id, const PeerLink* link) {
    vorlyn::MutexLock lock(mutex_);
    const auto found = entries_.find(id);
    if (found != entries_.end() && found->second.link.get() == link) entries_.erase(found);
}

bool Registry::RecordProbe(const std::string& id, const std::string& token, Endpoint observed) {
    vorlyn::MutexLock lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.token != token) return false;
    found->second.observed = std::move(observed);
    return true;
}

std::optional<Registration> Registry::Find(const std::string& id) const {
    vorlyn::MutexLock lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vorlyn::rendezvous
