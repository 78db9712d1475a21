/*
 * Admits and removes call participants and records their names, devices and voice activity.
 * Members live in members_ under mutex_; joinMutex_ additionally keeps joins in single file,
 * because Join has to let go of mutex_ while outside code runs. The usual pattern is to change
 * state under the lock, remember what happened, release the lock, and then send the roster or ask
 * for keyframes. Changes that alter nothing return early, so repeated reports cause no roster
 * traffic.
 */
#include <algorithm>
#include <system_error>
#include <utility>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/local_media_sources.h"
#include "calls/wire/call_roster.h"
#include "foundation/logger.h"

namespace vorlyn::hostcall {

namespace {
const std::shared_ptr<spdlog::logger>& MembershipLog() { return common::Logger::GetCoreLogger(); }
}  // namespace

// The counter moves on past each id it gives out, so the id of someone who left is not reused
// until the 16-bit counter has wrapped. If 5 and 6 are taken and nextId_ is 5, the result is 7 and
// nextId_ becomes 8. The search needs at least one free id to end; Join checks the member limit
// first.
std::uint16_t CallRegistry::NextFreeIdLocked() {
    const auto usable = [this](std::uint16_t id) VORLYN_REQUIRES(mutex_) {
        return id != kHostMember && id != kNoMember && FindLocked(id) == nullptr;
    };
    while (!usable(nextId_)) ++nextId_;
    const std::uint16_t id = nextId_++;
    while (nextId_ == kHostMember || nextId_ == kNoMember) ++nextId_;
    return id;
}

// Returns the new id, or 0 when the participant is refused. An empty send function gives a member
// without an outbox.
std::uint16_t CallRegistry::Join(std::string name, MemberSend send, bool inConversation, const Moderation* moderation) {
    MutexLock admission(joinMutex_);
    MutexLock lock(mutex_);
    // A call that has a token accepts nobody into the conversation until it has been answered.
    if (inConversation && token_ != 0 && !answered_) return 0;

    bool escalatingHere = false;
    if (inConversation && IsDirectLocked() && ConversationMembersLocked() > 0) {
        // A third party: the direct call becomes a meeting, which remote control cannot follow.
        const PreJoinHook hook = preJoinHook_;
        // mutex_ is about to be released, so the call may end or be replaced meanwhile. The
        // generation tells afterwards whether this is still the same one.
        const std::uint64_t generation = generation_;
        const std::uint64_t token = token_;
        escalating_ = true;
        escalatingHere = true;
        // The hooks run without mutex_, so they can take their time or call back into the
        // registry's state. joinMutex_ stays held, so no second join slips in; a hook must
        // therefore not call Join itself.
        lock.unlock();
        if (token != 0) EndCallRemotesThroughHook(token);
        const bool admitted = !hook || hook();
        lock.lock();
        if (!admitted) {
            // With another generation the flag belongs to a later call and must be left as it is.
            if (generation_ == generation) escalating_ = false;
            return 0;
        }
        if (generation_ != generation || !hosting_) return 0;
    }

    if (members_.size() >= kMaxMembers) {
        MembershipLog()->warn("[CALL] Party is full ({}); refusing another participant.", kMaxCallParticipants);
        if (escalatingHere) escalating_ = false;
        return 0;
    }

    Member member;
    try {
        if (send) member.outbox = std::make_shared<Outbox>(std::move(send));
    } catch (const std::system_error& error) {
        MembershipLog()->error("[CALL] No send queue for a new participant: {}", error.what());
        if (escalatingHere) escalating_ = false;
        return 0;
    }
    member.id = NextFreeIdLocked();
    member.name = std::move(name);
    member.inConversation = inConversation;
    // Participants in the conversation may send their camera at once; others must go through
    // RequestCameraPermission.
    member.cameraAllowed = inConversation;
    member.chatAllowed = !chatHostOnly_;
    if (moderation != nullptr) {
        // A carried-over chat setting counts only if the host has not switched the chat mode
        // since. Taken at generation 3 and used at 4, it is ignored and the current mode decides.
        if (moderation->chatGeneration == chatGeneration_) member.chatAllowed = moderation->chatAllowed != 0;
        member.shareAllowed = moderation->shareAllowed != 0;
    }

    // The newcomer needs a keyframe of every camera it will see and of the presented screen.
    for (Member& other : members_) {
        if (other.inConversation == inConversation && other.camera && other.cameraForwarded) {
            other.cameraKeyframeWanted = true;
        }
        if (other.id == presenter_) other.shareKeyframeWanted = true;
    }
    const std::uint16_t id = member.id;
    members_.push_back(std::move(member));

    if (inConversation) {
        // The newcomer is already in members_, so two means somebody was in the conversation
        // before.
        if (IsDirectLocked() && ConversationMembersLocked() >= 2) kind_ = call::ConversationKind::Meeting;
        if (IsDirectLocked()) {
            escalating_ = false;
        } else {
            callRemote_ = false;
        }
    } else if (IsDirectLocked()) {
        escalating_ = false;
    }
    // Released by hand because the broadcast below runs without either lock.
    lock.unlock();
    admission.unlock();

    MembershipLog()->info("[CALL] Participant {} joined.", id);
    RequestLocalCameraKeyframe();
    BroadcastRoster();
    return id;
}

// Must not run on the member's own sending thread, because Stop joins that thread.
void CallRegistry::Leave(std::uint16_t id) {
    if (id == kHostMember) return;
    std::shared_ptr<Outbox> outbox;
    {
        MutexLock lock(mutex_);
        const auto member = std::ranges::find(members_, id, &Member::id);
        if (member == members_.end()) return;
        // The outbox is taken out under the lock but stopped after it: Stop waits for a send in
        // progress, which would otherwise hold up the whole registry.
        outbox = std::move(member->outbox);
        members_.erase(member);
        if (presenter_ == id) presenter_ = kNoMember;
    }
    if (outbox) outbox->Stop();
    MembershipLog()->info("[CALL] Participant {} left.", id);
    BroadcastRoster();
}

// Changes nothing in the registry. To carry settings over to a new Join, it has to be called
// before Leave; afterwards the id is unknown and the defaults come back.
CallRegistry::Moderation CallRegistry::TakeModeration(std::uint16_t id) const {
    MutexLock lock(mutex_);
    const Member* member = FindLocked(id);
    if (member == nullptr) return {.chatAllowed = !chatHostOnly_, .shareAllowed = 0, .chatGeneration = chatGeneration_};
    return {.chatAllowed = member->chatAllowed,
            .shareAllowed = member->shareAllowed,
            .chatGeneration = chatGeneration_};
}

void CallRegistry::SetPreJoinAdmissionHook(PreJoinHook hook) {
    MutexLock lock(mutex_);
    // After the swap the parameter holds the old hook, which is destroyed after the lock is
    // released, so its destructor cannot block on mutex_.
    preJoinHook_.swap(hook);
}

void CallRegistry::SetDeviceState(std::uint16_t id, bool mic, bool camera) {
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        if (member == nullptr || (member->mic == mic && member->camera == camera)) return;
        member->mic = mic;
        member->camera = camera;
    }
    BroadcastRoster();
}

