#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection_history.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/plane_digest_header.h"
#include "net/secure_channel.h"
#include "platform/mutex.h"
#include "viewer/client_decode_session.h"
#include "viewer/dual_plane_renderer.h"
#include "viewer/recording_slot.h"

namespace vorlyn::fx {
class FileXferClient;
}
namespace vorlyn::hostcall {
class Outbox;
}
namespace vorlyn::remotecamera {
class Endpoint;
}

namespace vorlyn {

// The viewer's object for one connection from this machine to a host. Always held through a
// shared_ptr (std::make_shared): the registry, the receive loop, recovery and the user interface keep
// it alive independently; workers that must not keep it alive hold a weak_ptr.
//
// Every message to the host goes through SendBytes or SendPacket (call traffic through callOutbox,
// whose send function ends in SendBytes). Lock order within a session: callMutex or stateMutex, then
// the recording slot's mutex, then sendMutex; identityMutex and pumpMutex are leaf locks.
// The least time between two decode-progress reports of one session.
inline constexpr std::chrono::milliseconds kDecodeProgressInterval{50};

class ViewerSession {
public:
    ViewerSession() = default;
    // Stops the pump when it runs and detaches auxThread; wipes the passwords. Never closes the socket:
    // that is the owner's (ReleaseSocket).
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // ---- Identity and dialling: written by the connect path before the receive loop starts ----
    std::uint64_t id = 0;    // from g_nextViewerSessionId; 0 means no session
    std::string label;       // the address or device ID the route was opened to
    std::string dialTarget;  // the target as the user dialled it
    std::string password;    // to present to the host; wiped by ForgetPassword once it is no longer needed
    bool passwordFromStore = false;
    bool passwordTyped = false;
    std::string passwordInUse;  // the password the host accepted

    // ---- Life flags ----
    std::atomic<bool> closing{false};             // a deliberate end (Close, a dismissed pending call)
    std::atomic<bool> reconnectRequested{false};  // the Reconnect command; recovery takes it
    std::atomic<bool> restartOffered{false};
    std::atomic<bool> safeModeAvailable{false};

    // ---- Transport ----
    std::shared_ptr<fx::FileXferClient> fileClient;
    ConnectionHistory::Outcome outcome = ConnectionHistory::kDirect;
    // The connected socket as senders see it; -1 once closed. Set with AdoptSocket before the session is
    // shared, afterwards changed only to -1 (CloseSocket). Its descriptor stays open while sendMutex is
    // held, so a sender that read it under sendMutex writes to this connection or fails.
    std::atomic<int> socket{-1};
    Mutex sendMutex;  // held for every whole message written
    // The socket's secure channel. Installed with InstallChannel, freed by ReleaseSocket or with the session.
    std::unique_ptr<SecureChannel> channel;
    std::atomic<bool> ready{false};  // the host accepted the session: release on set, acquire on read
    // The host's device fingerprint, noted by InstallChannel before the session is accepted.
    std::string peerFingerprint;

    // ---- Host facts: written once by the receive loop on acceptance ----
    bool viewOnly = false;
    bool privacyOn = false;
    bool hostIsMac = false;
    std::atomic<bool> hostCapability20{false};
    std::atomic<bool> recordingSupported{false};

    // ---- Recording ----
    macrecording::RecordingSlot recordingSlot;
    std::atomic<bool> recordingNoticeUp{false};
    std::atomic<bool> recordingQuestionAsked{false};
    std::atomic<bool> recordingErrorShown{false};
    std::atomic<bool> recordingStartPending{false};

