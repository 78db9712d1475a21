#pragma once

// The host's single record of who takes part in the conversation this machine serves: the host
// itself (member 0) and up to 15 members, each reached through one viewer connection with a send
// queue of its own. It runs the one direct-call slot (reserving, ringing, answering, releasing and
// the remote control attached to the call), turns a direct call into a meeting when a third party
// joins, sends each member its roster, mirrors the members into the host's own call model, relays
// call records between members and applies the host's moderation.
//
// Locks: joinMutex_ (one admission at a time) and broadcastMutex_ (rosters leave in the order they
// were built) come before mutex_. Under mutex_ the registry takes only the call model's lock, the
// host decoder's locks and an outbox's lock; everything else that leaves the registry (bridge,
// connection hooks, keyframe requests, pushes into and stopping of outboxes, the pre-join hook) is
// called with mutex_ released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calls/registry/call_outbox.h"
#include "calls/state/call_state.h"
#include "calls/wire/media_class.h"
#include "platform/mutex.h"

namespace vorlyn {

// The application's flag of a call or meeting it runs; read without the registry's lock.
extern std::atomic<bool> g_hostMeetingActive;

}  // namespace vorlyn

namespace vorlyn::hostcall {

// Hands one whole record to a member's connection; false when the connection is gone.
using MemberSend = Outbox::SendFunction;

class CallRegistry {
public:
    static constexpr std::uint16_t kHostMember = 0;
    static constexpr std::uint16_t kNoMember = 65535;
    static constexpr std::size_t kMaxMembers = 15;
    // Least time between two keyframe requests for one stream.
    static constexpr std::uint64_t kCameraKeyframeGapMs = 2000;
    static constexpr std::uint64_t kShareKeyframeGapMs = 1000;

    // The permissions a member's connection carries from one membership to the next.
    struct Moderation {
        std::uint8_t chatAllowed = 1;
        std::uint8_t shareAllowed = 0;
        std::uint32_t chatGeneration = 0;  // the registry's when the permissions were taken
    };

    // Steady-clock milliseconds.
    using Clock = std::uint64_t (*)();
    using PreJoinHook = std::function<bool()>;

    static CallRegistry& Instance();

    explicit CallRegistry(Clock clock = DefaultClock);
    ~CallRegistry();
    CallRegistry(const CallRegistry&) = delete;
    CallRegistry& operator=(const CallRegistry&) = delete;

    // Queries.
    call::ConversationKind Kind() const;
    bool HostMeetingActive() const;
    std::uint16_t PresenterId() const;
    std::size_t ParticipantCount() const;
    bool CallActive() const;
    bool AnyRemoteMicOn() const;
    // True for an unknown id.
    bool IsCameraForwarded(std::uint16_t id) const;
    std::string NameOf(std::uint16_t id) const;
    static std::uint64_t DroppedFrames();

    // The direct-call slot. Zero, stale or foreign tokens do nothing and return false or 0.
    std::uint64_t ReserveDirectCall();
    bool BeginDirectCall(std::uint64_t token, bool video);
    bool ConfigureDirectCall(std::uint64_t token, std::string hostName, bool mic, bool camera);
    void ReleaseDirectCall(std::uint64_t token);
    std::uint64_t CurrentDirectCallToken() const;
    bool BeginCallRemote(std::uint64_t token);
    void EndCallRemote(std::uint64_t token);
    bool CallRemoteActive() const;
    void SetOutgoingCallBusy(bool busy);
    void SetHostMeetingActive(bool active);

    // Membership. Join returns the new member id, 0 when refused.
    std::uint16_t Join(std::string name, MemberSend send, bool inConversation, const Moderation* moderation = nullptr);
    void Leave(std::uint16_t id);
    Moderation TakeModeration(std::uint16_t id) const;
    void SetPreJoinAdmissionHook(PreJoinHook hook);
    void SetDeviceState(std::uint16_t id, bool mic, bool camera);
    void SetMemberName(std::uint16_t id, std::string name);
    void SetShareCapable(std::uint16_t id, bool capable);
    void SetHostDeviceState(bool mic, bool camera);
    void SetHostName(std::string name);

    // Roster and relay.
    void BroadcastRoster();
    void RelayFrom(std::uint16_t from, const std::uint8_t* bytes, std::size_t length);
    void RelayShare(std::uint16_t from, const std::uint8_t* bytes, std::size_t length);
    void SendToAll(const std::uint8_t* bytes, std::size_t length);
    void SendToMeeting(const std::uint8_t* bytes, std::size_t length);
    void Dispatch(std::uint16_t from, const std::uint8_t* bytes, std::size_t length, bool shareCapableOnly,
                  bool toConversation);
    bool SendControlTo(std::uint16_t id, const std::uint8_t* bytes, std::size_t length);
    void RequestStreamKeyframe(MediaClass cls, std::uint16_t sender);
    void NoteVoiceActivity(std::uint16_t id);

    // Camera permission of remote-session members.
    bool RequestCameraPermission(std::uint16_t id, bool want);
    void SetCameraAllowed(std::uint16_t id, bool allow);
    bool CameraAllowed(std::uint16_t id) const;

