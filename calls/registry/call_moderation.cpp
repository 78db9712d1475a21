/*
 * Holds the host's decisions on who may send a camera, present, chat or come back. Requests set a
 * pending flag on the member, the host's answer clears it, and the roster broadcast that follows
 * tells everyone. presenter_ names the single presenter or kNoMember. Meetings and direct calls
 * follow separate rules for sharing: a meeting keeps a lasting permission per member, while a
 * direct call answers each numbered request by itself. State changes happen under mutex_, and
 * logging and broadcasting come after it is released.
 */
#include <algorithm>

#include "calls/registry/call_policy.h"
#include "calls/registry/call_registry.h"
#include "foundation/logger.h"

namespace vorlyn::hostcall {

namespace {
const std::shared_ptr<spdlog::logger>& ModerationLog() { return common::Logger::GetCoreLogger(); }
}  // namespace

// ---- Camera ----

bool CallRegistry::RequestCameraPermission(std::uint16_t id, bool want) {
    bool fresh = false;
    bool changed = false;
    bool grantCleared = false;
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        // Members of the conversation got camera permission when they joined and have nothing to
        // ask for.
        if (member == nullptr || member->inConversation) return false;
        if (want) {
            fresh = !member->cameraAllowed && !member->cameraRequested;
            if (fresh) member->cameraRequested = true;
            changed = fresh;
        } else {
            grantCleared = member->cameraAllowed;
            changed = member->cameraAllowed || member->cameraRequested;
            // Withdrawing gives up the grant too, so turning the camera on later needs a new
            // answer.
            member->cameraAllowed = member->cameraRequested = false;
        }
    }
    if (grantCleared) {
        ModerationLog()->info("[CALL] Participant {} withdrew its camera request - the grant it had is now cleared.",
                              id);
    }
    if (changed) BroadcastRoster();
    return fresh;
}

void CallRegistry::SetCameraAllowed(std::uint16_t id, bool allow) {
    bool changed = false;
    {
        MutexLock lock(mutex_);
        if (Member* member = FindLocked(id)) {
            changed = member->cameraAllowed != allow;
            member->cameraAllowed = allow;
            // Any answer settles the request, so after a refusal the participant can ask afresh.
            member->cameraRequested = false;
        }
    }
    ModerationLog()->info("[CALL] Camera from participant {} {}.", id,
                          allow ? "ALLOWED by the local user" : "DECLINED / revoked");
    if (changed) BroadcastRoster();
}

bool CallRegistry::CameraAllowed(std::uint16_t id) const {
    MutexLock lock(mutex_);
    const Member* member = FindLocked(id);
    return member != nullptr && member->cameraAllowed;
}

// ---- Presenting ----

bool CallRegistry::ClaimPresenter(std::uint16_t id) {
    {
        MutexLock lock(mutex_);
        // Direct calls set presenter_ through their own functions, which check the call's token or
        // the request.
        if (IsDirectLocked() || id == kNoMember) return false;
        if (presenter_ == id) return true;
        if (presenter_ != kNoMember && id != kHostMember) return false;
        presenter_ = id;
    }
    ModerationLog()->info("[CALL] Participant {} is now presenting.", id);
    BroadcastRoster();
    return true;
}

void CallRegistry::ReleasePresenter(std::uint16_t id) {
    {
        MutexLock lock(mutex_);
        // A late release from someone who no longer presents must not end another's presentation.
        // The kNoMember test is needed because that value would match presenter_ when nobody
        // presents.
        if (id == kNoMember || presenter_ != id) return;
        presenter_ = kNoMember;
        if (IsDirectLocked()) {
            // In a direct call a grant covers one presentation, so the next one must be asked for
            // again.
            if (Member* member = FindLocked(id)) member->directShareGranted = false;
        }
    }
    ModerationLog()->info("[CALL] Participant {} stopped presenting.", id);
    BroadcastRoster();
}

void CallRegistry::SetHostPresenting(bool on) {
    if (on) {
        ClaimPresenter(kHostMember);
    } else {
        ReleasePresenter(kHostMember);
    }
}

