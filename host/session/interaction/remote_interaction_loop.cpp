#include "host/session/interaction/remote_interaction_loop.h"

#include <chrono>

#include "foundation/logger.h"
#include "host/session/interaction/remote_interaction_queue.h"

namespace vorlyn {

namespace {

constexpr std::chrono::milliseconds kPopTimeout{50};

}  // namespace

void RunRemoteInteractionLoop(std::atomic<bool>& running) {
    common::Logger::GetCoreLogger()->info("[INPUT] Starting macOS RemoteInteractionLoop");
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    while (running.load()) {
        RemoteCommand command;
        queue.Pop(command, kPopTimeout);  // nothing applies commands yet: a popped one is dropped here
    }
    common::Logger::GetCoreLogger()->info("[INPUT] Stopped macOS RemoteInteractionLoop");
}

}  // namespace vorlyn
