#pragma once

// What the application does with the session of the active tab: switching and closing session tabs, the session
// menu and the viewer commands its items and the tab's buttons run, and the recording controls. Main thread only.
// The sessions are reached through the registry's shared pointers and may end while a command runs; their sends
// then refuse.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/primitives.h"
#include "platform/preferences.h"
#include "platform/ui/menu.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/viewer_session.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::viewer {

class RemoteDesktopCanvasView;

inline constexpr std::uint64_t kDashboardTabId = ~std::uint64_t{0};

inline constexpr const char* kViewOnlyLog =
    "[!] This session is VIEW ONLY - the other PC accepted it for watching, so it ignores remote commands.";
inline constexpr const char* kViewOnlyNotice = "View only: you can watch this screen, but not control it";
inline constexpr const char* kAskRecordingMessage = "Record this remote screen?";
inline constexpr const char* kAskRecordingText =
    "Save an MP4 on this computer, without audio. The remote user will see a recording notice.";

// The neighbours the commands use. Each has the production default; tests replace what they watch.
struct SessionCommandServices {
    // The activity log (AppendLog).
    std::function<void(std::string_view)> log;
    // The file panel: whether a file client is attached, whether its panel is open for the session, open or close it.
    std::function<bool(std::uint64_t)> filesAvailable;
    std::function<bool(std::uint64_t)> filesOpenFor;
    std::function<void(std::uint64_t)> toggleFiles;
    // Whether the session's host offers support chat; opening or closing its panel.
    std::function<bool(std::uint64_t)> chatAvailable;
    std::function<void(std::uint64_t)> toggleChat;
    // Uploads the local clipboard's text; the bytes sent, 0 when nothing was.
    std::function<std::size_t(ViewerSession&)> sendClipboardText;
    std::function<void(std::uint64_t)> requestRestart;
    // This Mac hosts a meeting or a session carries its call.
    std::function<bool()> conversationRuns;
    // Invites the host to a camera call on the session's camera endpoint.
    std::function<void(ViewerSession&)> inviteCamera;
    // The session-audio player's mute state; setting it sets the call-voice player too.
    std::function<bool()> soundMuted;
    std::function<void(bool)> setSoundMuted;
    std::function<bool(const std::string&)> openFolder;
};

// What only the dashboard can do.
struct DashboardHooks {
    std::function<void()> selectRemotePane{};   // dashboard pane 0
    std::function<void()> focusDialField{};
    std::function<void()> syncMeetingRoomTimer{};
    std::function<void()> redraw{};
    // The main window, for sheets; null while there is none (then nothing is asked).
    std::function<platform::ui::Window*()> window{};
};

// `host` and `preferences` outlive the object and the sheets it opens.
class SessionCommands {
public:
    SessionCommands(SessionTabHost& host, platform::Preferences& preferences, SessionCommandServices services = {},
                    DashboardHooks hooks = {});
    SessionCommands(const SessionCommands&) = delete;
    SessionCommands& operator=(const SessionCommands&) = delete;

    // ---- Tabs ----
    // The listed session whose id is the active tab; empty on the dashboard.
    std::shared_ptr<ViewerSession> ActiveTabSession() const;
    // Makes the tab active and moves the keyboard focus to its canvas (the root view for the dashboard and a
    // meeting).
    void ShowTab(std::uint64_t tabId);
    // The tab strip's click: the dashboard's tab (0 or kDashboardTabId) shows the Remote pane with the focus in the
    // dial field; `close` ends the tab's recovery when one runs, else closes its session (without telling the host).
    void DashboardTab(std::uint64_t tabId, bool close);

    // ---- Commands ----
    // Runs one viewer command on the active tab's session; nothing without one.
    void Run(int command);
    // A session-menu item was chosen: runs its command and redraws.
    void OnSessionMenuItem(int command);
    void OnSessionRefresh();
    void OnSessionFiles();
    void OnSessionChat();

    // ---- The session menu ----
    // A new menu with the submenus "View", "Screens" and "Actions" for the active tab's session as it is now.
    std::unique_ptr<platform::ui::Menu> BuildSessionMenu();
    // Opens it at the left edge of the session-menu button and 2 points below it (root view coordinates).
    void PopUpSessionMenu(const ui::Rect& menuButton);

    // ---- Recording ----
    // Stops the active tab's recording when it runs, else starts one.
    void OnSessionRecording();
    void StartRecording(const std::shared_ptr<ViewerSession>& session);
    std::string RecordingsFolder() const;
    // The folder panel as a sheet; a chosen folder becomes the recordings folder.
    void ChooseRecordingsFolder();
    void ToggleAskRecording();
    // Creates the recordings folder (owner only) and opens it in the file manager.
    void OpenRecordingsFolder();
    // Once a second: each listed session's recording follow-up, and the question when a session asks for it.
    void TickRecordings();

private:
    void RunOn(const std::shared_ptr<ViewerSession>& session, int command);
    void Notice(std::string_view text);
    void Log(std::string_view line);
    RemoteDesktopCanvasView* Canvas(std::uint64_t sessionId) const;
    void SetScaling(std::uint64_t sessionId, int mode, std::string_view line);
    void PasteClipboard(ViewerSession& session, bool type);
    void TogglePrivacy(ViewerSession& session);
    void SwitchScreen(ViewerSession& session, int command);
    void AskToRecord(const std::shared_ptr<ViewerSession>& session);
    void Relayout();
    void Redraw();

    SessionTabHost& host_;
    platform::Preferences& preferences_;
    SessionCommandServices services_;
    DashboardHooks hooks_;
    std::unique_ptr<platform::ui::Menu> shownMenu_;  // the menu on screen, kept while it may be chosen from
};

// The menu bar's "This computer's screen quality" choice: native detail for the item tagged 1, balanced for any other;
// the check mark moves to the chosen item.
void ChooseCaptureQuality(platform::ui::Menu& menu, platform::ui::MenuItem& chosen,
                          const std::function<void(bool nativeDetail)>& apply);

}  // namespace vorlyn::viewer