// For a participant, the result says whether it may present right now; false also covers a request
// that is still waiting for the host.
bool CallRegistry::RequestShare(std::uint16_t id, bool want) {
    if (id == kHostMember) {
        SetHostPresenting(want);
        return want;
    }
    bool presents = false;
    bool changed = false;
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        if (member == nullptr) {
            // ReleasePresenter and ClaimPresenter take mutex_ themselves, so it has to be released
            // before they are called, here and below.
            lock.unlock();
            if (!want) ReleasePresenter(id);
            return false;
        }
        if (!IsDirectLocked()) {
            // An earlier permission from the host still holds, so no new question is asked. The
            // claim can still fail while someone else presents.
            if (want && member->shareAllowed) {
                lock.unlock();
                return ClaimPresenter(id);
            }
            if (want) {
                if (member->shareRequested) return false;
                member->shareRequested = true;
                lock.unlock();
                ModerationLog()->info("[CALL] Participant {} asked the host for permission to share their screen.", id);
                BroadcastRoster();
                return false;
            }
            // Copied out because the member pointer may no longer be valid once the lock is gone.
            const bool wasPending = member->shareRequested;
            member->shareRequested = false;
            lock.unlock();
            ReleasePresenter(id);
            if (wasPending) BroadcastRoster();
            return false;
        }

        // A direct call: each request carries a sequence number that the host's answer must name.
        const bool wasRequested = member->shareRequested;
        const bool wasGranted = member->directShareGranted;
        const std::uint16_t wasPresenter = presenter_;
        // Someone outside the conversation of a direct call cannot share, so leftover flags are
        // cleared.
        if (!member->inConversation) {
            member->shareRequested = member->directShareGranted = false;
        } else if (!want || callRemote_) {
            member->shareRequested = member->directShareGranted = false;
            if (presenter_ == id) presenter_ = kNoMember;
        } else if ((member->directShareGranted && presenter_ == id) || member->shareRequested) {
            // Presenting already, or the host has yet to answer.
        } else {
            member->directShareGranted = false;
            // Once the counter equals kNoMember it stays there and no further request is raised,
            // so numbers do not wrap round and repeat.
            member->shareRequested = member->shareRequestSeq != kNoMember;
            // Raised from 3 to 4, for example, the number makes an answer that still names 3 fail
            // in SetDirectCallShareAllowed.
            if (member->shareRequested) ++member->shareRequestSeq;
        }
        changed = wasRequested != member->shareRequested || wasGranted != member->directShareGranted ||
                  wasPresenter != presenter_;
        presents = want && member->directShareGranted && presenter_ == id;
    }
    if (changed) BroadcastRoster();
    return presents;
}

// The host's answer for a meeting; direct calls are turned away here. The permission lasts, and a
// later RequestShare uses it without asking again.
void CallRegistry::SetShareAllowed(std::uint16_t id, bool allow) {
    const char* outcome = nullptr;
    {
        MutexLock lock(mutex_);
        if (id == kHostMember || IsDirectLocked()) return;
        Member* member = FindLocked(id);
        if (member == nullptr) return;
        const bool pending = member->shareRequested;
        member->shareAllowed = allow;
        member->shareRequested = false;
        // Approving a pending request starts the presentation at once if nobody or the host
        // presents. If participant 4 presents when 5 is approved, 4 stays, and 5 can claim the
        // place once it is free.
        if (allow && pending && (presenter_ == kNoMember || presenter_ == kHostMember)) presenter_ = id;
        // Taking the permission away also ends a presentation in progress.
        if (!allow && presenter_ == id) presenter_ = kNoMember;
        outcome = allow ? "ALLOWED" : (pending ? "DECLINED" : "revoked");
    }
    ModerationLog()->info("[CALL] Screen sharing for participant {} {} by the host.", id, outcome);
    BroadcastRoster();
}

