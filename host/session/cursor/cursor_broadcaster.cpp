/*
 * Distributes cursor shape packets from a publisher to the subscribed viewers. Publish hands a
 * packet to the subscriber set and wakes the waiters; each viewer's thread collects its own
 * through WaitForPacket, using the id from Subscribe. The subscriber set is guarded by mutex_,
 * while the published count is atomic and read without it.
 */
#include "host/session/cursor/cursor_broadcaster.h"

#include "foundation/logger.h"
#include "host/session/cursor/cursor_publisher.h"

namespace vorlyn::hostcursor {

CursorBroadcaster& CursorBroadcaster::Instance() {
    // Allocated once and never deleted, so threads still running at process exit do not meet a
    // destroyed object.
    static auto* const broadcaster = new CursorBroadcaster();
    return *broadcaster;
}

std::uint64_t CursorBroadcaster::Subscribe() {
    std::uint64_t id = 0;
    std::size_t total = 0;
    {
        vorlyn::MutexLock lock(mutex_);
        id = subscribers_.Add();
        total = subscribers_.Count();
    }
    // Called with mutex_ already released, so a Publish set off by the reset could take the lock.
    ResetCursorClientCache();
    common::Logger::GetCoreLogger()->info("[CURSOR] Viewer subscribed to the shape channel (id={}, {} total)", id,
                                          total);
    return id;
}

void CursorBroadcaster::Unsubscribe(std::uint64_t id) {
    // Zero stands for no subscription here and in WaitForPacket.
    if (id == 0) return;
    std::size_t remaining = 0;
    {
        vorlyn::MutexLock lock(mutex_);
        if (!subscribers_.Remove(id)) return;
        remaining = subscribers_.Count();
    }
    packetsChanged_.notify_all();  // a waiter of the leaving subscriber returns at once
    common::Logger::GetCoreLogger()->info("[CURSOR] Viewer unsubscribed (id={}, {} remain, {} shapes published)", id,
                                          remaining, published_.load());
}

bool CursorBroadcaster::WaitForPacket(std::uint64_t id, std::vector<std::uint8_t>& packet, std::uint32_t timeoutMs) {
    if (id == 0) return false;
    vorlyn::MutexLock lock(mutex_);
    // The wait needs the native lock, because mutex_ must be released while sleeping for Publish
    // to get in.
    return hostmedia::WaitAndPop(subscribers_, packetsChanged_, lock.native(), id, packet,
                                 std::chrono::milliseconds(timeoutMs));
}

bool CursorBroadcaster::HasSubscribers() const {
    vorlyn::MutexLock lock(mutex_);
    return subscribers_.Count() != 0;
}

void CursorBroadcaster::Publish(const std::vector<std::uint8_t>& packet) {
    if (packet.empty()) return;
    {
        vorlyn::MutexLock lock(mutex_);
        if (subscribers_.Count() == 0) return;
        subscribers_.Publish(packet);
    }
    // Counts packets, not deliveries: one packet for three viewers adds 1, and one without
    // subscribers adds nothing.
    published_.fetch_add(1);
    packetsChanged_.notify_all();
}

std::uint64_t CursorBroadcaster::PublishedCount() const { return published_.load(); }

}  // namespace vorlyn::hostcursor
