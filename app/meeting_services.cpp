/*
 * Forwards meeting operations to process-wide settings, sessions, registry, media and logging
 * code, and to the window, root view and clipboard given at construction. Answers are fetched from
 * those places on each call, so no copy is held here that could go stale. The one thing kept
 * between calls is the last microphone menu. Where a method does more than forward, it adapts: it
 * picks a preview view, turns id 0 into no session, converts device records, places a menu or
 * rounds a timer interval.
 */
#include "app/meeting_services.h"

#include <string>
#include <utility>

#include "app/rootview/vorlyn_root_view.h"
#include "calls/cameracall/camera_call.h"
#include "calls/media/camera_preview.h"
#include "calls/media/media_devices.h"
#include "calls/registry/call_registry.h"
#include "calls/share/screen_sharer.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "foundation/settings.h"
#include "host/session/media/mic_broadcaster.h"
#include "host/session/registry/host_wide_commands.h"
#include "host/session/stream/control_packets.h"
#include "platform/clipboard.h"
#include "platform/ui/timer.h"
#include "viewer/call_state_announce.h"
#include "viewer/meeting_chat.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {

namespace {

// Registry members below go through this one accessor, so they act on the same instance.
hostcall::CallRegistry& Registry() { return hostcall::CallRegistry::Instance(); }

// Puts a toolkit timer behind the RoomTimer interface, so whoever owns the object decides how long
// the timer exists.
class ToolkitRoomTimer final : public RoomTimer {
public:
    ToolkitRoomTimer(std::chrono::milliseconds interval, std::function<void()> tick)
        : timer_(interval, true, std::move(tick)) {
        // Started in the body, once the timer and its tick are built; the holder gets a started
        // timer and has no separate start step.
        timer_.Start();
    }

private:
    platform::ui::Timer timer_;
};

}  // namespace

ApplicationMeetingServices::ApplicationMeetingServices(platform::ui::Window& window, VorlYNRootView& root,
                                                       platform::Clipboard& clipboard)
    : window_(window), root_(root), clipboard_(clipboard) {}

ApplicationMeetingServices::~ApplicationMeetingServices() = default;

bool ApplicationMeetingServices::CallFeaturesEnabled() { return settings::CallFeaturesEnabled(); }

void ApplicationMeetingServices::SetCallFeaturesEnabled(bool enabled) { settings::SetCallFeaturesEnabled(enabled); }

std::string ApplicationMeetingServices::DisplayName() {
    std::string name;
    std::string organization;
    // The settings call fills both strings in one go; the organization is needed only as a place
    // to write and is dropped.
    settings::IdentityUtf8(name, organization);
    return name;
}

std::string ApplicationMeetingServices::DeviceId() { return g_my_device_id_str; }

std::string ApplicationMeetingServices::SelectedCameraId() { return media::LoadSavedDevices().cameraId; }

bool ApplicationMeetingServices::CameraCallActive() { return remotecamera::Busy(); }

// The shared pointers keep every returned session alive while the caller walks the list, even if
// its other owners let go meanwhile.
std::vector<std::shared_ptr<ViewerSession>> ApplicationMeetingServices::Sessions() { return ViewerSessionsSnapshot(); }

std::shared_ptr<ViewerSession> ApplicationMeetingServices::SessionById(std::uint64_t id) {
    // Id 0 means no session, so it gives null without a lookup.
    return id == 0 ? nullptr : ViewerSessionById(id);
}

void ApplicationMeetingServices::BroadcastCallState() { BroadcastCallStateToSessions(); }

void ApplicationMeetingServices::SendMeetingChat(ViewerSession& session, const std::wstring& text) {
    // The qualifier is needed: inside this class the plain name finds the member, which hides the
    // namespace function and takes a reference instead of a pointer.
    vorlyn::SendMeetingChat(&session, text);
}

// Without the qualifier this would call itself without end, since the member has the same name and
// parameter. The same holds for the other calls here that share a name and signature with their
// member.
void ApplicationMeetingServices::SendHostMeetingChat(const std::wstring& text) { vorlyn::SendHostMeetingChat(text); }

// Sends only the packet that carries the user-closed reason; closing the session is left to
// CloseSession.
void ApplicationMeetingServices::SendSessionEnd(ViewerSession& session) {
    session.SendPacket(stream::SessionEnd(stream::kSessionEndUserClosed));
}

void ApplicationMeetingServices::CloseSession(ViewerSession& session) { session.Close(); }

bool ApplicationMeetingServices::RegistryCallActive() { return Registry().CallActive(); }

void ApplicationMeetingServices::SetHostMeetingActive(bool active) { Registry().SetHostMeetingActive(active); }

void ApplicationMeetingServices::SetHostName(std::string name) { Registry().SetHostName(std::move(name)); }

void ApplicationMeetingServices::SetHostDeviceState(bool mic, bool camera) { Registry().SetHostDeviceState(mic, camera); }

void ApplicationMeetingServices::BroadcastRoster() { Registry().BroadcastRoster(); }

std::uint16_t ApplicationMeetingServices::PresenterId() { return Registry().PresenterId(); }

void ApplicationMeetingServices::SetHostPresenting(bool on) { Registry().SetHostPresenting(on); }

