#pragma once

#include <atomic>
#include <chrono>

#include "host/session/interaction/input_injection.h"

namespace vorlyn {

struct RemoteInteractionOptions {
    // Between two pieces of typed clipboard text.
    std::chrono::milliseconds typingPause{2};
};

// The thread body that applies queued remote commands, one at a time, on the desktop named by DISPLAY; returns
// once `running` is false after the current command, having let go of everything remote input held.
void RunRemoteInteractionLoop(std::atomic<bool>& running);
// The same through a given injection.
void RunRemoteInteractionLoop(std::atomic<bool>& running, InputInjection& injection,
                              const RemoteInteractionOptions& options = {});

}  // namespace vorlyn
