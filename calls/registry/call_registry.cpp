#include "calls/registry/call_registry.h"

#include <algorithm>
#include <utility>

#include "calls/registry/call_connection_hooks.h"
#include "platform/clock.h"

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
    std::uint64_t endedCall = 0;
    {
        vorlyn::MutexLock lock(mutex_);
        if (token == 0 || token != reservedToken_) return;
        reservedToken_ = 0;
        callRemote_ = false;
        if (runningToken_ == token) {
            runningToken_ = 0;
            endedCall = token;
        }
    }
    if (endedCall != 0) EndCallRemotesThroughHook(endedCall);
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
    if (token == 0 || token != runningToken_ || callRemote_) return false;
    callRemote_ = true;
    return true;
}

void CallRegistry::EndCallRemote(std::uint64_t token) {
    vorlyn::MutexLock lock(mutex_);
    if (token != 0 && token == reservedToken_) callRemote_ = false;
}

bool CallRegistry::CallRemoteActive() const {
    vorlyn::MutexLock lock(mutex_);
    return callRemote_;
}

std::uint64_t CallRegistry::CurrentDirectCallToken() const {
    vorlyn::MutexLock lock(mutex_);
    return runningToken_;
}

bool CallRegistry::HostMeetingActive() const {
    vorlyn::MutexLock lock(mutex_);
    return meetingActive_;
}

void CallRegistry::SetHostMeetingActive(bool active) {
    std::uint64_t heldToken = 0;
    {
        vorlyn::MutexLock lock(mutex_);
        if (meetingActive_ != active) {
            bannedFingerprints_.clear();
            chatHostOnly_ = false;
        }
        if (active) {
            if (runningToken_ == 0) reservedToken_ = 0;
            meetingActive_ = true;
            return;
        }
        meetingActive_ = false;
        heldToken = reservedToken_;
        reservedToken_ = 0;
        runningToken_ = 0;
        callRemote_ = false;
    }
    if (heldToken != 0) RevokeCallRemotesThroughHook(heldToken);
}

void CallRegistry::SetOutgoingCallBusy(bool busy) {
    vorlyn::MutexLock lock(mutex_);
    outgoingCallBusy_ = busy;
}

void CallRegistry::BanFingerprint(const std::string& fingerprint) {
    if (fingerprint.empty()) return;
    vorlyn::MutexLock lock(mutex_);
    bannedFingerprints_.insert(fingerprint);
}

bool CallRegistry::IsBannedFromMeeting(const std::string& fingerprint) const {
    vorlyn::MutexLock lock(mutex_);
    return meetingActive_ && bannedFingerprints_.contains(fingerprint);
}

// The name and the group matter only to the roster of the call subsystem.
std::uint16_t CallRegistry::Join(std::string name, MemberSend send, bool inConversation,
                                  const std::optional<Moderation>& moderation) {
    vorlyn::MutexLock lock(mutex_);
    if (members_.size() >= kMaxMembers) return 0;
    while (nextId_ == kHostMember || nextId_ == kNoMember || members_.contains(nextId_)) ++nextId_;
    const std::uint16_t id = nextId_++;
    const Moderation kept = moderation.value_or(Moderation{.chatAllowed = !chatHostOnly_});
    members_.emplace(id, Member{.name = std::move(name),
                                .send = std::move(send),
                                .inConversation = inConversation,
                                .shareAllowed = kept.shareAllowed,
                                .chatAllowed = kept.chatAllowed,
                                .cameraAllowed = inConversation});
    return id;
}

void CallRegistry::Leave(std::uint16_t id) {
    vorlyn::MutexLock lock(mutex_);
    members_.erase(id);
    if (presenter_ == id) presenter_ = kNoMember;
}

CallRegistry::Moderation CallRegistry::TakeModeration(std::uint16_t id) const {
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(id);
    if (member == members_.end()) return Moderation{.chatAllowed = !chatHostOnly_};
    return Moderation{.chatAllowed = member->second.chatAllowed, .shareAllowed = member->second.shareAllowed};
}

bool CallRegistry::SendControlTo(std::uint16_t id, const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return false;
    MemberSend send;
    {
        vorlyn::MutexLock lock(mutex_);
        const auto member = members_.find(id);
        if (member == members_.end() || !member->second.send) return false;
        send = member->second.send;
    }
    return send(bytes, length);
}

void CallRegistry::SetMemberName(std::uint16_t id, std::string name) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) member->second.name = std::move(name);
}

void CallRegistry::SetDeviceState(std::uint16_t id, bool microphoneOn, bool cameraOn) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) {
        member->second.microphoneOn = microphoneOn;
        member->second.cameraOn = cameraOn;
    }
}

bool CallRegistry::AnyRemoteMicOn() const {
    vorlyn::MutexLock lock(mutex_);
    return std::ranges::any_of(members_, [](const auto& entry) { return entry.second.microphoneOn; });
}

void CallRegistry::SetShareCapable(std::uint16_t id, bool capable) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) member->second.shareCapable = capable;
}

void CallRegistry::NoteVoiceActivity(std::uint16_t id) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) {
        member->second.lastVoiceMs = platform::SteadyNanoseconds() / 1'000'000;
    }
}

std::vector<MemberSend> CallRegistry::RelayTargets(std::uint16_t from, bool shareCapableOnly) const {
    vorlyn::MutexLock lock(mutex_);
    std::vector<MemberSend> targets;
    if (!members_.contains(from)) return targets;
    for (const auto& [id, member] : members_) {
        if (id == from || !member.send || (shareCapableOnly && !member.shareCapable)) continue;
        targets.push_back(member.send);
    }
    return targets;
}

