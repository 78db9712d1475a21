#include "calls/registry/call_registry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/meeting_bridge.h"
#include "calls/registry/media_gate.h"
#include "platform/clock.h"

namespace vorlyn {

std::atomic<bool> g_hostMeetingActive{false};

}  // namespace vorlyn

namespace vorlyn::hostcall {

using call::ConversationKind;

CallRegistry& CallRegistry::Instance() {
    static auto& registry = *new CallRegistry;
    return registry;
}

std::uint64_t CallRegistry::DefaultClock() {
    return static_cast<std::uint64_t>(platform::SteadyNanoseconds() / 1'000'000);
}

CallRegistry::CallRegistry(Clock clock) : clock_(clock) {}

CallRegistry::~CallRegistry() {
    std::vector<Member> members;
    {
        MutexLock lock(mutex_);
        members.swap(members_);
    }
    for (Member& member : members) {
        if (member.outbox) member.outbox->Stop();
    }
}

// ---- Lookups under the lock ----

CallRegistry::Member* CallRegistry::FindLocked(std::uint16_t id) {
    const auto member = std::ranges::find(members_, id, &Member::id);
    return member == members_.end() ? nullptr : &*member;
}

const CallRegistry::Member* CallRegistry::FindLocked(std::uint16_t id) const {
    const auto member = std::ranges::find(members_, id, &Member::id);
    return member == members_.end() ? nullptr : &*member;
}

bool CallRegistry::IsDirectLocked() const { return kind_ == ConversationKind::DirectCall; }

std::uint64_t CallRegistry::RunningDirectCallTokenLocked() const {
    return hosting_ && answered_ && !escalating_ && IsDirectLocked() ? token_ : 0;
}

bool CallRegistry::ShownByHostLocked(const Member& member) const { return !hosting_ || member.inConversation; }

std::size_t CallRegistry::ConversationMembersLocked() const {
    return static_cast<std::size_t>(std::ranges::count_if(members_, &Member::inConversation));
}

// ---- Queries ----

ConversationKind CallRegistry::Kind() const {
    MutexLock lock(mutex_);
    return kind_;
}

bool CallRegistry::HostMeetingActive() const {
    MutexLock lock(mutex_);
    return hosting_;
}

std::uint16_t CallRegistry::PresenterId() const {
    MutexLock lock(mutex_);
    return presenter_;
}

std::size_t CallRegistry::ParticipantCount() const {
    MutexLock lock(mutex_);
    return members_.size() + 1;
}

bool CallRegistry::CallActive() const {
    if (g_hostMeetingActive.load()) return true;
    MutexLock lock(mutex_);
    return hosting_ || !members_.empty();
}

bool CallRegistry::AnyRemoteMicOn() const {
    MutexLock lock(mutex_);
    return std::ranges::any_of(members_, &Member::mic);
}

bool CallRegistry::IsCameraForwarded(std::uint16_t id) const {
    MutexLock lock(mutex_);
    if (id == kHostMember) return hostCameraForwarded_;
    const Member* member = FindLocked(id);
    return member == nullptr || member->cameraForwarded;
}

std::string CallRegistry::NameOf(std::uint16_t id) const {
    MutexLock lock(mutex_);
    const Member* member = FindLocked(id);
    return member == nullptr ? std::string() : member->name;
}

std::uint64_t CallRegistry::DroppedFrames() { return OutboxDroppedFrames(); }

// ---- The direct-call slot ----

std::uint64_t CallRegistry::ReserveDirectCall() {
    if (media::MediaGate::Instance().cameraCallActive.load()) return 0;
    MutexLock lock(mutex_);
    if (hosting_ || outgoingBusy_ || token_ != 0 || !members_.empty()) return 0;
    token_ = lastToken_ + 1 == 0 ? 1 : lastToken_ + 1;
    lastToken_ = token_;
    ringing_ = answered_ = escalating_ = callRemote_ = false;
    return token_;
}

bool CallRegistry::BeginDirectCall(std::uint64_t token, bool video) {
    std::string hostName;
    {
        MutexLock lock(mutex_);
        if (token == 0 || token != token_ || answered_ || hosting_) return false;
        kind_ = ConversationKind::DirectCall;
        ringing_ = true;
        hostName = hostName_;
    }
    // Without a bridge the user has answered the session's own prompt: the call runs with the
    // current host name and the devices off.
    std::optional<bool> prepared = meetingbridge::PrepareIncomingDirectCall(token, video);
    if (!prepared) {
        ConfigureDirectCall(token, std::move(hostName), false, false);
        prepared = true;
    }
    if (!*prepared) {
        ReleaseDirectCall(token);
        return false;
    }
    {
        MutexLock lock(mutex_);
        if (token_ != token || outgoingBusy_ || !hosting_) return false;
        ringing_ = false;
        answered_ = true;
        kind_ = ConversationKind::DirectCall;
        ++generation_;
    }
    BroadcastRoster();
    return true;
}

bool CallRegistry::ConfigureDirectCall(std::uint64_t token, std::string hostName, bool mic, bool camera) {
    MutexLock lock(mutex_);
    if (token == 0 || token != token_ || !ringing_ || answered_ || outgoingBusy_) return false;
    hostName_ = std::move(hostName);
    hostMic_ = mic;
    hostCamera_ = camera;
    hosting_ = true;
    kind_ = ConversationKind::DirectCall;
    bannedFingerprints_.clear();
    chatHostOnly_ = false;
    return true;
}

void CallRegistry::ReleaseDirectCall(std::uint64_t token) {
    bool ended = false;
    {
        MutexLock lock(mutex_);
        if (token == 0 || token != token_) return;
        ended = ringing_ || (IsDirectLocked() && ConversationMembersLocked() == 0);
        token_ = 0;
        ringing_ = answered_ = callRemote_ = false;
        if (ended) {
            hosting_ = hostMic_ = hostCamera_ = false;
            kind_ = ConversationKind::Meeting;
            ++generation_;
        }
    }
    if (!ended) return;
    EndCallRemotesThroughHook(token);
    meetingbridge::CancelIncomingDirectCall(token);
}

std::uint64_t CallRegistry::CurrentDirectCallToken() const {
    MutexLock lock(mutex_);
    return RunningDirectCallTokenLocked();
}

bool CallRegistry::BeginCallRemote(std::uint64_t token) {
    {
        MutexLock lock(mutex_);
        if (token == 0 || token != RunningDirectCallTokenLocked() || callRemote_) return false;
        callRemote_ = true;
        presenter_ = kNoMember;
        ClearDirectShareGrantsLocked();
    }
    BroadcastRoster();
    return true;
}

void CallRegistry::EndCallRemote(std::uint64_t token) {
    {
        MutexLock lock(mutex_);
        if (token == 0 || token != token_ || !callRemote_) return;
        callRemote_ = false;
    }
    BroadcastRoster();
}

bool CallRegistry::CallRemoteActive() const {
    MutexLock lock(mutex_);
    return IsDirectLocked() && callRemote_;
}

void CallRegistry::SetOutgoingCallBusy(bool busy) {
    MutexLock lock(mutex_);
    outgoingBusy_ = busy;
}

void CallRegistry::SetHostMeetingActive(bool active) {
    std::uint64_t revoked = 0;
    {
        MutexLock lock(mutex_);
        if (hosting_ != active) {
            bannedFingerprints_.clear();
            chatHostOnly_ = false;
            ++generation_;
            if (token_ == 0) kind_ = ConversationKind::Meeting;
            if (active) {
                if (token_ != 0 && !ringing_ && !answered_) token_ = 0;
                hosting_ = true;
                return;
            }
            hosting_ = false;
        } else if (active) {
            return;
        }
        kind_ = ConversationKind::Meeting;
        revoked = token_;
        token_ = 0;
        ringing_ = answered_ = escalating_ = callRemote_ = false;
    }
    if (revoked != 0) RevokeCallRemotesThroughHook(revoked);
}

bool CallRegistry::ClearDirectShareGrantsLocked() {
    bool changed = false;
    for (Member& member : members_) {
        changed = changed || member.directShareGranted;
        member.directShareGranted = false;
    }
    return changed;
}

// ---- Tests ----

void CallRegistry::ResetForTesting() {
    std::vector<Member> members;
    {
        MutexLock lock(mutex_);
        members.swap(members_);
        preJoinHook_ = nullptr;
        kind_ = ConversationKind::Meeting;
        token_ = 0;
        ringing_ = answered_ = escalating_ = callRemote_ = outgoingBusy_ = false;
        hostName_ = "Host";
        hosting_ = hostMic_ = hostCamera_ = false;
        hostVoiceMs_ = 0;
        hostCameraForwarded_ = true;
        nextId_ = 1;
        presenter_ = kNoMember;
        bannedFingerprints_.clear();
        keyframeRequests_.clear();
        chatHostOnly_ = false;
        ++generation_;
    }
    for (Member& member : members) {
        if (member.outbox) member.outbox->Stop();
    }
    HostCallState().Clear();
}

}  // namespace vorlyn::hostcall
