#pragma once

// The one queue between the upstream receivers of every viewer connection and the single thread that applies
// remote input and remote actions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "host/session/registry/remote_command_gate.h"
#include "host/session/stream/input_packet.h"
#include "platform/mutex.h"

namespace vorlyn {

// One queued remote command; moved into and out of the queue, never copied.
struct RemoteCommand {
    static constexpr std::uint32_t kInput = 0;
    static constexpr std::uint32_t kClipboard = 1;
    static constexpr std::uint32_t kAction = 2;

    std::uint64_t sequence = 0;  // per connection, counted by the receiver that queued it
    std::uint32_t kind = kInput;
    stream::InputPacket packet;  // for an action, message 1234 with the action number in wParam
    std::uint8_t clipboardType = 0;
    std::vector<std::uint8_t> payload;  // clipboard content
    std::uint64_t hash = 0;             // content hash of a clipboard command
    // The source connection's gate; empty unless it is a remote-control connection inside a call.
    std::shared_ptr<RemoteCommandGate> gate;
    // The source connection is a viewer on this very machine: its input is not injected.
    bool loopback = false;

    RemoteCommand() = default;
    RemoteCommand(RemoteCommand&&) = default;
    RemoteCommand& operator=(RemoteCommand&&) = default;
    RemoteCommand(const RemoteCommand&) = delete;
    RemoteCommand& operator=(const RemoteCommand&) = delete;
};

class RemoteInteractionQueue {
public:
    // The process-wide queue, made on first use and never destroyed.
    static RemoteInteractionQueue& Instance();

    // Appends the command and wakes the consumer.
    void Push(RemoteCommand command);
    // Waits at most `timeout` for a command or the stop flag. True with the front command moved into `out` (also
    // while stopping); false when the queue stayed empty or is empty and stopping.
    bool Pop(RemoteCommand& out, std::chrono::milliseconds timeout);
    // Drops every queued command and clears the stop flag.
    void Reset();
    // Sets the stop flag and wakes every waiter.
    void Stop();

    std::size_t Size() const;
    bool Stopping() const { return stop_.load(); }

private:
    mutable Mutex mutex_;
    std::condition_variable changed_;
    std::deque<RemoteCommand> commands_ VORLYN_GUARDED_BY(mutex_);
    std::atomic<bool> stop_{false};
};

}  // namespace vorlyn