    // ---- Calls and meetings ----
    bool hostAllowsMeetingChat = false;
    bool joinsConversation = false;  // the dial joins a call or meeting the peer hosts
    bool isCall = false;             // a voice or video call
    Mutex callMutex;                 // held for a whole call-state announcement
    std::shared_ptr<hostcall::Outbox> callOutbox;  // created by the receive loop on acceptance
    bool isVideoCall = false;
    bool isCallRemote = false;         // remote access asked for from inside a call
    std::uint64_t linkedSessionId = 0;  // for isCallRemote: the session carrying the call
    std::atomic<bool> cameraRequestPending{false};
    bool hostAllowsSeat = false;
    std::atomic<bool> remoteAllowsCamera{false};
    std::atomic<bool> hostAllowsOwnChat{true};  // the host's roster lets this member write in the meeting chat
    std::atomic<bool> presentRequested{false};
    std::atomic<bool> presenting{false};  // the host's roster names this machine as the presenter
    std::atomic<std::uint16_t> memberId{0};  // our id in the host's call roster
    std::atomic<std::uint32_t> lastCameraAnnounce{0xFFFFFFFF};  // the camera state last sent with 1239
    std::atomic<bool> tabShown{true};  // written by the tab bar, read by the tab-visibility thread
    std::atomic<bool> running{false};   // the receive loop runs
    std::atomic<bool> accepted{false};  // set together with ready
    std::atomic<std::int64_t> connectedAtMs{0};
    std::wstring historyKey;  // the connection-history row noted at acceptance
    std::atomic<std::uint32_t> hostBuild{0};
    std::atomic<bool> remoteEndedOnPurpose{false};
    std::uint32_t remoteEndReason = 0;
    std::atomic<std::int32_t> selectedScreen{0};  // 0-3 Screens 1-4, -1 all, -2 the chosen one is unavailable
    std::atomic<std::uint32_t> screenCount{0};
    std::atomic<bool> hostReportsScreens{false};
    Mutex stateMutex;     // the recording start and the teardown's end of running
    mutable Mutex identityMutex;  // guards peerName and peerOrganization
    std::wstring peerName VORLYN_GUARDED_BY(identityMutex);
    std::wstring peerOrganization VORLYN_GUARDED_BY(identityMutex);
    std::atomic<bool> pictureReady{false};
    std::atomic<bool> canvasAttached{false};  // the session's canvas shows its picture (set on the main thread)
    std::atomic<bool> presentationStopped{false};
    std::string logPairTag;  // 16 lower-case hex digits, empty without a tag
    std::thread auxThread;   // detached, never joined, at close or destruction
    std::atomic<void*> window{nullptr};  // the native window the renderer presents for
    std::unique_ptr<ClientD3D11Renderer> renderer;
    std::unique_ptr<ClientDecodeSession> decoder;
    std::atomic<bool> remoteCameraAvailable{false};
    // Read and replaced only with the atomic shared_ptr operations (SetRemoteCamera and its kin).
    std::atomic<std::shared_ptr<remotecamera::Endpoint>> remoteCamera;
    std::atomic<std::uint32_t> remoteAudioState{0};  // 2 paused against echo, 3 unavailable, 4 paused in a call

    // ---- Sending (any thread) ----
    // Writes one whole message under sendMutex. False without writing while managed access is blocked,
    // for length 0, once the socket is closed, and before the host accepted the session.
    bool SendBytes(const void* data, std::size_t length);
    bool SendPacket(const stream::InputPacket& packet);
    // Call control that must stay in order with call media: queued on callOutbox as control. Nothing
    // happens without an outbox, while not running or once closing.
    void QueueCallPacket(const stream::InputPacket& packet);

    // ---- The socket's owner ----
    // The connect path hands the connected socket over before the session is shared; the thread that
    // runs the receive loop owns it from then on.
    void AdoptSocket(int fd);
    // The owner moves the handshake's channel in and registers it for the socket.
    void InstallChannel(std::unique_ptr<SecureChannel> secureChannel);
    // The owner's last act on the socket: ends the transport (CloseSocket), unregisters this session's
    // channel (only its own entry), closes the descriptor and frees the channel. Later calls do nothing.
    void ReleaseSocket();

    // ---- Closing (any thread) ----
    // Ends the transport only: socket becomes -1 and the descriptor is shut down both ways, so every
    // blocked reader and writer wakes with an error; the owner closes it. Flags are not touched. Never
    // waits for a sender.
    void CloseSocket();
    // The deliberate end: sets closing, clears running, CloseSocket, stops the pump, clears window and
    // detaches auxThread. Any number of times, from any thread but the pump's.
    void Close();

    // ---- Upstream pump ----
    // Starts the pump thread once the session is ready; false when no thread could be had (the
    // session must then end). A second call while it runs does nothing and returns true.
    bool StartUpstreamPump();
    // Stops and joins the pump; nothing when it does not run. Not from the pump's own thread.
    void StopUpstreamPump();
    // The posts record work for the pump and wake it; each costs one short lock and never blocks on
    // the network. Posts of one kind between two pump rounds become one message.
    void PostFrameAck(std::uint64_t frameId);
    void PostKeyframeRequest();
    // Once per session: this viewer decodes the continuous zstd tile stream.
    void PostZstdCapable();
    void PostVideoFeedback(std::uint32_t epoch, std::uint32_t decodedSequence, std::uint8_t keyframeNeeded,
                           std::uint8_t flags);
    // Decode progress goes out at most once per kDecodeProgressInterval, and the newest posted is always sent
    // in the end: the last frame of a burst is reported even when no frame follows it.
    void PostDecodeProgress(std::uint32_t epoch, std::uint32_t decodedSequence);
    // Only the newest digest is kept; one whose size differs from header.rowCount is dropped unsent.
    void PostPlaneDigest(const PlaneDigestWatermarkedHeader& header, std::vector<std::uint8_t> digest);

