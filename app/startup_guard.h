#pragma once

#include <functional>

namespace vorlyn::app {

// Exit code of a start-up that failed half-way.
inline constexpr int kStartupFailedExit = 70;

// Runs the start-up steps. An exception half-way stops the remaining steps: it is logged at critical
// level ("[ERROR] Exception in applicationDidFinishLaunching: ...") and the process ends at once with
// kStartupFailedExit, rather than running on half started.
void RunGuardedStartup(const std::function<void()>& steps);

}  // namespace vorlyn::app
