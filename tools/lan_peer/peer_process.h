#pragma once

// What both modes of vorlyn-lan-peer share: the machine-readable output, the secret from the
// environment and the main-thread loop that ends on SIGTERM. Logging, identity and the connection
// handlers start as in the application (app/engine/engine_start.h).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::lanpeer {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitRefused = 2;      // dial: the host refused the session
inline constexpr int kExitDialFailed = 3;   // dial: the connect road gave up
inline constexpr int kExitNoOutcome = 4;    // dial: nothing decided within the time limit
inline constexpr int kExitStartFailed = 5;  // identity, password or sockets could not be set up
inline constexpr int kExitTransferFailed = 6;  // dial: the --get or --put did not finish
inline constexpr int kExitSessionEnded = 7;    // dial: the host ended the meeting session

// The environment variable that carries the password (never the command line, where every user
// of the machine could read it).
inline constexpr const char* kPasswordVariable = "VORLYN_PEER_PASSWORD";

// Writes "PEER <line>" on standard output at once; control characters become spaces, so every
// report is one line that log lines on the same stream cannot split.
void Report(std::string_view line);

// The password from the environment, removed from it so that nothing started later inherits it.
std::optional<std::string> TakePassword();

// Ignores SIGPIPE and turns SIGTERM and SIGINT into a stop request.
void InstallSignalHandlers();
// Runs `handler` when `signal` arrives (the tests' SIGUSR1 and SIGUSR2 requests).
void HandleSignal(int signal, void (*handler)(int));

// Runs the main queue until `done` returns true, SIGTERM or SIGINT arrives, or `limit` passes.
// True when `done` ended it.
bool RunMainLoop(std::chrono::milliseconds limit, const std::function<bool()>& done);

// Ends the process with `code` without waiting for detached connection threads: the run flag is
// cleared and the logger flushed first.
[[noreturn]] void Exit(int code);

}  // namespace vorlyn::lanpeer