    // ---- Identity and camera ----
    void SetPeerIdentity(std::wstring name, std::wstring organization);
    // "name - organization", the name alone, or empty without a name.
    std::wstring PeerLabel() const;
    void SetRemoteCamera(std::shared_ptr<remotecamera::Endpoint> endpoint);
    std::shared_ptr<remotecamera::Endpoint> RemoteCamera() const;
    // Empties the slot and returns what it held, so that the endpoint is shut exactly once.
    std::shared_ptr<remotecamera::Endpoint> TakeRemoteCamera();

    // Wipes and empties `password` once it has been presented.
    void ForgetPassword();

    // ---- Upstream pump state: the pending fields are read and written only under pumpMutex ----
    std::thread pumpThread VORLYN_GUARDED_BY(pumpControlMutex_);
    Mutex pumpMutex;
    std::condition_variable pumpWake;
    std::uint64_t ackFrame VORLYN_GUARDED_BY(pumpMutex) = 0;
    bool ackPending VORLYN_GUARDED_BY(pumpMutex) = false;
    bool keyframePending VORLYN_GUARDED_BY(pumpMutex) = false;
    bool zstdPending VORLYN_GUARDED_BY(pumpMutex) = false;
    bool zstdPosted VORLYN_GUARDED_BY(pumpMutex) = false;
    // This viewer has no datagram path: the host reads control 1246 only as codec capabilities and has
    // no handler for 1245, so the pump never sends a datagram NACK or disable and these stay clear.
    bool datagramDisablePending VORLYN_GUARDED_BY(pumpMutex) = false;
    bool nackPending VORLYN_GUARDED_BY(pumpMutex) = false;
    std::uint64_t nackPosition VORLYN_GUARDED_BY(pumpMutex) = 0;
    std::uint64_t nackDetail VORLYN_GUARDED_BY(pumpMutex) = 0;
    bool feedbackPending VORLYN_GUARDED_BY(pumpMutex) = false;
    PlaneDigestWatermarkedHeader pendingDigestHeader VORLYN_GUARDED_BY(pumpMutex);
    std::vector<std::uint8_t> pendingDigest VORLYN_GUARDED_BY(pumpMutex);
    bool digestPending VORLYN_GUARDED_BY(pumpMutex) = false;
    bool progressPending VORLYN_GUARDED_BY(pumpMutex) = false;
    std::uint32_t progressEpoch VORLYN_GUARDED_BY(pumpMutex) = 0;
    std::uint32_t progressDecoded VORLYN_GUARDED_BY(pumpMutex) = 0;
    std::chrono::steady_clock::time_point progressNotBefore VORLYN_GUARDED_BY(pumpMutex);
    std::uint32_t feedbackEpoch VORLYN_GUARDED_BY(pumpMutex) = 0;
    std::uint32_t feedbackDecoded VORLYN_GUARDED_BY(pumpMutex) = 0;  // never decreases
    std::uint8_t feedbackKeyframe VORLYN_GUARDED_BY(pumpMutex) = 0;  // sticky 1 until sent
    std::uint8_t feedbackFlags VORLYN_GUARDED_BY(pumpMutex) = 0;     // the last non-zero flags posted
    bool pumpStop VORLYN_GUARDED_BY(pumpMutex) = false;
    bool pumpStarted VORLYN_GUARDED_BY(pumpMutex) = false;
    std::atomic<bool> datagramDisabled{false};

private:
    void PumpLoop();
    // Serialises StartUpstreamPump and StopUpstreamPump; held across the join, never by the pump.
    Mutex pumpControlMutex_;
    void SendPumpRound();

    // Taken for every change of socket and ownedSocket_; after sendMutex where both are held.
    Mutex socketMutex_;
    // The descriptor this session owns; only the owner's ReleaseSocket closes it, holding sendMutex.
    int ownedSocket_ VORLYN_GUARDED_BY(socketMutex_) = -1;
    // The pump thread's own memory of the last frame acknowledgement it sent.
    bool ackSent_ = false;
    std::uint64_t lastAckSent_ = 0;
};

// Sets pictureReady; a null session does nothing.
void MarkViewerPictureReady(ViewerSession* session);

}  // namespace vorlyn
