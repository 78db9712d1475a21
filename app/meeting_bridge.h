#pragma once

// The application's side of the meeting bridge: the call registry asks, from the session authorisation's thread,
// to set the application up for an answered incoming call and tells it when the call was let go; the viewer's
// receive loop tells it that an outgoing conversation ended. The set-up runs on the main thread while the caller
// waits (at once when the caller is the main thread); a main thread that does not get to it within
// kPrepareTimeout leaves the call unanswered, and the registry releases it. The other two are posted to the main
// queue.

#include <chrono>
#include <cstdint>

namespace vorlyn::app {

inline constexpr std::chrono::seconds kPrepareTimeout{10};

// What runs on the main thread; the direct calls implement it.
class MeetingBridgeTarget {
public:
    virtual ~MeetingBridgeTarget() = default;
    virtual bool PrepareIncomingDirectCall(std::uint64_t token, bool video) = 0;
    virtual void CancelIncomingDirectCall(std::uint64_t token) = 0;
    virtual void FinishOutgoingCall(std::uint64_t sessionId) = 0;
};

// Installs the bridge into the registry. Called once at launch. `timeout` is the longest wait for the main thread
// (tests shorten it).
void InstallMeetingBridge(std::chrono::milliseconds timeout = kPrepareTimeout);

// The object the bridge's work runs on; null (the default) answers every incoming call with false and drops the
// rest. Main thread only; a target removes itself before it is destroyed.
void SetMeetingBridgeTarget(MeetingBridgeTarget* target);

}  // namespace vorlyn::app
