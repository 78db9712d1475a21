#pragma once

// Direct calls and the conversation's upkeep: dialling a voice or video call to another ID, returning to the
// running conversation, the reconciliation of devices, screen sharing, linked remote-access sessions, panes and the
// host's share question (several times a second), presenting this machine's screen in a call or meeting, asking
// the host of a call for remote access, releasing the camera and microphone when nothing uses them, and the
// main-thread side of the meeting bridge (an answered or released incoming call, an ended outgoing one). Main
// thread only; everything it reaches is injected (call_services.h binds the process).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/dashboard_surface.h"
#include "app/meeting_bridge.h"
#include "app/meeting_control.h"
#include "app/ui/theme.h"
#include "calls/state/call_state.h"
#include "viewer/commands/dial_card.h"

namespace vorlyn::app {

inline constexpr std::string_view kCallTargetNotice = "Enter another person's 9-digit VorlYN ID";
inline constexpr std::string_view kCallBusyNotice = "End the current conversation before starting a new call";
inline constexpr std::string_view kCallCameraNotice =
    "Camera unavailable. Check Camera permission or choose a device in Settings.";
inline constexpr std::string_view kAnsweredCallCameraNotice = "Camera unavailable. You can continue with audio.";
inline constexpr std::string_view kShareFailedNotice =
    "Screen sharing could not start. Check Screen Recording permission.";
inline constexpr std::string_view kShareWaitingNotice = "Waiting for the other person to approve sharing";
inline constexpr std::string_view kRemoteEndingNotice = "Remote access is ending. Your call continues.";
inline constexpr std::string_view kRemoteDeclinedNotice = "Remote access was declined. Your call continues.";

// The kinds of session the dial hand-over asks the connect path for.
inline constexpr std::uint32_t kDialVoiceCall = 1;
inline constexpr std::uint32_t kDialVideoCall = 2;
inline constexpr std::uint32_t kDialCallRemote = 3;  // remote access linked to a call

// What the direct calls use beyond the meeting services. The application's binding is ApplicationCallServices.
class CallServices {
public:
    using ShareSend = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;
    using ShareReady = std::function<bool()>;
    using ShareStopped = std::function<void()>;

    virtual ~CallServices() = default;

    // The host's call registry.
    virtual void SetOutgoingCallBusy(bool busy) = 0;
    virtual std::uint64_t CurrentDirectCallToken() = 0;
    virtual call::ConversationKind RegistryKind() = 0;
    virtual bool ConfigureDirectCall(std::uint64_t token, std::string hostName, bool mic, bool camera) = 0;
    virtual void SetDirectCallHostPresenting(std::uint64_t token, bool on) = 0;
    virtual void SetDirectCallShareAllowed(std::uint64_t token, std::uint16_t participant, bool allow,
                                           std::uint16_t requestSeq) = 0;

    // Sessions dialled as calls or as remote access from a call, from their making on, accepted or not.
    virtual std::vector<std::shared_ptr<ViewerSession>> PendingCallSessions() = 0;
    // Asks the session's host to let this machine present, or stops presenting, in order with the call's media.
    virtual void QueueShareRequest(ViewerSession& session, bool present) = 0;

    // The process's screen share.
    virtual void StartScreenShare(ShareSend send, ShareReady ready, ShareStopped stopped) = 0;
    virtual bool ScreenShareRunning() = 0;

