#include "calls/registry/call_registry.h"

#include <utility>

namespace vorlyn::hostcall {

CallRegistry& CallRegistry::Instance() {
    static auto& registry = *new CallRegistry;
    return registry;
}

std::uint64_t CallRegistry::ReserveDirectCall() {
    vorlyn::MutexLock lock(mutex_);
    if (meetingActive_ || outgoingCallBusy_ || reservedToken_ != 0 || runningToken_ != 0) return 0;
    if (++lastToken_ == 0) ++lastToken_;
    reservedToken_ = lastToken_;
    return reservedToken_;
}

void CallRegistry::ReleaseDirectCall(std::uint64_t token) {
    vorlyn::MutexLock lock(mutex_);
    if (token == 0 || token != reservedToken_) return;
    reservedToken_ = 0;
    if (runningToken_ == token) {
        runningToken_ = 0;
        callPeerFingerprint_.clear();
    }
}

// Whether the call carries video matters only to the media set-up of the call subsystem.
bool CallRegistry::BeginDirectCall(std::uint64_t token, bool /*withVideo*/) {
    vorlyn::MutexLock lock(mutex_);
    if (token == 0 || token != reservedToken_ || runningToken_ != 0) return false;
    if (callStartFails_) {
        reservedToken_ = 0;
        return false;
    }
    runningToken_ = token;
    return true;
}

bool CallRegistry::BeginCallRemote(std::uint64_t token) {
    vorlyn::MutexLock lock(mutex_);
    if (token == 0 || token != runningToken_) return false;
    return true;
}

std::uint64_t CallRegistry::CurrentDirectCallToken() const {
    vorlyn::MutexLock lock(mutex_);
    return runningToken_;
}

bool CallRegistry::HostMeetingActive() const {
    vorlyn::MutexLock lock(mutex_);
    return meetingActive_;
}

bool CallRegistry::IsBannedFromMeeting(const std::string& fingerprint) const {
    vorlyn::MutexLock lock(mutex_);
    return meetingActive_ && bannedFingerprints_.contains(fingerprint);
}

void CallRegistry::SetOutgoingCallBusy(bool busy) {
    vorlyn::MutexLock lock(mutex_);
    outgoingCallBusy_ = busy;
}

bool CallRegistry::IsDirectCallPeer(std::uint64_t token, const std::string& fingerprint) const {
    vorlyn::MutexLock lock(mutex_);
    return token != 0 && token == runningToken_ && !fingerprint.empty() && fingerprint == callPeerFingerprint_;
}

void CallRegistry::StartMeetingForTesting(std::set<std::string> bannedFingerprints) {
    vorlyn::MutexLock lock(mutex_);
    meetingActive_ = true;
    bannedFingerprints_ = std::move(bannedFingerprints);
}

void CallRegistry::AttachDirectCallPeerForTesting(std::uint64_t token, std::string fingerprint) {
    vorlyn::MutexLock lock(mutex_);
    if (token != 0 && token == runningToken_) callPeerFingerprint_ = std::move(fingerprint);
}

void CallRegistry::SetCallStartFailsForTesting(bool fails) {
    vorlyn::MutexLock lock(mutex_);
    callStartFails_ = fails;
}

void CallRegistry::ResetForTesting() {
    vorlyn::MutexLock lock(mutex_);
    reservedToken_ = 0;
    runningToken_ = 0;
    callPeerFingerprint_.clear();
    meetingActive_ = false;
    bannedFingerprints_.clear();
    outgoingCallBusy_ = false;
    callStartFails_ = false;
}

}  // namespace vorlyn::hostcall
