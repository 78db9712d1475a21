#pragma once

// The meetings this machine opens, joins, runs and ends: the Meetings pane's lobby (camera and microphone set before
// committing), starting to host a meeting or dialling a host as a guest, the meeting room's actions (devices, chat,
// moderation, leave, add people, microphone), ending the hosted conversation for everyone, the room's frame timer
// and the host's question whether a participant may show its camera. It holds the conversation state that the
// direct calls share. Main thread only; everything it reaches is injected (meeting_services.h binds the process).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/dashboard_surface.h"
#include "calls/meetingroom/meeting_room_delegate.h"
#include "calls/state/meeting_moderation.h"
#include "platform/ui/alert.h"

namespace vorlyn {
class ViewerSession;
}
namespace vorlyn::call {
class CallState;
}
namespace vorlyn::media {
class MediaGate;
}

namespace vorlyn::app {

inline constexpr std::string_view kConversationBusyNotice = "End the current call or meeting first";
inline constexpr std::string_view kCameraCallBusyNotice =
    "End the camera call before using meeting or device-test controls";
inline constexpr std::string_view kCallFeaturesOffStatus =
    "Turn on call features in Settings first (Camera & Microphone).";
inline constexpr std::string_view kCameraFailedStatus =
    "Could not open the camera - check it is connected and you are in the \"video\" group.";
inline constexpr std::string_view kRemoteUserName = "A remote user";

// The meeting room redraws 15 times a second while it is shown.
inline constexpr std::chrono::duration<double> kRoomFrameInterval{1.0 / 15.0};

// The lobby's modes.
inline constexpr int kNoLobby = 0;
inline constexpr int kLobbyNewMeeting = 1;  // this machine will host
inline constexpr int kLobbyJoinMeeting = 2;

// The conversation this machine shows; the direct calls use it too.
struct ConversationState {
    int lobbyMode = kNoLobby;
    std::string lobbyCode;  // empty while no lobby is open
    bool hostMeetingActive = false;  // hosts a meeting or an answered direct call
    std::uint64_t incomingCallToken = 0;
    std::uint64_t callStartedMs = 0;  // steady clock; 0 while there is no conversation
};

// A session dialled as a call or to join a meeting.
bool IsConversation(const ViewerSession& session);

// One entry of the microphone menu; `deviceId` is what choosing it switches to.
struct MicrophoneMenuItem {
    std::string title;
    std::string deviceId;
    bool enabled = true;

    bool operator==(const MicrophoneMenuItem&) const = default;
};

// A microphone by its id and name.
struct MicrophoneDevice {
    std::string id;
    std::string name;
};

// The menu's entries in list order; without devices one disabled "No microphones found".
std::vector<MicrophoneMenuItem> MicrophoneMenuItems(const std::vector<MicrophoneDevice>& devices);

// A chat field's text as the chat records carry it: one wide character per code point; empty for text that is not
// valid UTF-8.
std::wstring ChatTextFromField(const std::string& text);

// A running room timer; destroying it stops it.
class RoomTimer {
public:
    virtual ~RoomTimer() = default;
};

// What meeting control uses of the rest of the process. The application's binding is ApplicationMeetingServices.
class MeetingServices {
public:
    virtual ~MeetingServices() = default;

    // Settings and identity.
    virtual bool CallFeaturesEnabled() = 0;
    virtual void SetCallFeaturesEnabled(bool enabled) = 0;
    // The name this machine announces.
    virtual std::string DisplayName() = 0;
    // This machine's ID as nine plain digits; empty while there is none. It is the meeting code.
    virtual std::string DeviceId() = 0;
    // The camera chosen in Settings; empty for the default one.
    virtual std::string SelectedCameraId() = 0;
    // A camera call inside a remote session exists.
    virtual bool CameraCallActive() = 0;

