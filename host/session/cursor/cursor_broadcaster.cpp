#include "host/session/cursor/cursor_broadcaster.h"

#include "foundation/logger.h"
#include "host/session/cursor/cursor_publisher.h"

namespace vorlyn::hostcursor {

CursorBroadcaster& CursorBroadcaster::Instance() {
    static auto* const broadcaster = new CursorBroadcaster();
    return *broadcaster;
}

std::uint64_t CursorBroadcaster::Subscribe() {
    const auto [id, total] = hub_.Subscribe();
    ResetCursorClientCache();
    common::Logger::GetCoreLogger()->info("[CURSOR] Viewer subscribed to the shape channel (id={}, {} total)", id,
                                          total);
    return id;
}

void CursorBroadcaster::Unsubscribe(std::uint64_t id) {
    if (id == 0) return;
    const std::optional<std::size_t> remaining = hub_.Unsubscribe(id);
    if (!remaining) return;
    common::Logger::GetCoreLogger()->info("[CURSOR] Viewer unsubscribed (id={}, {} remain, {} shapes published)", id,
                                          *remaining, published_.load());
}

bool CursorBroadcaster::WaitForPacket(std::uint64_t id, std::vector<std::uint8_t>& packet, std::uint32_t timeoutMs) {
    if (id == 0) return false;
    return hub_.WaitFor(id, packet, std::chrono::milliseconds(timeoutMs));
}

void CursorBroadcaster::Publish(const std::vector<std::uint8_t>& packet) {
    if (packet.empty()) return;
    if (hub_.Publish(packet)) published_.fetch_add(1);
}

std::uint64_t CursorBroadcaster::PublishedCount() const { return published_.load(); }

}  // namespace vorlyn::hostcursor