void CallRegistry::SetMemberName(std::uint16_t id, std::string name) {
    if (id == kHostMember || name.empty()) return;
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        if (member == nullptr || member->name == name) return;
        member->name = std::move(name);
    }
    BroadcastRoster();
}

void CallRegistry::SetShareCapable(std::uint16_t id, bool capable) {
    MutexLock lock(mutex_);
    if (Member* member = FindLocked(id)) member->shareCapable = capable;
}

void CallRegistry::SetHostDeviceState(bool mic, bool camera) {
    {
        MutexLock lock(mutex_);
        if (hostMic_ == mic && hostCamera_ == camera) return;
        hostMic_ = mic;
        hostCamera_ = camera;
    }
    BroadcastRoster();
}

void CallRegistry::SetHostName(std::string name) {
    {
        MutexLock lock(mutex_);
        if (hostName_ == name) return;
        hostName_ = std::move(name);
    }
    BroadcastRoster();
}

// Speaking can change whose cameras are forwarded, so the choice is worked out again here.
void CallRegistry::NoteVoiceActivity(std::uint16_t id) {
    bool changed = false;
    bool hostNewlyForwarded = false;
    {
        MutexLock lock(mutex_);
        const std::uint64_t now = clock_();
        if (id == kHostMember) {
            hostVoiceMs_ = now;
        } else if (Member* member = FindLocked(id)) {
            member->lastVoiceMs = now;
        } else {
            return;
        }
        changed = RecomputeForwardedLocked(hostNewlyForwarded);
    }
    // Viewers who start to receive the host's camera cannot decode it before a keyframe arrives.
    if (hostNewlyForwarded) RequestLocalCameraKeyframe();
    if (changed) BroadcastRoster();
}

}  // namespace vorlyn::hostcall