    // Viewer sessions.
    virtual std::vector<std::shared_ptr<ViewerSession>> Sessions() = 0;
    // Null for an unknown id.
    virtual std::shared_ptr<ViewerSession> SessionById(std::uint64_t id) = 0;
    // Every session tells its host this machine's microphone and camera.
    virtual void BroadcastCallState() = 0;
    virtual void SendMeetingChat(ViewerSession& session, const std::wstring& text) = 0;
    virtual void SendHostMeetingChat(const std::wstring& text) = 0;
    // The end of the session (control 1244, the user closed it), straight on the session's socket.
    virtual void SendSessionEnd(ViewerSession& session) = 0;
    virtual void CloseSession(ViewerSession& session) = 0;

    // The host's call registry.
    virtual bool RegistryCallActive() = 0;
    virtual void SetHostMeetingActive(bool active) = 0;
    virtual void SetHostName(std::string name) = 0;
    virtual void SetHostDeviceState(bool mic, bool camera) = 0;
    virtual void BroadcastRoster() = 0;
    virtual std::uint16_t PresenterId() = 0;
    virtual void SetHostPresenting(bool on) = 0;
    virtual std::string NameOf(std::uint16_t participant) = 0;
    virtual void SetCameraAllowed(std::uint16_t participant, bool allow) = 0;

    // The host's connections.
    virtual void EndMeetingConnections(std::uint32_t reason) = 0;
    virtual void ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant) = 0;

    // Media.
    // Starts the camera, shown in the lobby's preview or else in the Settings pane's.
    virtual void StartCameraPreview(bool intoLobby, const std::string& cameraId) = 0;
    virtual void StopCameraPreview() = 0;
    virtual bool CameraPreviewRunning() = 0;
    virtual void StopScreenShare() = 0;
    // The players of the members' microphones forget the hosted conversation.
    virtual void ForgetHostedVoices() = 0;
    virtual std::vector<MicrophoneDevice> Microphones() = 0;
    // The microphone the host sends into its conversations, and the choice kept in the preferences.
    virtual void SetMicEndpoint(const std::string& deviceId) = 0;
    virtual void SaveMicChoice(const std::string& deviceId, const std::string& name) = 0;

    // The core log at info, and the dashboard's activity log.
    virtual void LogInfo(const std::string& line) = 0;
    virtual void AppendActivity(std::wstring_view line) = 0;

    // Desktop.
    // Replaces the clipboard with the text.
    virtual void CopyText(const std::string& text) = 0;
    // Application-modal; returns the answer.
    virtual int RunAlert(const platform::ui::AlertSpec& spec) = 0;
    // A sheet on the main window; `answered` gets the answer later, on the main thread.
    virtual void BeginSheet(const platform::ui::AlertSpec& spec, std::function<void(int)> answered) = 0;
    // Opens the microphone menu over the meeting room; `chosen` gets the item the user picked.
    virtual void PopUpMicrophoneMenu(const std::vector<MicrophoneMenuItem>& items,
                                     std::function<void(const MicrophoneMenuItem&)> chosen) = 0;
    // A repeating timer on the main thread's loop.
    virtual std::unique_ptr<RoomTimer> StartRoomTimer(std::chrono::duration<double> interval,
                                                      std::function<void()> tick) = 0;
};

// The process-wide models meeting control changes; all outlive it.
struct MeetingModels {
    call::CallState& callState;  // the conversation this machine hosts or takes part in
    media::MediaGate& gate;
    std::atomic<bool>& hostMeetingActive;         // the hosting flag other threads read
    std::atomic<std::uint16_t>& localParticipantId;  // this machine's member id as a guest
};

// The main window as meeting control reaches it; an unset member does nothing (or reads empty, 0 or false).
struct MeetingWindow {
    // Status line, redraws, relayout and the session notice.
    DashboardSurface surface;
    // Mirrors of the lobby and of the hosting flag that the window paints.
    std::function<void(int mode, const std::string& code)> showLobby;
    std::function<void(bool active)> showMeetingActive;
    std::function<std::string()> meetingCodeText;
    std::function<std::string()> chatText;
    std::function<void(std::string_view text)> setChatText;
    // 0 for the dashboard (the host's own room), else the selected viewer session's id.
    std::function<std::uint64_t()> activeTabId;
    std::function<bool()> meetingRoomShown;
    std::function<void()> redrawMeetingRoom;
    // Gives the chat field the keyboard, caret at the end, when it is shown.
    std::function<void()> focusChatField;
};

