#include "net/host_connection_slot.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "net/inbound_limits.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct Held {
    std::uint64_t id;
    int fd;
    std::string peer;
    bool authorised = false;
    bool gaveWay = false;  // shut down for a newer connection; its place is no longer counted

    bool Waiting() const { return !authorised && !gaveWay; }
};

// Slots in the order they were taken, oldest first.
class SlotTable {
public:
    std::optional<std::uint64_t> Take(int fd, const std::string& peer, std::size_t limit) {
        if (limit == 0) return std::nullopt;
        vorlyn::MutexLock lock(mutex_);
        const std::size_t unauthorisedLimit = std::max<std::size_t>(1, limit / 2);
        std::size_t counted = 0;
        std::size_t unauthorised = 0;
        for (const Held& slot : held_) {
            counted += slot.gaveWay ? 0 : 1;
            unauthorised += slot.Waiting() ? 1 : 0;
        }
        if ((counted >= limit || unauthorised >= unauthorisedLimit) && !MakeRoom(peer)) return std::nullopt;
        held_.push_back({++lastId_, fd, peer});
        return lastId_;
    }

    void MarkAuthorised(int fd) {
        vorlyn::MutexLock lock(mutex_);
        for (Held& slot : held_) {
            if (slot.fd == fd && !slot.gaveWay) slot.authorised = true;
        }
    }

    void GiveBack(std::uint64_t id) {
        vorlyn::MutexLock lock(mutex_);
        std::erase_if(held_, [id](const Held& slot) { return slot.id == id; });
    }

    std::size_t InUse() {
        vorlyn::MutexLock lock(mutex_);
        return held_.size();
    }

private:
    // Shuts down the oldest unauthorised connection of the peer that holds the most of them, so that
    // one peer's reconnects push out its own connections first and not the others'. Under the lock,
    // so that its owner cannot give the slot back and close the descriptor in between.
    bool MakeRoom(const std::string& newcomer) VORLYN_REQUIRES(mutex_) {
        auto oldest = held_.end();
        std::ptrdiff_t most = 0;
        for (auto slot = held_.begin(); slot != held_.end(); ++slot) {
            if (!slot->Waiting()) continue;
            const std::ptrdiff_t count = WaitingFrom(slot->peer);
            if (count > most) {
                most = count;
                oldest = slot;
            }
        }
        if (oldest == held_.end()) return false;
        ::shutdown(oldest->fd, SHUT_RDWR);
        oldest->gaveWay = true;
        common::Logger::GetCoreLogger()->warn(
            "[HOST] The connection from {} was not authorised yet; shut down to make room for {}.", oldest->peer,
            newcomer);
        return true;
    }

    std::ptrdiff_t WaitingFrom(const std::string& peer) const VORLYN_REQUIRES(mutex_) {
        std::ptrdiff_t count = 0;
        for (const Held& slot : held_) count += slot.Waiting() && slot.peer == peer ? 1 : 0;
        return count;
    }

    vorlyn::Mutex mutex_;
    std::vector<Held> held_ VORLYN_GUARDED_BY(mutex_);
    std::uint64_t lastId_ VORLYN_GUARDED_BY(mutex_) = 0;
};

SlotTable& Table() {
    static auto& table = *new SlotTable;
    return table;
}

}  // namespace

std::optional<HostConnectionSlot> HostConnectionSlot::TryTake(int fd, const std::string& peer) {
    const std::optional<std::uint64_t> id = Table().Take(fd, peer, CurrentInboundLimits().connectionThreads);
    if (!id) return std::nullopt;
    return HostConnectionSlot(*id);
}

void HostConnectionSlot::MarkAuthorised(int fd) { Table().MarkAuthorised(fd); }

std::size_t HostConnectionSlot::InUse() { return Table().InUse(); }

HostConnectionSlot::HostConnectionSlot(HostConnectionSlot&& other) noexcept : id_(other.id_) { other.id_ = 0; }

HostConnectionSlot::~HostConnectionSlot() { GiveBack(); }

void HostConnectionSlot::GiveBack() {
    if (id_ == 0) return;
    Table().GiveBack(id_);
    id_ = 0;
}

}  // namespace vorlyn