    // Makes `target` the pending connect target, without a typed password, and dials it on a thread of its own.
    virtual void DialOnThread(const std::string& target) = 0;
    // Runs the block later on the main thread. Any thread.
    virtual void PostToMainThread(std::function<void()> block) = 0;
    virtual std::uint64_t SteadyNowMs() = 0;
};

// The process-wide values the application hands the connect path before it dials; the connect path takes them
// when it makes the next viewer session.
struct DialHandOver {
    std::atomic<std::uint32_t>& nextDialCall;  // one of the kDial kinds, 0 for plain remote access
    std::atomic<bool>& nextDialIsMeeting;
    std::atomic<bool>& callDialCancelled;
    std::atomic<std::uint64_t>& nextLinkedCall;           // for kDialCallRemote: the call session's id
    std::atomic<std::uint64_t>& mediaConversationViewer;  // the session carrying this machine's conversation
};

// The state the direct calls share with the meeting control and the dashboard; all outlive the control.
struct CallModels {
    MeetingModels meeting;
    DialHandOver dial;
    ConversationState& conversation;
    viewer::ConnectCardState& card;
};

// The main window as the direct calls reach it; an unset member does nothing (or reads empty, 0 or Remote).
struct CallWindow {
    DashboardSurface surface;
    std::function<void(bool active)> showMeetingActive;
    std::function<void(std::string_view text)> setChatText;
    // 0 for the dashboard (the host's own room), else the selected viewer session's id.
    std::function<std::uint64_t()> activeTabId;
    std::function<void(std::uint64_t tabId)> showTab;
    std::function<ui::Pane()> pane;
    // Records the pane process-wide and in the root view.
    std::function<void(ui::Pane pane)> showPane;
    // Selects a pane as the dashboard's pane buttons do.
    std::function<void(ui::Pane pane)> selectPane;
    // Makes the main window key and brings it to the front.
    std::function<void()> bringToFront;
    std::function<void(bool active)> setCallsConversationActive;
    std::function<void(std::uint64_t ms)> setRoomStartedMs;
    std::function<void()> redrawMeetingRoom;
    // Forgets the password typed for the next dial.
    std::function<void()> clearPendingDialPassword;
    // True while the offscreen calls self-test runs: an answered call then starts no devices and leaves the
    // window where it is.
    std::function<bool()> callsPreview;
};

class CallControl final : public MeetingBridgeTarget {
public:
    // `meeting` and `calls` outlive the control; `calls` is also used from the screen share's threads.
    CallControl(MeetingServices& meeting, CallServices& calls, CallModels models, CallWindow window);
    ~CallControl() override;
    CallControl(const CallControl&) = delete;
    CallControl& operator=(const CallControl&) = delete;

    // The Calls pane's call button: `target` is nine digits.
    void StartCallTo(const std::string& target, bool video);
    // Shows the running conversation: the host's room on the dashboard, or the guest's session tab.
    void ResumeConversation();
    // Brings what the window shows, the devices and the screen share in line with the conversation.
    void SyncConversation();
    // The meeting room's present and remote-access buttons.
    void TogglePresent();
    void Remote();
    // Camera and microphone off when no conversation and no camera call uses them.
    void ReleaseCallDevicesIfIdle();
    // The connect-phase hook's report (the numbers of ConnectPhase).
    void OnConnectPhase(int phase);

    // The meeting bridge.
    bool PrepareIncomingDirectCall(std::uint64_t token, bool video) override;
    void CancelIncomingDirectCall(std::uint64_t token) override;
    void FinishOutgoingCall(std::uint64_t sessionId) override;

    // The conversation kind the panes were last switched for.
    call::ConversationKind ShownConversationKind() const { return shownConversationKind_; }
    // (participant id << 16) | request sequence of the last share question; 0 for none.
    std::uint64_t LastSharePrompt() const { return lastSharePrompt_; }
    bool RequestingCallRemote() const { return requestingCallRemote_; }

private:
    bool Hosting() const { return models_.conversation.hostMeetingActive; }
    // A conversation runs or is being dialled.
    bool ConversationBusy();
    // The first call or meeting session whose socket is open.
    std::shared_ptr<ViewerSession> OpenConversation();
    // Closes the remote-access sessions opened from the call with this id; true when one had an open socket.
    bool CloseLinkedRemotes(std::uint64_t callId, bool openOnly);
    void ShowDialCard(const std::string& target);
    void SyncCallCamera(const ViewerSession& conversation);
    void SyncScreenShare(const std::shared_ptr<ViewerSession>& conversation, bool remoteActive);
    void AskShareQuestionOnce();
    void AskToShowScreen(std::shared_ptr<ViewerSession> session, std::uint64_t token);
    void StopDevicesAndShare();
    std::shared_ptr<ViewerSession> SelectedSession();
    void SetChatText(std::string_view text) const;
    void ShowNotice(std::string_view text) const;

    MeetingServices& meeting_;
    CallServices& calls_;
    CallModels models_;
    CallWindow window_;
    call::ConversationKind shownConversationKind_ = call::ConversationKind::DirectCall;
    std::uint64_t lastSharePrompt_ = 0;
    bool requestingCallRemote_ = false;
    // Answers of sheets and share failures that arrive after the control is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlyn::app
