#pragma once

// The host's connection slots, process-wide: the listener and the relay's host path take one for a
// connection before they start its thread, and the thread holds it until it ends. A connection
// counts as unauthorised until session authorisation admits it (MarkAuthorised), and unauthorised
// connections may hold at most half of the slots. A new connection that finds no room makes an
// unauthorised one give way, the oldest of the peer holding the most of them: that socket is shut
// down, which ends its thread, and its place passes to the newcomer at once. Only when authorised sessions hold every slot is a connection
// refused, so connections that never get to a session cannot keep a viewer out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlyn {

class HostConnectionSlot {
public:
    // A slot for the connection on `fd` (`peer` names it in the log), or nothing when
    // CurrentInboundLimits().connectionThreads authorised sessions hold every slot. The slot must
    // be given back before fd is closed: until then a newer connection may shut fd down.
    static std::optional<HostConnectionSlot> TryTake(int fd, const std::string& peer);
    // The connection on `fd` is admitted (marked as its accepting verdict goes out); it no longer
    // gives way to newer connections.
    static void MarkAuthorised(int fd);
    // Slots held now, counting connections that gave way until their threads give them back.
    static std::size_t InUse();

    HostConnectionSlot(HostConnectionSlot&& other) noexcept;
    HostConnectionSlot& operator=(HostConnectionSlot&&) = delete;
    HostConnectionSlot(const HostConnectionSlot&) = delete;
    HostConnectionSlot& operator=(const HostConnectionSlot&) = delete;
    ~HostConnectionSlot();

    // Gives the slot back now; the destructor then does nothing.
    void GiveBack();

private:
    explicit HostConnectionSlot(std::uint64_t id) : id_(id) {}
    std::uint64_t id_;  // 0 once given back or moved from
};

}  // namespace vorlyn
