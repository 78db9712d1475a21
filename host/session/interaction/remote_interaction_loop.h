#pragma once

#include <atomic>

namespace vorlyn {

// The thread body that applies queued remote commands; returns once `running` is false after the current command.
// Until input injection arrives, every popped command is dropped.
void RunRemoteInteractionLoop(std::atomic<bool>& running);

}  // namespace vorlyn
