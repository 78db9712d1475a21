#pragma once

// Shared by the remote-input tests: a published display plan, input packets and a running interaction loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture/source/display_plan.h"
#include "host/capture/source/display_snapshot.h"
#include "host/session/interaction/input_injection.h"
#include "host/session/interaction/remote_interaction_loop.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_messages.h"

namespace vorlyn::test {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(2ms)) {
        if (condition()) return true;
    }
    return condition();
}

// Publishes a ready plan of `displays` (global points) and returns its generation.
inline std::uint64_t PublishDisplays(const std::vector<macdisplay::Display>& displays) {
    const macdisplay::Plan plan = macdisplay::MakePlan(displays, true);
    const std::uint64_t generation =
        macdisplay::Publish(plan, macdisplay::Selection{.index = macdisplay::kSelectAll}, displays.size());
    macdisplay::MarkReady(generation);
    return generation;
}

inline stream::InputPacket Packet(std::uint32_t message, std::uint64_t wParam = 0, std::uint64_t lParam = 0) {
    return stream::InputPacket{.message = message, .wParam = wParam, .lParam = lParam};
}

// A pointer packet at a fraction of the canvas.
inline stream::InputPacket Mouse(std::uint32_t message, double fx, double fy, std::uint64_t wParam = 0) {
    return Packet(message, wParam, stream::PointerParam(stream::PointerFromFractions(fx, fy)));
}

inline RemoteCommand Input(const stream::InputPacket& packet, std::uint64_t source = 1) {
    RemoteCommand command;
    command.kind = RemoteCommand::kInput;
    command.packet = packet;
    command.source = source;
    return command;
}

inline RemoteCommand Action(std::uint64_t action, std::uint64_t source = 1) {
    RemoteCommand command;
    command.kind = RemoteCommand::kAction;
    command.packet = Packet(stream::kMessageActionCommand, action);
    command.source = source;
    return command;
}

// The interaction loop on a thread of its own, over a given injection, stopped and joined on destruction.
class RunningLoop {
public:
    explicit RunningLoop(InputInjection& injection, RemoteInteractionOptions options = {.typingPause = 0ms})
        : options_(options) {
        RemoteInteractionQueue::Instance().Reset();
        thread_ = std::thread([this, &injection] { RunRemoteInteractionLoop(running_, injection, options_); });
    }
    ~RunningLoop() { Stop(); }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;

    void Push(RemoteCommand command) { RemoteInteractionQueue::Instance().Push(std::move(command)); }
    // Waits until every pushed command was taken, then stops the loop after the one it applies.
    void Stop() {
        if (!thread_.joinable()) return;
        WaitUntil([] { return RemoteInteractionQueue::Instance().Size() == 0; });
        running_ = false;
        RemoteInteractionQueue::Instance().Stop();
        thread_.join();
        RemoteInteractionQueue::Instance().Reset();
    }

private:
    RemoteInteractionOptions options_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace vorlyn::test
