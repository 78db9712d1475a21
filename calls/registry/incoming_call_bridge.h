#pragma once

// How the registry reaches the application's conversation state when an incoming direct call is
// answered or given up. The application installs the bridge at launch; it runs the work on its
// main thread while the caller waits.

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlyn::hostcall {

struct IncomingCallBridge {
    // Sets the application up for the answered call (calling CallRegistry::ConfigureDirectCall)
    // and reports whether it did.
    std::function<bool(std::uint64_t token, bool video)> prepare;
    // The call with this token ended before or after it was answered.
    std::function<void(std::uint64_t token)> cancel;
};

// Replaces the bridge; empty members remove theirs. Safe from any thread.
void InstallIncomingCallBridge(IncomingCallBridge bridge);

// The bridge's answer; none when no bridge is installed. Called without the registry's lock.
std::optional<bool> PrepareIncomingDirectCall(std::uint64_t token, bool video);
void CancelIncomingDirectCall(std::uint64_t token);

}  // namespace vorlyn::hostcall
