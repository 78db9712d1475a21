#include "service/connection_slots.h"

#include <algorithm>

namespace vorlyn::service {
namespace {

std::uint32_t Capacity(Room room) {
    switch (room) {
        case Room::kShared: return kMaxConnections - 2;
        case Room::kRoot:
        case Room::kLease: return 1;
        case Room::kNone: break;
    }
    return 0;
}

}  // namespace

std::uint32_t* ConnectionSlots::CountOf(uid_t uid) {
    if (uid == 0) return &root_;
    const auto entry = std::ranges::find_if(perUser_, [uid](const auto& e) { return e.second != 0 && e.first == uid; });
    return entry == perUser_.end() ? nullptr : &entry->second;
}

bool ConnectionSlots::Admit(uid_t uid) {
    const std::lock_guard lock(mutex_);
    if (uid == 0) {
        if (root_ >= kMaxConnections) return false;
        ++root_;
        return true;
    }
    if (users_ >= kMaxUserConnections) return false;
    std::uint32_t* count = CountOf(uid);
    if (count == nullptr) {
        // Fewer than kMaxUserConnections connections leave an entry free.
        auto& entry = *std::ranges::find_if(perUser_, [](const auto& e) { return e.second == 0; });
        entry.first = uid;
        count = &entry.second;
    }
    if (*count >= kConnectionsPerUser) return false;
    ++*count;
    ++users_;
    return true;
}

bool ConnectionSlots::TakeRoom(Room room) {
    std::uint32_t& served = served_[static_cast<std::size_t>(room)];
    if (served >= Capacity(room)) return false;
    ++served;
    return true;
}

Room ConnectionSlots::Serve(uid_t uid, const std::function<bool()>& leaseCaller) {
    {
        const std::lock_guard lock(mutex_);
        if (TakeRoom(Room::kShared)) return Room::kShared;
        if (uid == 0 && TakeRoom(Room::kRoot)) return Room::kRoot;
        if (served_[static_cast<std::size_t>(Room::kLease)] >= Capacity(Room::kLease)) return Room::kNone;
    }
    // Who holds the console may take a while to learn; the slot is taken only if it is still free then.
    if (!leaseCaller()) return Room::kNone;
    const std::lock_guard lock(mutex_);
    return TakeRoom(Room::kLease) ? Room::kLease : Room::kNone;
}

void ConnectionSlots::Leave(uid_t uid, Room room) {
    const std::lock_guard lock(mutex_);
    if (room != Room::kNone) --served_[static_cast<std::size_t>(room)];
    std::uint32_t* count = CountOf(uid);
    if (count == nullptr || *count == 0) return;
    --*count;
    if (uid != 0) --users_;
}

std::uint32_t ConnectionSlots::Open() const {
    const std::lock_guard lock(mutex_);
    return root_ + users_;
}

}  // namespace vorlyn::service
