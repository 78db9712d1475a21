/*
 * Lets meeting code written against the MeetingServices interface run on the live application.
 * Callers go through the interface, and the overrides reach either process-wide services or the
 * three objects passed to the constructor. Those three are borrowed as references, while the
 * microphone menu is owned. Results come back as values or shared pointers, so a caller never
 * holds a reference into this object.
 */
#pragma once

// Meeting control bound to the running application: the settings store, the viewer sessions, the host's call
// registry and connections, the camera, the screen share, the microphone sender, the logs, the clipboard, and the
// main window's alerts, menus and timers.

#include <memory>

#include "app/meeting_control.h"
#include "platform/ui/menu.h"

namespace vorlyn::platform {
// A forward declaration is enough for the borrowed types, since only references to them appear
// here; the source file includes what it needs to call them.
class Clipboard;
}
namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

class VorlYNRootView;

// The reference members and the owned menu rule out copying, and the declared destructor leaves no
// implicit move, so an instance stays where it was built and is passed by reference.
class ApplicationMeetingServices final : public MeetingServices {
public:
    // The window, its root view and the clipboard outlive the services.
    ApplicationMeetingServices(platform::ui::Window& window, VorlYNRootView& root, platform::Clipboard& clipboard);
    ~ApplicationMeetingServices() override;

    bool CallFeaturesEnabled() override;
    void SetCallFeaturesEnabled(bool enabled) override;
    std::string DisplayName() override;
    std::string DeviceId() override;
    std::string SelectedCameraId() override;
    bool CameraCallActive() override;

    std::vector<std::shared_ptr<ViewerSession>> Sessions() override;
    // The result can be null, so check it before passing the session to the calls below that take
    // a reference.
    std::shared_ptr<ViewerSession> SessionById(std::uint64_t id) override;
    void BroadcastCallState() override;
    void SendMeetingChat(ViewerSession& session, const std::wstring& text) override;
    void SendHostMeetingChat(const std::wstring& text) override;
    void SendSessionEnd(ViewerSession& session) override;
    void CloseSession(ViewerSession& session) override;

    bool RegistryCallActive() override;
    void SetHostMeetingActive(bool active) override;
    void SetHostName(std::string name) override;
    void SetHostDeviceState(bool mic, bool camera) override;
    void BroadcastRoster() override;
    std::uint16_t PresenterId() override;
    void SetHostPresenting(bool on) override;
    std::string NameOf(std::uint16_t participant) override;
    void SetCameraAllowed(std::uint16_t participant, bool allow) override;

    void EndMeetingConnections(std::uint32_t reason) override;
    void ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant) override;

    void StartCameraPreview(bool intoLobby, const std::string& cameraId) override;
    void StopCameraPreview() override;
    bool CameraPreviewRunning() override;
    void StopScreenShare() override;
    void ForgetHostedVoices() override;
    std::vector<MicrophoneDevice> Microphones() override;
    void SetMicEndpoint(const std::string& deviceId) override;
    void SaveMicChoice(const std::string& deviceId, const std::string& name) override;

    void LogInfo(const std::string& line) override;
    void AppendActivity(std::wstring_view line) override;

    void CopyText(const std::string& text) override;
    int RunAlert(const platform::ui::AlertSpec& spec) override;
    void BeginSheet(const platform::ui::AlertSpec& spec, std::function<void(int)> answered) override;
    // An empty function is accepted: picking an item then does nothing.
    void PopUpMicrophoneMenu(const std::vector<MicrophoneMenuItem>& items,
                             std::function<void(const MicrophoneMenuItem&)> chosen) override;
    // The caller owns the returned timer. Nothing is kept here, so dropping the pointer destroys
    // it.
    std::unique_ptr<RoomTimer> StartRoomTimer(std::chrono::duration<double> interval,
                                              std::function<void()> tick) override;

private:
    platform::ui::Window& window_;
    VorlYNRootView& root_;
    platform::Clipboard& clipboard_;
    std::unique_ptr<platform::ui::Menu> microphoneMenu_;  // kept while it may be open
};

}  // namespace vorlyn::app