// What the direct calls and the dashboard's dial path provide.
struct ConversationHooks {
    // Dials a target as the dashboard's dial card does.
    std::function<void(const std::string& target)> dial;
    // The next dial joins a meeting (the dial hand-over of the direct calls).
    std::function<void()> markNextDialAsMeeting;
    // Reconciles what the window shows with the host's call model.
    std::function<void()> syncConversation;
    // The meeting room's present and remote-access buttons.
    std::function<void()> togglePresent;
    std::function<void()> remote;
};

class MeetingControl final : public meetingroom::MeetingRoomDelegate {
public:
    // `services` outlives the control.
    MeetingControl(MeetingServices& services, MeetingModels models, MeetingWindow window, ConversationHooks hooks);
    ~MeetingControl() override;
    MeetingControl(const MeetingControl&) = delete;
    MeetingControl& operator=(const MeetingControl&) = delete;

    ConversationState& State() { return state_; }
    const ConversationState& State() const { return state_; }
    bool RoomTimerRunning() const { return roomTimer_ != nullptr; }

    // The dashboard's Meetings pane and the lobby.
    void OnNewMeeting();
    void OnJoinMeeting();
    void OpenLobby(int mode, std::string code);
    void CloseLobby();
    void OnLobbyToggleMic();
    void OnLobbyToggleCamera();
    void OnRoomToggleCamera();
    void OnLobbyCommit();
    void OnLobbyCancel();
    void OnCopyMeetingCode();

    // The hosted conversation.
    void ConfirmAndEndMeeting();
    void OnEndMeeting();
    void OnSendChat();
    void OnCallMicrophone(const MicrophoneMenuItem& item);

    // The room's timer: runs exactly while the room is shown.
    void SyncMeetingRoomTimer();
    void OnRoomFrame();
    void RefreshRoster();

    // The registry asks whether a participant may show its camera; the answer arrives later.
    void AskCameraPermissionFor(std::uint16_t participant);

    // MeetingRoomDelegate.
    void MeetingRoomToggleMic() override;
    void MeetingRoomToggleCamera() override;
    void MeetingRoomTogglePresent() override;
    void MeetingRoomPanelsChanged() override;
    void MeetingRoomSendChat() override;
    void MeetingRoomModerate(MeetingModeration action, std::uint16_t participant) override;
    void MeetingRoomLeave() override;
    void MeetingRoomAddPeople() override;
    void MeetingRoomAudio() override;
    void MeetingRoomRemote() override;

private:
    // Shows the notice of the first busy reason and answers true; false when New meeting and Join may go on.
    bool RefusedWhileBusy();
    // Shows the camera-call notice and answers true while a camera call runs.
    bool RefusedDuringCameraCall();
    // Tells the conversation this machine's devices: the host's own entry while hosting or in a new meeting's lobby,
    // else this machine's entry as a guest.
    void PublishDeviceState(bool mic, bool camera);
    // Camera and microphone off, the camera stopped and the host's entry told; nothing while both are off.
    void ReleaseDevices();
    bool Hosting() const { return state_.hostMeetingActive; }
    std::uint64_t ActiveTabId() const;
    std::string ChatText() const;
    void SetChatText(std::string_view text) const;
    void RedrawMeetingRoom() const;

    MeetingServices& services_;
    MeetingModels models_;
    MeetingWindow window_;
    ConversationHooks hooks_;
    ConversationState state_;
    std::unique_ptr<RoomTimer> roomTimer_;
    // Answers of camera questions that arrive after the control is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlyn::app
