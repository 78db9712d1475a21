#pragma once

// The host's registry of the call or meeting it hosts: the single direct-call slot with the remote
// control attached to it, the meeting flag with its ban list, the busy state of an outgoing call,
// and the members with their moderation settings. Everything is plain state under one mutex; every
// operation may be called from any thread. The host's call connections are revoked or ended
// through the hooks of call_connection_hooks.h, always with this registry's lock released.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::hostcall {

// Hands one whole record to a member's connection; false when it could not be written.
using MemberSend = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

class CallRegistry {
public:
    static constexpr std::uint16_t kHostMember = 0;
    static constexpr std::uint16_t kNoMember = 65535;
    static constexpr std::size_t kMaxMembers = 15;

    // The permissions a member's connection carries from one membership to the next.
    struct Moderation {
        bool chatAllowed = true;
        bool shareAllowed = false;
    };

    // The media a keyframe can be asked for.
    enum class StreamClass : std::uint8_t { kShare = 2, kCamera = 3 };

    static CallRegistry& Instance();

    // Reserves the direct-call slot and returns its new token (never 0); 0 while busy: a meeting
    // is hosted, an outgoing call is being placed, or the slot is reserved or in a call.
    std::uint64_t ReserveDirectCall();
    // Gives back a reserved slot, and ends its call when it had started, with the call's remote
    // control connections. Other tokens do nothing.
    void ReleaseDirectCall(std::uint64_t token);
    // Starts the call of the reserved slot; false, with the slot released, when it cannot start.
    bool BeginDirectCall(std::uint64_t token, bool withVideo);
    // Attaches remote control to the running direct call with this token; false when the call is
    // not running or already has remote control attached.
    bool BeginCallRemote(std::uint64_t token);
    // Detaches remote control from the direct call with this token.
    void EndCallRemote(std::uint64_t token);
    bool CallRemoteActive() const;
    // The running direct call's token; 0 when none.
    std::uint64_t CurrentDirectCallToken() const;
    bool HostMeetingActive() const;
    // Starts or ends hosting. A change empties the ban list and opens the chat to everybody.
    // Starting drops a reservation whose call has not started. Ending (also when hosting is off
    // already) frees the direct-call slot and revokes the remote control connections of its call.
    void SetHostMeetingActive(bool active);
    // While set, ReserveDirectCall refuses.
    void SetOutgoingCallBusy(bool busy);

    // Bans a device key from the running meeting (and from the next one until hosting changes);
    // an empty key is ignored.
    void BanFingerprint(const std::string& fingerprint);
    bool IsBannedFromMeeting(const std::string& fingerprint) const;

    // A new member, 0 when the call is full. `send` must not block for long: it is called for
    // every record addressed to the member. Members that came for the call or meeting itself
    // (`inConversation`) may show their camera at once; members of a remote session must ask.
    // `moderation` hands back what TakeModeration kept when the connection left before.
    std::uint16_t Join(std::string name, MemberSend send, bool inConversation,
                       const std::optional<Moderation>& moderation = std::nullopt);
    void Leave(std::uint16_t id);
    // The member's permissions, to hand back to Join; for an unknown id the defaults of a new member.
    Moderation TakeModeration(std::uint16_t id) const;
    // Hands the record to the member; false for the host, an unknown member, no bytes or a failed send.
    bool SendControlTo(std::uint16_t id, const std::uint8_t* bytes, std::size_t length);
    // The member who presents: kHostMember for the host itself, kNoMember while nobody does.
    std::uint16_t PresenterId() const;

    // What a member's connection reports. Unknown members are ignored.
    void SetMemberName(std::uint16_t id, std::string name);
    void SetDeviceState(std::uint16_t id, bool microphoneOn, bool cameraOn);
    // Whether some member has its microphone on.
    bool AnyRemoteMicOn() const;
    void SetShareCapable(std::uint16_t id, bool capable);
    void NoteVoiceActivity(std::uint16_t id);

    // Hands a member's media record to every other member; a shared screen only to the members
    // that can show one.
    void RelayFrom(std::uint16_t from, const std::uint8_t* bytes, std::size_t length);
    void RelayShare(std::uint16_t from, const std::uint8_t* bytes, std::size_t length);
    // Hands a record of the host itself to every member.
    void SendToAll(const std::uint8_t* bytes, std::size_t length);
    // Asks the member that sends the stream for a keyframe of it.
    void RequestStreamKeyframe(StreamClass stream, std::uint16_t sender);
    // Whether a keyframe of the member's stream was asked for and not yet passed on.
    bool StreamKeyframeWanted(StreamClass stream, std::uint16_t sender) const;

    // Camera permission of a remote-session member: true when the person at this machine must now
    // be asked (a fresh request). Withdrawing clears the grant.
    bool RequestCameraPermission(std::uint16_t id, bool wants);
    void SetCameraAllowed(std::uint16_t id, bool allow);
    // False for an unknown member.
    bool CameraAllowed(std::uint16_t id) const;
    // Whether the member's camera is shown on the host; true for unknown members.
    bool IsCameraForwarded(std::uint16_t id) const;

    // A member starting (true) or stopping its presentation; true when it presents now.
    bool RequestShare(std::uint16_t id, bool wants);

    // Moderation. Unknown members and the host are ignored.
    void SetShareAllowed(std::uint16_t id, bool allow);
    bool ShareAllowed(std::uint16_t id) const;
    void SetChatAllowed(std::uint16_t id, bool allow);
    // True for the host, false for an unknown member.
    bool ChatAllowed(std::uint16_t id) const;
    // A change resets every member's chat permission to match it.
    void SetChatHostOnly(bool hostOnly);
    bool ChatHostOnly() const;

    // ---- For tests only: the call and meeting subsystem will drive these states itself. ----
    void StartMeetingForTesting(std::set<std::string> bannedFingerprints);
    void SetCallStartFailsForTesting(bool fails);
    void SetPresenterForTesting(std::uint16_t id);
    // Back to idle: no reservation, call, meeting, member, presenter or outgoing call.
    void ResetForTesting();

private:
    struct Member {
        std::string name;
        MemberSend send;
        bool inConversation = false;
        bool shareAllowed = false;
        bool chatAllowed = true;
        bool microphoneOn = false;
        bool cameraOn = false;
        bool shareCapable = false;
        bool shareRequested = false;
        bool cameraAllowed = false;
        bool cameraRequested = false;
        bool cameraKeyframeWanted = false;
        bool shareKeyframeWanted = false;
        std::int64_t lastVoiceMs = 0;
    };

    // The other members' send functions, copied so that they are called without the lock.
    std::vector<MemberSend> RelayTargets(std::uint16_t from, bool shareCapableOnly) const;

    CallRegistry() = default;

    mutable vorlyn::Mutex mutex_;
    std::uint64_t lastToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t reservedToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t runningToken_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool callRemote_ VORLYN_GUARDED_BY(mutex_) = false;
    bool meetingActive_ VORLYN_GUARDED_BY(mutex_) = false;
    std::set<std::string> bannedFingerprints_ VORLYN_GUARDED_BY(mutex_);
    bool outgoingCallBusy_ VORLYN_GUARDED_BY(mutex_) = false;
    bool callStartFails_ VORLYN_GUARDED_BY(mutex_) = false;
    std::map<std::uint16_t, Member> members_ VORLYN_GUARDED_BY(mutex_);
    std::uint16_t nextId_ VORLYN_GUARDED_BY(mutex_) = 1;
    std::uint16_t presenter_ VORLYN_GUARDED_BY(mutex_) = kNoMember;
    bool chatHostOnly_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::hostcall