void CallRegistry::RelayFrom(std::uint16_t from, const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    for (const MemberSend& send : RelayTargets(from, false)) send(bytes, length);
}

void CallRegistry::RelayShare(std::uint16_t from, const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    if (PresenterId() != from) return;
    for (const MemberSend& send : RelayTargets(from, true)) send(bytes, length);
}

void CallRegistry::SendToAll(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    std::vector<MemberSend> targets;
    {
        vorlyn::MutexLock lock(mutex_);
        for (const auto& [id, member] : members_) {
            if (member.send) targets.push_back(member.send);
        }
    }
    for (const MemberSend& send : targets) send(bytes, length);
}

void CallRegistry::RequestStreamKeyframe(StreamClass stream, std::uint16_t sender) {
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(sender);
    if (member == members_.end()) return;
    (stream == StreamClass::kShare ? member->second.shareKeyframeWanted : member->second.cameraKeyframeWanted) = true;
}

bool CallRegistry::StreamKeyframeWanted(StreamClass stream, std::uint16_t sender) const {
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(sender);
    if (member == members_.end()) return false;
    return stream == StreamClass::kShare ? member->second.shareKeyframeWanted : member->second.cameraKeyframeWanted;
}

bool CallRegistry::RequestCameraPermission(std::uint16_t id, bool wants) {
    vorlyn::MutexLock lock(mutex_);
    const auto found = members_.find(id);
    if (found == members_.end() || found->second.inConversation) return false;
    Member& member = found->second;
    if (!wants) {
        member.cameraAllowed = false;
        member.cameraRequested = false;
        return false;
    }
    const bool fresh = !member.cameraAllowed && !member.cameraRequested;
    if (!member.cameraAllowed) member.cameraRequested = true;
    return fresh;
}

void CallRegistry::SetCameraAllowed(std::uint16_t id, bool allow) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) {
        member->second.cameraAllowed = allow;
        member->second.cameraRequested = false;
    }
}

bool CallRegistry::CameraAllowed(std::uint16_t id) const {
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(id);
    return member != members_.end() && member->second.cameraAllowed;
}

// Every camera is shown on the host until the host keeps a forwarding set.
bool CallRegistry::IsCameraForwarded(std::uint16_t /*id*/) const { return true; }

bool CallRegistry::RequestShare(std::uint16_t id, bool wants) {
    vorlyn::MutexLock lock(mutex_);
    const auto found = members_.find(id);
    if (found == members_.end()) return false;
    Member& member = found->second;
    if (!wants) {
        member.shareRequested = false;
        if (presenter_ == id) presenter_ = kNoMember;
        return false;
    }
    if (member.shareAllowed && (presenter_ == kNoMember || presenter_ == id)) {
        member.shareRequested = false;
        presenter_ = id;
        return true;
    }
    member.shareRequested = true;
    return false;
}

std::uint16_t CallRegistry::PresenterId() const {
    vorlyn::MutexLock lock(mutex_);
    return presenter_;
}

void CallRegistry::SetShareAllowed(std::uint16_t id, bool allow) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) member->second.shareAllowed = allow;
}

bool CallRegistry::ShareAllowed(std::uint16_t id) const {
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(id);
    return member != members_.end() && member->second.shareAllowed;
}

void CallRegistry::SetChatAllowed(std::uint16_t id, bool allow) {
    vorlyn::MutexLock lock(mutex_);
    if (const auto member = members_.find(id); member != members_.end()) member->second.chatAllowed = allow;
}

bool CallRegistry::ChatAllowed(std::uint16_t id) const {
    if (id == kHostMember) return true;
    vorlyn::MutexLock lock(mutex_);
    const auto member = members_.find(id);
    return member != members_.end() && member->second.chatAllowed;
}

void CallRegistry::SetChatHostOnly(bool hostOnly) {
    vorlyn::MutexLock lock(mutex_);
    if (chatHostOnly_ == hostOnly) return;
    chatHostOnly_ = hostOnly;
    for (auto& [id, member] : members_) member.chatAllowed = !hostOnly;
}

bool CallRegistry::ChatHostOnly() const {
    vorlyn::MutexLock lock(mutex_);
    return chatHostOnly_;
}

void CallRegistry::StartMeetingForTesting(std::set<std::string> bannedFingerprints) {
    vorlyn::MutexLock lock(mutex_);
    meetingActive_ = true;
    bannedFingerprints_ = std::move(bannedFingerprints);
}

void CallRegistry::SetCallStartFailsForTesting(bool fails) {
    vorlyn::MutexLock lock(mutex_);
    callStartFails_ = fails;
}

void CallRegistry::ResetForTesting() {
    vorlyn::MutexLock lock(mutex_);
    reservedToken_ = 0;
    runningToken_ = 0;
    callRemote_ = false;
    meetingActive_ = false;
    bannedFingerprints_.clear();
    outgoingCallBusy_ = false;
    callStartFails_ = false;
    members_.clear();
    presenter_ = kNoMember;
    chatHostOnly_ = false;
}

void CallRegistry::SetPresenterForTesting(std::uint16_t id) {
    vorlyn::MutexLock lock(mutex_);
    presenter_ = id;
}

}  // namespace vorlyn::hostcall