    // Presenting.
    bool ClaimPresenter(std::uint16_t id);
    void ReleasePresenter(std::uint16_t id);
    void SetHostPresenting(bool on);
    bool RequestShare(std::uint16_t id, bool want);
    void SetShareAllowed(std::uint16_t id, bool allow);
    bool SetDirectCallHostPresenting(std::uint64_t token, bool on);
    bool SetDirectCallShareAllowed(std::uint64_t token, std::uint16_t id, bool allow, std::uint16_t requestSeq);

    // Chat.
    void SetChatAllowed(std::uint16_t id, bool allow);
    void SetChatHostOnly(bool hostOnly);
    bool ChatAllowed(std::uint16_t id) const;
    bool ChatHostOnly() const;

    // Bans from the running meeting.
    void BanFingerprint(const std::string& fingerprint);
    bool IsBannedFromMeeting(const std::string& fingerprint) const;

    // Back to idle: every member's outbox stopped, no call, meeting, ban, presenter or outgoing
    // call; the member id counter and the host's call model start over too.
    void ResetForTesting();

private:
    struct Member {
        std::uint16_t id = 0;
        std::string name;
        bool mic = false;
        bool camera = false;
        bool cameraAllowed = false;
        bool cameraRequested = false;
        bool shareCapable = false;
        bool shareAllowed = false;
        bool shareRequested = false;
        bool directShareGranted = false;
        std::uint16_t shareRequestSeq = 0;
        bool chatAllowed = true;
        bool inConversation = false;
        std::uint64_t lastVoiceMs = 0;
        bool cameraForwarded = false;
        bool cameraKeyframeWanted = false;
        bool shareKeyframeWanted = false;
        std::shared_ptr<Outbox> outbox;
    };

    static std::uint64_t DefaultClock();

    Member* FindLocked(std::uint16_t id) VORLYN_REQUIRES(mutex_);
    const Member* FindLocked(std::uint16_t id) const VORLYN_REQUIRES(mutex_);
    bool IsDirectLocked() const VORLYN_REQUIRES(mutex_);
    std::uint64_t RunningDirectCallTokenLocked() const VORLYN_REQUIRES(mutex_);
    // The members the host itself shows: the conversation group while hosting, else everybody.
    bool ShownByHostLocked(const Member& member) const VORLYN_REQUIRES(mutex_);
    std::size_t ConversationMembersLocked() const VORLYN_REQUIRES(mutex_);
    std::uint16_t NextFreeIdLocked() VORLYN_REQUIRES(mutex_);
    // True when the forwarding set changed; `hostNewlyForwarded` when the host's camera just joined it.
    bool RecomputeForwardedLocked(bool& hostNewlyForwarded) VORLYN_REQUIRES(mutex_);
    void MirrorIntoHostModelLocked() VORLYN_REQUIRES(mutex_);
    // The share state a member shows: a meeting's permission, or a direct call's grant.
    bool MayShareLocked(const Member& member) const VORLYN_REQUIRES(mutex_);
    bool ClearDirectShareGrantsLocked() VORLYN_REQUIRES(mutex_);

    const Clock clock_;

    Mutex joinMutex_ VORLYN_ACQUIRED_BEFORE(mutex_);
    Mutex broadcastMutex_ VORLYN_ACQUIRED_BEFORE(mutex_);
    mutable Mutex mutex_;

    PreJoinHook preJoinHook_ VORLYN_GUARDED_BY(mutex_);
    call::ConversationKind kind_ VORLYN_GUARDED_BY(mutex_) = call::ConversationKind::Meeting;
    std::uint64_t lastToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t token_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool ringing_ VORLYN_GUARDED_BY(mutex_) = false;
    bool answered_ VORLYN_GUARDED_BY(mutex_) = false;
    bool escalating_ VORLYN_GUARDED_BY(mutex_) = false;
    bool callRemote_ VORLYN_GUARDED_BY(mutex_) = false;
    bool outgoingBusy_ VORLYN_GUARDED_BY(mutex_) = false;
    std::uint64_t generation_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::vector<Member> members_ VORLYN_GUARDED_BY(mutex_);
    std::string hostName_ VORLYN_GUARDED_BY(mutex_) = "Host";
    bool hosting_ VORLYN_GUARDED_BY(mutex_) = false;
    bool hostMic_ VORLYN_GUARDED_BY(mutex_) = false;
    bool hostCamera_ VORLYN_GUARDED_BY(mutex_) = false;
    std::uint64_t hostVoiceMs_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool hostCameraForwarded_ VORLYN_GUARDED_BY(mutex_) = true;
    std::uint16_t nextId_ VORLYN_GUARDED_BY(mutex_) = 1;
    std::uint16_t presenter_ VORLYN_GUARDED_BY(mutex_) = kNoMember;
    std::vector<std::string> bannedFingerprints_ VORLYN_GUARDED_BY(mutex_);
    std::map<std::uint32_t, std::uint64_t> keyframeRequests_ VORLYN_GUARDED_BY(mutex_);
    bool chatHostOnly_ VORLYN_GUARDED_BY(mutex_) = false;
    std::uint32_t chatGeneration_ VORLYN_GUARDED_BY(mutex_) = 0;
};

}  // namespace vorlyn::hostcall
