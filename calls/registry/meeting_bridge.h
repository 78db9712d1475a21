#pragma once

// How the host's call registry and the viewer's receive loop reach the application's conversation state: an
// incoming direct call was answered or let go, and an outgoing conversation session ended. The application
// installs the bridge at launch; the set-up of an answered call runs on its main thread while the caller waits,
// the other two only post there and return.

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlyn::meetingbridge {

struct Bridge {
    // Sets the application up for the answered call (calling CallRegistry::ConfigureDirectCall) and reports
    // whether it did.
    std::function<bool(std::uint64_t token, bool video)> prepareIncomingDirectCall;
    // The call with this token ended before or after it was answered.
    std::function<void(std::uint64_t token)> cancelIncomingDirectCall;
    // The viewer session with this id carried a call or meeting and has ended.
    std::function<void(std::uint64_t sessionId)> finishOutgoingCall;
};

// Replaces the bridge; empty members remove theirs. Safe from any thread.
void Install(Bridge bridge);

// The bridge's answer; none when no bridge is installed. Called without the registry's lock, any thread.
std::optional<bool> PrepareIncomingDirectCall(std::uint64_t token, bool video);
void CancelIncomingDirectCall(std::uint64_t token);
void FinishOutgoingCall(std::uint64_t sessionId);

}  // namespace vorlyn::meetingbridge
