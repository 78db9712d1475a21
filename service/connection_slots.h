#pragma once

// Who may hold the control socket's connections at once. A connection counts against its uid's share from
// its accept to its close, so no one uid can take more than its share, whatever it sends or keeps silent.
// Only once its caller's checks have passed does it take one of the serving slots: six shared by everyone,
// one kept for root and one kept for the console user's host lease.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace vorlyn::service {

// Connections served at once, the kept rooms included.
inline constexpr std::uint32_t kMaxConnections = 8;
// Connections one uid other than root holds at once, checked or served: room for a host's pulse, a setup
// window's save and its status refresh at the same moment. Root's share is kMaxConnections.
inline constexpr std::uint32_t kConnectionsPerUser = 3;
// Connections all uids other than root hold at once, checked or served.
inline constexpr std::uint32_t kMaxUserConnections = 16;

// The serving slot a connection holds.
enum class Room : std::uint8_t {
    kNone,    // not served (yet)
    kShared,  // one of the slots anyone may take
    kRoot,    // the slot kept for root
    kLease,   // the slot kept for the console user's host lease
};

class ConnectionSlots {
public:
    // Counts a new connection of `uid`; false, counting nothing, when the uid holds its share already or the
    // users other than root hold kMaxUserConnections.
    bool Admit(uid_t uid);

    // A serving slot for an admitted connection of `uid`: a shared one, else root's kept one for root, else
    // the lease's kept one when `leaseCaller` (asked without the lock held, only then) says this caller may
    // hold the console user's lease. kNone when none is free; the connection stays admitted.
    Room Serve(uid_t uid, const std::function<bool()>& leaseCaller);

    // Ends a connection admitted for `uid` that holds `room`.
    void Leave(uid_t uid, Room room);

    // Connections admitted and not yet left.
    std::uint32_t Open() const;

private:
    // The count of `uid`'s connections; nullptr for a uid other than root that holds none.
    std::uint32_t* CountOf(uid_t uid);
    bool TakeRoom(Room room);

    mutable std::mutex mutex_;
    std::uint32_t root_ = 0;  // root's connections
    std::uint32_t users_ = 0;  // everyone else's
    // Each uid other than root with connections, and how many; a free entry has the count 0.
    std::array<std::pair<uid_t, std::uint32_t>, kMaxUserConnections> perUser_{};
    std::array<std::uint32_t, 4> served_{};  // by Room
};

}  // namespace vorlyn::service
