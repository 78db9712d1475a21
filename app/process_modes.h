#pragma once

#include <string>

// The process's entry: which mode the executable runs in, and with which exit code it ends.

namespace vorlyn::app {

// Exit codes of main besides those the modes return.
inline constexpr int kExitRootRefused = 77;          // a root start that is not the login-window host
inline constexpr int kExitBackgroundWithoutService = 78;
inline constexpr int kExitServiceNotReady = 75;

// The offscreen calls UI self-test: its output folder in, the exit code out.
using CallsUiPreview = int (*)(const std::string& folder);

// Takes the first mode that applies, in a fixed order, and returns the process exit code. The
// ordinary application ends the process itself at termination (AppDelegate::WillTerminate).
int RunMain(int argc, char** argv, CallsUiPreview callsUiPreview);

}  // namespace vorlyn::app