std::string ApplicationMeetingServices::NameOf(std::uint16_t participant) { return Registry().NameOf(participant); }

void ApplicationMeetingServices::SetCameraAllowed(std::uint16_t participant, bool allow) {
    Registry().SetCameraAllowed(participant, allow);
}

void ApplicationMeetingServices::EndMeetingConnections(std::uint32_t reason) { vorlyn::EndMeetingConnections(reason); }

void ApplicationMeetingServices::ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant) {
    vorlyn::ModerateMeetingParticipant(action, participant);
}

void ApplicationMeetingServices::StartCameraPreview(bool intoLobby, const std::string& cameraId) {
    // Both views belong to the root view; only the choice of sink differs between the lobby and
    // the other preview.
    CameraPreviewView& preview = intoLobby ? root_.LobbyPreview() : root_.CameraPreview();
    media::StartCameraPreview(preview.Sink(), cameraId);
}

// Takes no view, so the caller need not remember whether the preview was started into the lobby.
void ApplicationMeetingServices::StopCameraPreview() { media::StopCameraPreview(); }

bool ApplicationMeetingServices::CameraPreviewRunning() { return media::CameraPreviewRunning(); }

void ApplicationMeetingServices::StopScreenShare() { share::ScreenSharer::Instance().Stop(); }

void ApplicationMeetingServices::ForgetHostedVoices() { vieweraudio::Player::MicInstance().ForgetConversation(0); }

std::vector<MicrophoneDevice> ApplicationMeetingServices::Microphones() {
    std::vector<MicrophoneDevice> microphones;
    // The non-const reference lets both strings be moved into the result instead of copied. Order
    // is kept, nothing is filtered out, and no devices gives an empty list.
    for (media::DeviceInfo& device : media::EnumerateAudioDevices()) {
        microphones.push_back({std::move(device.id), std::move(device.name)});
    }
    return microphones;
}

// Hands the device to the broadcaster; recording the choice goes through SaveMicChoice, a separate
// call.
void ApplicationMeetingServices::SetMicEndpoint(const std::string& deviceId) {
    hostaudio::MicBroadcaster::Instance().SetEndpoint(deviceId);
}

void ApplicationMeetingServices::SaveMicChoice(const std::string& deviceId, const std::string& name) {
    media::SaveMicChoice(deviceId, name);
}

void ApplicationMeetingServices::LogInfo(const std::string& line) {
    // The line is passed as an argument, not as the format, so braces in it, as in "room {3}", are
    // logged as they stand instead of being read as placeholders.
    common::Logger::GetCoreLogger()->info("{}", line);
}

void ApplicationMeetingServices::AppendActivity(std::wstring_view line) { AppendLog(line); }

void ApplicationMeetingServices::CopyText(const std::string& text) { clipboard_.WriteText(text); }

int ApplicationMeetingServices::RunAlert(const platform::ui::AlertSpec& spec) { return platform::ui::RunAlert(spec); }

void ApplicationMeetingServices::BeginSheet(const platform::ui::AlertSpec& spec, std::function<void(int)> answered) {
    // The answer comes through the callback, unlike RunAlert, which returns it; the sheet is tied
    // to the main window.
    platform::ui::BeginAlertSheet(spec, window_, std::move(answered));
}

void ApplicationMeetingServices::PopUpMicrophoneMenu(const std::vector<MicrophoneMenuItem>& items,
                                                     std::function<void(const MicrophoneMenuItem&)> chosen) {
    auto menu = std::make_unique<platform::ui::Menu>("Microphone");
    for (const MicrophoneMenuItem& entry : items) {
        // Both captures are copies, because the item can be picked after this call has returned
        // and the caller's list and function are gone.
        platform::ui::MenuItem& item = menu->AddItem(entry.title, [chosen, entry](platform::ui::MenuItem&) {
            if (chosen) chosen(entry);
        });
        item.SetRepresentedValue(entry.deviceId);
        item.SetEnabled(entry.enabled);
    }
    // Over the room's audio control, where the click came from; the room's middle when it shows none.
    meetingroom::MeetingRoomView& room = root_.MeetingRoom();
    const meetingroom::RoomLayout layout = room.Layout();
    const platform::ui::ViewRect frame = room.Frame();
    // The point starts from zero rather than the frame's own origin, as it is relative to the
    // room: a room of 1200 by 800 gives 600, 400.
    platform::ui::ViewPoint at{frame.width / 2, frame.height / 2};
    if (!layout.audioButton.Empty()) at = {layout.audioButton.left, layout.audioButton.bottom};
    menu->PopUp(room, at);
    // Moving the pointer leaves the menu at the same address, so its items stay valid. The
    // previous menu is destroyed here, after the new one has been popped up.
    microphoneMenu_ = std::move(menu);
}

// Rounding goes to the nearest millisecond: a sixtieth of a second, 16.67 ms, becomes 17, and
// anything under half a millisecond becomes 0.
std::unique_ptr<RoomTimer> ApplicationMeetingServices::StartRoomTimer(std::chrono::duration<double> interval,
                                                                      std::function<void()> tick) {
    // The toolkit's timers count whole milliseconds.
    return std::make_unique<ToolkitRoomTimer>(std::chrono::round<std::chrono::milliseconds>(interval),
                                              std::move(tick));
}

}  // namespace vorlyn::app