bool CallRegistry::SetDirectCallHostPresenting(std::uint64_t token, bool on) {
    {
        MutexLock lock(mutex_);
        // The token ties the command to one call, so a command meant for an earlier call cannot
        // affect the running one. Token 0 means no call and is refused outright.
        if (token == 0 || token != RunningDirectCallTokenLocked()) return false;
        if (on) {
            if (callRemote_) return false;
            presenter_ = kHostMember;
            // The host's screen takes the place of a participant's, whose grant must not outlive
            // that.
            ClearDirectShareGrantsLocked();
        } else if (presenter_ == kHostMember) {
            presenter_ = kNoMember;
        }
    }
    BroadcastRoster();
    return true;
}

// Returns false without changing anything when the answer does not fit the running call or the
// member's latest request.
bool CallRegistry::SetDirectCallShareAllowed(std::uint64_t token, std::uint16_t id, bool allow,
                                              std::uint16_t requestSeq) {
    {
        MutexLock lock(mutex_);
        if (token == 0 || token != RunningDirectCallTokenLocked()) return false;
        if (allow && callRemote_) return false;
        Member* member = FindLocked(id);
        if (member == nullptr || !member->inConversation || requestSeq == 0 ||
            requestSeq != member->shareRequestSeq || (allow && !member->shareRequested)) {
            return false;
        }
        const callpolicy::DirectShareState after = callpolicy::DirectCallShareAfterApproval(
            id, allow,
            {.granted = member->directShareGranted,
             .requested = member->shareRequested,
             .presenter = presenter_,
             .requestSeq = member->shareRequestSeq},
            callRemote_, requestSeq);
        // Grant, request and presenter are written back under the same lock they were read under,
        // so no other change falls in between.
        member->directShareGranted = after.granted;
        member->shareRequested = after.requested;
        presenter_ = after.presenter;
    }
    BroadcastRoster();
    return true;
}

// ---- Chat ----

void CallRegistry::SetChatAllowed(std::uint16_t id, bool allow) {
    if (id == kHostMember) return;
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        if (member == nullptr || member->chatAllowed == allow) return;
        member->chatAllowed = allow;
    }
    ModerationLog()->info("[CALL] Chat {} for participant {} by the host.", allow ? "turned ON" : "turned OFF", id);
    BroadcastRoster();
}

void CallRegistry::SetChatHostOnly(bool hostOnly) {
    {
        MutexLock lock(mutex_);
        if (chatHostOnly_ == hostOnly) return;
        chatHostOnly_ = hostOnly;
        // Makes settings taken by TakeModeration before the switch outdated, so a participant who
        // rejoins cannot bring back the old chat permission.
        ++chatGeneration_;
        // The switch overwrites the individual choices made with SetChatAllowed; the host can make
        // exceptions again afterwards.
        for (Member& member : members_) member.chatAllowed = !hostOnly;
    }
    ModerationLog()->info("[CALL] Meeting chat is now {}.", hostOnly ? "limited to the host" : "open to everyone");
    BroadcastRoster();
}

bool CallRegistry::ChatAllowed(std::uint16_t id) const {
    if (id == kHostMember) return true;
    MutexLock lock(mutex_);
    const Member* member = FindLocked(id);
    return member != nullptr && member->chatAllowed;
}

bool CallRegistry::ChatHostOnly() const {
    MutexLock lock(mutex_);
    return chatHostOnly_;
}

// ---- Bans ----

void CallRegistry::BanFingerprint(const std::string& fingerprint) {
    // An empty fingerprint identifies nobody; storing it would add an entry that can never match,
    // as the check below ignores empty ones.
    if (fingerprint.empty()) return;
    MutexLock lock(mutex_);
    if (std::ranges::find(bannedFingerprints_, fingerprint) == bannedFingerprints_.end()) {
        bannedFingerprints_.push_back(fingerprint);
    }
}

bool CallRegistry::IsBannedFromMeeting(const std::string& fingerprint) const {
    if (fingerprint.empty()) return false;
    MutexLock lock(mutex_);
    // Bans take effect only while hosting; the list itself is not touched here.
    return hosting_ && std::ranges::find(bannedFingerprints_, fingerprint) != bannedFingerprints_.end();
}

}  // namespace vorlyn::hostcall
