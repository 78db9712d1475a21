/*
 * Runs the viewer commands on the session of the active tab. Run finds that session, and RunOn
 * applies the view-only rule and then either sends an action to the host or passes the work to a
 * helper or a service. The outcome usually goes to the activity log and to a notice in the window.
 * The services are filled with production defaults at construction, so most calls need no null
 * check; the dashboard hooks stay optional and are tested. Tab-based commands such as files and
 * chat take the active tab id from the host themselves.
 */
#include "viewer/commands/session_commands.h"

#include "calls/cameracall/camera_call.h"
#include "calls/registry/call_registry.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "filexfer/panel/panel_model.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "host/session/stream/control_packets.h"
#include "net/connect/dial_intent.h"
#include "platform/ui/folder_panel.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/clipboard_watch.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/remote_restart.h"
#include "viewer/viewer_senders.h"

namespace vorlyn::viewer {
namespace {

// Replaces only empty slots, so a caller can override a single service. toggleChat is left without
// a default on purpose of the fallback in OnSessionChat, which then uses the host's own chat
// panel.
SessionCommandServices SessionServicesWithDefaults(SessionCommandServices services) {
    if (!services.log) {
        services.log = [](std::string_view line) { AppendLog(Utf8ToWideBounded(line.data(), line.size())); };
    }
    if (!services.filesAvailable) services.filesAvailable = files::Available;
    if (!services.filesOpenFor) services.filesOpenFor = files::IsOpenFor;
    if (!services.toggleFiles) services.toggleFiles = files::Toggle;
    if (!services.chatAvailable) services.chatAvailable = supportchat::viewer::Available;
    if (!services.sendClipboardText) {
        services.sendClipboardText = [](ViewerSession& session) { return SendViewerClipboardTextNow(&session); };
    }
    if (!services.requestRestart) services.requestRestart = RequestRemoteRestart;
    if (!services.conversationRuns) {
        services.conversationRuns = [] {
            return hostcall::CallRegistry::Instance().HostMeetingActive() || g_mediaConversationViewer.load() != 0;
        };
    }
    if (!services.inviteCamera) {
        services.inviteCamera = [](ViewerSession& session) { remotecamera::Invite(session.RemoteCamera()); };
    }
    if (!services.soundMuted) services.soundMuted = [] { return vieweraudio::Player::Instance().IsMuted(); };
    // Both players receive the same state, while soundMuted reads only the first; setting them
    // together keeps that one answer true for both.
    if (!services.setSoundMuted) {
        services.setSoundMuted = [](bool muted) {
            vieweraudio::Player::Instance().SetMuted(muted);
            vieweraudio::Player::MicInstance().SetMuted(muted);
        };
    }
    if (!services.openFolder) services.openFolder = platform::ui::OpenFolderInFileManager;
    return services;
}

// Commands that a view-only session still runs: sound, reconnect, chat, refresh, camera, recording, scaling.
bool AllowedWhenViewOnly(int command) {
    // The test goes by tag number, so the order of the tags matters: a new command numbered
    // between reconnect and ask-recording, or from 4000 up, is allowed in view-only sessions
    // without a change here.
    return command >= 4000 || command == kCommandSound ||
           (command >= kCommandReconnect && command <= kCommandAskRecording);
}

// What one screen command does. `selected` is the screen's index from 0, with -1 for all screens
// together; with `needsSocket` the action is sent only while the session has a socket.
struct ScreenChoice {
    std::int32_t selected;
    std::uint64_t action;
    const char* log;  // null: none
    const char* notice;
    bool needsSocket;
};

// The default case stands for screen 4, so callers may pass only the five screen commands; any
// other number would select index 3.
ScreenChoice ScreenChoiceOf(int command) {
    switch (command) {
        case kCommandScreen1:
            return {0, kViewerActionScreen1, "[*] Switching to Screen 1...", "Switching to Screen 1\xE2\x80\xA6", false};
        case kCommandScreen2:
            return {1, kViewerActionScreen2, "[*] Switching to Screen 2...", "Switching to Screen 2\xE2\x80\xA6", false};
        case kCommandAllScreens:
            return {-1, kViewerActionAllScreens, "[*] Switching to All Screens (Virtual Desktop)...",
                    "Switching to all screens\xE2\x80\xA6", false};
        case kCommandScreen3: return {2, kViewerActionScreen3, nullptr, "Switching to Screen 3\xE2\x80\xA6", true};
        default: return {3, kViewerActionScreen4, nullptr, "Switching to Screen 4\xE2\x80\xA6", true};
    }
}

}  // namespace

SessionCommands::SessionCommands(SessionTabHost& host, platform::Preferences& preferences,
                                 SessionCommandServices services, DashboardHooks hooks)
    : host_(host),
      preferences_(preferences),
      services_(SessionServicesWithDefaults(std::move(services))),
      hooks_(std::move(hooks)) {}

void SessionCommands::Notice(std::string_view text) { host_.ShowSessionNotice(text); }

void SessionCommands::Log(std::string_view line) { services_.log(line); }

void SessionCommands::Relayout() { host_.Relayout(); }

void SessionCommands::Redraw() {
    if (hooks_.redraw) hooks_.redraw();
}

RemoteDesktopCanvasView* SessionCommands::Canvas(std::uint64_t sessionId) const {
    const auto found = host_.Canvases().find(sessionId);
    if (found == host_.Canvases().end()) return nullptr;
    // A canvas of another type gives null here, just like a missing one, so callers test the
    // result before using it.
    return dynamic_cast<RemoteDesktopCanvasView*>(found->second);
}

void SessionCommands::Run(int command) {
    // The shared pointer is held for the whole command, so the session object stays valid even if
    // it leaves the registry meanwhile.
    if (const std::shared_ptr<ViewerSession> session = ActiveTabSession()) RunOn(session, command);
}

void SessionCommands::OnSessionMenuItem(int command) {
    Run(command);
    Redraw();
}

void SessionCommands::RunOn(const std::shared_ptr<ViewerSession>& session, int command) {
    // Checked once before the switch, so a refused command neither sends anything nor changes
    // local state; the user only gets the explanation.
    if (session->viewOnly && !AllowedWhenViewOnly(command)) {
        Log(kViewOnlyLog);
        Notice(kViewOnlyNotice);
        return;
    }
    ViewerSession& s = *session;
    switch (command) {
        case kCommandTaskManager:
            SendViewerAction(&s, kViewerActionTaskManager);
            Log("[*] Sent action: Open Remote Task Manager.");
            Notice("Opened Task Manager on the remote PC");
            break;
        case kCommandQuickLinkMenu:
            SendViewerAction(&s, kViewerActionQuickLinkMenu);
            Log("[*] Sent action: Quick Link Menu (Win+X).");
            Notice("Opened the quick menu (Win+X)");
            break;
        case kCommandPasteClipboard: PasteClipboard(s, false); break;
        case kCommandTypeClipboard: PasteClipboard(s, true); break;
        case kCommandHostDiagnostics:
            SendViewerAction(&s, kViewerActionDiagnostics);
            Log("[*] Sent action: host input/desktop diagnostics.");
            break;
        case kCommandPrivacyMode: TogglePrivacy(s); break;
        case kCommandElevation:
            s.SendPacket(stream::ElevationRequest());
            Log("[*] Sent action: request elevation on the host.");
            Notice("Setting up admin prompts on the remote PC");
            break;
        case kCommandSound: {
            // The new state is the opposite of the player's current one, and the same value picks
            // the log line and the notice, so they cannot disagree.
            const bool mute = !services_.soundMuted();
            services_.setSoundMuted(mute);
            Log(mute ? "[*] Remote sound muted." : "[*] Remote sound unmuted.");
            Notice(mute ? "Sound off" : "Sound on");
            break;
        }
        // Takes no session: it works on the host's active tab, which is where Run got this session
        // from. Chat, refresh and recording below do the same.
        case kCommandFiles: OnSessionFiles(); break;
        case kCommandRestart: services_.requestRestart(s.id); break;
        case kCommandReconnect:
            if (s.socket.load() == -1) break;
            common::Logger::GetCoreLogger()->info("[RECONNECT] Session {}: reconnect requested by the user.", s.id);
            // The request is flagged before the socket closes, so whoever notices the drop can
            // already see that a reconnect was wanted. With no socket there is nothing to drop,
            // and the command ends above.
            s.reconnectRequested.store(true);
            s.CloseSocket();
            break;
        case kCommandChat: OnSessionChat(); break;
        case kCommandRefresh: OnSessionRefresh(); break;
        case kCommandCamera:
            // A running call or meeting is ruled out first, with a notice. If the session offers
            // no camera, the command does nothing.
            if (services_.conversationRuns()) {
                Notice("End the current call or meeting before starting a separate camera session");
            } else if (s.remoteCameraAvailable.load()) {
                services_.inviteCamera(s);
            }
            break;
        case kCommandRecording: OnSessionRecording(); break;
        case kCommandChooseRecordingsFolder: ChooseRecordingsFolder(); break;
        case kCommandOpenRecordingsFolder: OpenRecordingsFolder(); break;
        case kCommandAskRecording: ToggleAskRecording(); break;
        case kCommandScreen1:
        case kCommandScreen2:
        case kCommandAllScreens:
        case kCommandScreen3:
        case kCommandScreen4: SwitchScreen(s, command); break;
        // The mode numbers 0, 1 and 2 are cast to ScalingMode in SetScaling, so they must stay in
        // line with that enum's values.
        case kCommandPixelToPixel: SetScaling(s.id, 0, "[*] View: 1:1 pixel for pixel."); break;
        case kCommandFitToWindow: SetScaling(s.id, 1, "[*] View: fit to window."); break;
        case kCommandStretch: SetScaling(s.id, 2, "[*] View: stretch to fill."); break;
        default: break;
    }
}

void SessionCommands::PasteClipboard(ViewerSession& session, bool type) {
    // The text is uploaded before the action goes out, because the host can only paste or type
    // what it has already received. When nothing was sent the command stops, so the host is not
    // told to paste whatever its clipboard held before.
    const std::size_t sent = services_.sendClipboardText(session);
    if (sent == 0) {
        Log("[!] Clipboard is empty or holds non-text data.");
        Notice("Clipboard is empty");
        return;
    }
    if (type) {
        SendViewerAction(&session, kViewerActionTypeClipboard);
        Log("[+] Typing the local clipboard text to the remote machine.");
        Notice("Typing " + std::to_string(sent) + " characters on the remote PC");
    } else {
        SendViewerAction(&session, kViewerActionPasteClipboard);
        Log("[+] Synced & pasted the clipboard to the remote machine.");
        Notice("Pasted the clipboard on the remote PC");
    }
}

void SessionCommands::TogglePrivacy(ViewerSession& session) {
    const bool on = !session.privacyOn;
    const auto record = stream::PrivacyModeRecord(on);
    // The local state follows the host's only when the host was told.
    if (!session.SendBytes(record.data(), record.size())) {
        Log("[!] Privacy mode unchanged: the request could not be sent.");
        Notice("Privacy screen unchanged: the remote PC could not be reached");
        return;
    }
    session.privacyOn = on;
    Log(on ? "[*] Privacy mode ON (host screen blanked)." : "[*] Privacy mode OFF.");
    Notice(on ? "Privacy screen on: the remote screen is dark at that PC" : "Privacy screen off");
}

void SessionCommands::SwitchScreen(ViewerSession& session, int command) {
    const ScreenChoice choice = ScreenChoiceOf(command);
    // The selection is stored whether or not the action can be sent. Choosing screen 3 without a
    // socket stores index 2, skips the action and still shows the notice.
    session.selectedScreen.store(choice.selected);
    if (!choice.needsSocket || session.socket.load() != -1) SendViewerAction(&session, choice.action);
    if (choice.log != nullptr) Log(choice.log);
    Notice(choice.notice);
}

void SessionCommands::SetScaling(std::uint64_t sessionId, int mode, std::string_view line) {
    // A session without a canvas keeps its view unchanged; the line is logged all the same.
    if (RemoteDesktopCanvasView* canvas = Canvas(sessionId)) canvas->SetScalingMode(static_cast<ScalingMode>(mode));
    Log(line);
}

void SessionCommands::OnSessionRefresh() {
    const std::shared_ptr<ViewerSession> session = ActiveTabSession();
    if (!session) return;
    // Asks the host for a keyframe and a fresh picture, then marks the local canvas for redrawing,
    // so the refresh covers both the stream and what is drawn here.
    session->PostKeyframeRequest();
    session->PostVideoFeedback(0, 0, 1, 0);
    session->SendPacket({.message = stream::kMessagePictureRefresh});
    if (RemoteDesktopCanvasView* canvas = Canvas(session->id)) canvas->SetNeedsDisplay();
    Notice("Refreshing the remote picture");
    Log("[*] Sent stream refresh / keyframe resync request.");
}

void SessionCommands::OnSessionFiles() {
    const std::uint64_t id = host_.ActiveTabId();
    if (id == 0 || !services_.filesAvailable(id)) return;
    // The chat panel is closed first if it belongs to this session, so files and chat are not both
    // open for it.
    if (host_.ChatOpenFor() == id) host_.SetChatOpenFor(0);
    services_.toggleFiles(id);
    Relayout();
    Redraw();
    // Asked after the toggle, so it tells the new state. If the file panel has just closed, the
    // keyboard focus goes back to the canvas; if it has opened, the focus is left alone.
    if (!services_.filesOpenFor(id)) {
        if (RemoteDesktopCanvasView* canvas = Canvas(id)) canvas->MakeFirstResponder();
    }
}

void SessionCommands::OnSessionChat() {
    const std::uint64_t id = host_.ActiveTabId();
    if (id == 0 || !services_.chatAvailable(id)) return;
    // A toggleChat service takes over completely, so the host's chat state and the layout are not
    // touched here.
    if (services_.toggleChat) {
        services_.toggleChat(id);
        return;
    }
    // The host keeps one id for the open chat, with 0 for none. If it is open for 7, the command
    // on tab 7 stores 0 and closes it; on tab 9 it stores 9, which moves the chat there.
    host_.SetChatOpenFor(host_.ChatOpenFor() == id ? 0 : id);
    Relayout();
}

void ChooseCaptureQuality(platform::ui::Menu& menu, platform::ui::MenuItem& chosen,
                          const std::function<void(bool nativeDetail)>& apply) {
    if (apply) apply(chosen.Tag() == 1);
    // Items are compared by address, so two with the same tag stay distinct. The others in this
    // menu are all switched off, including any that have nothing to do with quality, so the menu
    // should hold only these choices. The chosen item is marked last, whatever its state was.
    for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
        platform::ui::MenuItem& item = menu.ItemAt(i);
        if (&item != &chosen) item.SetState(platform::ui::MenuItemState::Off);
    }
    chosen.SetState(platform::ui::MenuItemState::On);
}

}  // namespace vorlyn::viewer
