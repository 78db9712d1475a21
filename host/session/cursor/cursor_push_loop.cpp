/*
 * Serves one viewer connection: it subscribes to the CursorBroadcaster while the pointer channel
 * is wanted and allowed, and writes the packets it receives to the socket, one record each. Its
 * flags are polled, so a change made on another thread takes effect on a later pass without a
 * signal. The subscription is given up when the channel goes off and again on the way out of the
 * loop.
 */
#include "host/session/cursor/cursor_push_loop.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/session/cursor/cursor_broadcaster.h"
#include "host/session/cursor/cursor_packets.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/record_sizes.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kWaitMs = 200;
constexpr auto kIdlePause = std::chrono::milliseconds(100);

bool ChannelAllowed(const std::atomic<bool>& meetingOrCall, const std::atomic<bool>& shareCapable) {
    return !meetingOrCall.load() || (hostcall::CallRegistry::Instance().PresenterId() == 0 && shareCapable.load());
}

}  // namespace

void CursorPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                    const std::atomic<bool>& cursorWanted, const std::atomic<bool>& meetingOrCall,
                    const std::atomic<bool>& shareCapable) {
    hostcursor::CursorBroadcaster& broadcaster = hostcursor::CursorBroadcaster::Instance();
    std::uint64_t subscription = 0;
    std::uint64_t updates = 0;
    std::vector<std::uint8_t> packet;
    while (g_appRunning.load() && running.load()) {
        if (!cursorWanted.load() || !ChannelAllowed(meetingOrCall, shareCapable)) {
            // Id 0 is ignored here, so idle passes may repeat the call. Zeroing the id makes the
            // next permitted pass subscribe afresh.
            broadcaster.Unsubscribe(subscription);
            subscription = 0;
            std::this_thread::sleep_for(kIdlePause);
            continue;
        }
        if (subscription == 0) subscription = broadcaster.Subscribe();
        // Waiting at most kWaitMs lets the loop notice a stop or a withdrawn channel even when no
        // packets arrive.
        if (!broadcaster.WaitForPacket(subscription, packet, kWaitMs)) continue;
        if (packet.empty() || packet.size() > stream::kMaxCursorBytes) continue;
        const std::vector<std::uint8_t> record = hostcursor::CursorRecord(packet);
        bool sent = false;
        {
            std::lock_guard lock(sendMutex);
            sent = SendAllBytes(socket, record.data(), record.size());
        }
        if (!sent) break;
        ++updates;
    }
    broadcaster.Unsubscribe(subscription);
    if (updates != 0) {
        common::Logger::GetCoreLogger()->info("{}: cursor channel ended - {} shape update(s) sent.", label, updates);
    }
}

}  // namespace vorlyn
