#pragma once

// What one host connection's threads share: the connection thread (admission, send loop, teardown), the upstream
// receiver and the clipboard, sound and cursor push loops. The connection thread owns it and joins every other
// thread before it goes away. Every writer of the socket holds sendMutex for each whole record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/session/registry/remote_command_gate.h"
#include "platform/clock.h"

namespace vorlyn {

inline std::int64_t SteadyMillisecondsNow() { return platform::SteadyNanoseconds() / 1'000'000; }

struct HostConnectionState {
    HostConnectionState(int socket, std::string connectionLabel)
        : fd(socket), label(std::move(connectionLabel)) {}
    HostConnectionState(const HostConnectionState&) = delete;
    HostConnectionState& operator=(const HostConnectionState&) = delete;

    const int fd;
    const std::string label;  // "DirectLanHost" or "VpsRelayHost": the first "{}" of every log line
    std::mutex sendMutex;
    // Set for remote control inside a call; its revocation stops the connection's writes and queued input.
    std::shared_ptr<RemoteCommandGate> gate;

    std::atomic<bool> running{true};
    std::atomic<bool> tabActive{true};              // 1235: false trickles tile frames at about one a second
    std::atomic<bool> displayNoticesWanted{false};  // 1271
    std::atomic<std::int64_t> lastTileAckMs{SteadyMillisecondsNow()};
    std::atomic<std::uint64_t> lastTileAckFrame{0};
    std::atomic<std::int64_t> lastUpstreamMs{SteadyMillisecondsNow()};
    std::atomic<bool> profileReceived{false};  // 1224
    std::atomic<bool> codecReported{false};    // 1246
    std::atomic<bool> audioWanted{false};      // 1236
    std::atomic<bool> cursorWanted{false};     // 1237
    std::atomic<bool> meetingOrCall{false};    // a meeting guest or call participant; 1242 sets it
    std::atomic<bool> shareCapable{false};     // from the participant's device state
    // Per connection, carried on every queued command: a viewer on this very machine.
    std::atomic<bool> loopback{false};
};

}  // namespace vorlyn
