#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/session/registry/remote_command_gate.h"
#include "host/session/stream/input_packet.h"

namespace vorlyn {

// One queued remote command; moved into and out of the queue, never copied.
struct RemoteCommand {
    static constexpr std::uint32_t kInput = 0;
    static constexpr std::uint32_t kClipboard = 1;
    static constexpr std::uint32_t kAction = 2;
    // The source connection sends nothing more: whatever its input holds down is let go.
    static constexpr std::uint32_t kConnectionEnded = 3;

    std::uint64_t sequence = 0;  // per connection, counted by the receiver that queued it
    std::uint32_t kind = kInput;
    stream::InputPacket packet;  // for an action, message 1234 with the action number in wParam
    std::uint8_t clipboardType = 0;
    std::vector<std::uint8_t> payload;  // clipboard content
    std::uint64_t hash = 0;             // content hash of a clipboard command
    // The source connection's gate; empty unless it is a remote-control connection inside a call.
    std::shared_ptr<RemoteCommandGate> gate;
    // The source connection (its socket); commands of one source keep their order and only they merge.
    std::uint64_t source = 0;
    // The source connection is a viewer on this very machine: its input is not injected.
    bool loopback = false;

    RemoteCommand() = default;
    RemoteCommand(RemoteCommand&&) = default;
    RemoteCommand& operator=(RemoteCommand&&) = default;
    RemoteCommand(const RemoteCommand&) = delete;
    RemoteCommand& operator=(const RemoteCommand&) = delete;
};

}  // namespace vorlyn
