#pragma once

// The host's registry of the call or meeting it hosts: the single direct-call slot, the meeting
// flag with its ban list and the busy state of an outgoing call. Everything is plain state under
// one mutex; every operation may be called from any thread.

#include <cstdint>
#include <set>
#include <string>

#include "platform/mutex.h"

namespace vorlyn::hostcall {

class CallRegistry {
public:
    static CallRegistry& Instance();

    // Reserves the direct-call slot and returns its new token (never 0); 0 while busy: a meeting
    // is hosted, an outgoing call is being placed, or the slot is reserved or in a call.
    std::uint64_t ReserveDirectCall();
    // Gives back a reserved slot, and ends its call when it had started. Other tokens do nothing.
    void ReleaseDirectCall(std::uint64_t token);
    // Starts the call of the reserved slot; false, with the slot released, when it cannot start.
    bool BeginDirectCall(std::uint64_t token, bool withVideo);
    // Attaches remote access to the running direct call with this token; false when not running.
    bool BeginCallRemote(std::uint64_t token);
    // The running direct call's token; 0 when none.
    std::uint64_t CurrentDirectCallToken() const;
    bool HostMeetingActive() const;
    bool IsBannedFromMeeting(const std::string& fingerprint) const;
    // While set, ReserveDirectCall refuses.
    void SetOutgoingCallBusy(bool busy);

    // The peer of the running direct call with this token is the process with this fingerprint.
    bool IsDirectCallPeer(std::uint64_t token, const std::string& fingerprint) const;

    // ---- For tests only: the call and meeting subsystem will drive these states itself. ----
    void StartMeetingForTesting(std::set<std::string> bannedFingerprints);
    void AttachDirectCallPeerForTesting(std::uint64_t token, std::string fingerprint);
    void SetCallStartFailsForTesting(bool fails);
    // Back to idle: no reservation, call, meeting or outgoing call.
    void ResetForTesting();

private:
    CallRegistry() = default;

    mutable vorlyn::Mutex mutex_;
    std::uint64_t lastToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t reservedToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t runningToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::string callPeerFingerprint_ VORLYN_GUARDED_BY(mutex_);
    bool meetingActive_ VORLYN_GUARDED_BY(mutex_) = false;
    std::set<std::string> bannedFingerprints_ VORLYN_GUARDED_BY(mutex_);
    bool outgoingCallBusy_ VORLYN_GUARDED_BY(mutex_) = false;
    bool callStartFails_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::hostcall
