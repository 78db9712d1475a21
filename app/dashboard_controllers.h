#pragma once

// The dashboard's actions bound to the running application: the objects behind the dashboard's controls (ID and
// access code, saved devices and history, theme, settings, the unattended password, the session tab's commands, the dial card) made once the main window and its root
// view exist, and the routing of the root view's clicks to them. Main thread only; made once and kept for the life
// of the process.

#include <cstdint>
#include <memory>
#include <string>

#include "app/dashboard/dashboard_actions.h"
#include "app/dashboard/dashboard_surface.h"
#include "app/ui/hit_codes.h"
#include "app/ui/theme.h"
#include "net/connect/connect_phase.h"
#include "viewer/commands/dial_card.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::viewer {
class SessionCommands;
}

namespace vorlyn::app {

class ApplicationCallServices;
class ApplicationMeetingServices;
class CallControl;
class ApplicationSettingsServices;
class IdAndCodeActions;
class MeetingControl;
class SavedDeviceActions;
class SettingsActions;
class ThemeActions;
class UnattendedPasswordActions;
class UpdateActions;
class StartAtLoginActions;
class VorlYNRootView;

class DashboardControllers {
public:
    // The window and its root view outlive the controllers.
    DashboardControllers(platform::ui::Window& window, VorlYNRootView& root);
    ~DashboardControllers();
    DashboardControllers(const DashboardControllers&) = delete;
    DashboardControllers& operator=(const DashboardControllers&) = delete;

    // Shared with the menus; lives as long as the controllers.
    ThemeActions& Theme() { return *theme_; }
    const DashboardSurface& Surface() const { return surface_; }
    // Shared with the menus and the delegate's start-up; lives as long as the controllers.
    UpdateActions& Updates() { return *updates_; }
    // The lobby, the hosted meeting and the meeting room's actions; lives as long as the controllers.
    MeetingControl& Meeting() { return *meeting_; }

    void Activate(ui::VyHit code);
    void SelectPane(ui::Pane pane);
    // The dashboard tab with the Company pane, from any tab (the menu's "Company & Account…" and the account button).
    void ShowCompanyPane();
    void ConnectToRow(std::int32_t row, bool savedDevices);
    void SelectTarget(const std::string& target);
    // Opens the naming sheet for a listed target (empty: a new device).
    void EditAliasForTarget(const std::string& target);
    void Tab(std::uint64_t tabId, bool close);
    // Brings the window in line with the host's conversation (the tick does it once a second).
    void SyncConversation();
    // The connect-phase hook's report, on the main thread.
    void OnConnectPhase(ConnectPhase phase, const std::string& detail);
    // Once a second.
    void Tick();

private:
    class RootDialFields;

    DashboardTargets MakeTargets();
    void PopUpSessionMenu();
    void RefreshPermissions();
    void MakeUpdateActions();
    // The Calls pane's call and return requests and the meeting room's delegate.
    void InstallCallsPane();
    void MakeMeetingControl();
    // The direct calls; the meeting bridge's target from then on.
    void MakeCallControl();
    // Copies what the actions keep (labels, copied marks, the connect card) into the state the root view paints.
    void SyncRootState();

    platform::ui::Window& window_;
    VorlYNRootView& root_;
    DashboardSurface surface_;
    std::unique_ptr<ThemeActions> theme_;
    std::unique_ptr<IdAndCodeActions> idAndCode_;
    std::unique_ptr<SavedDeviceActions> savedDevices_;
    std::unique_ptr<ApplicationSettingsServices> settingsServices_;
    std::unique_ptr<SettingsActions> settings_;
    std::unique_ptr<UnattendedPasswordActions> password_;
    std::unique_ptr<StartAtLoginActions> startAtLogin_;
    std::unique_ptr<UpdateActions> updates_;
    std::unique_ptr<viewer::SessionCommands> sessions_;
    std::unique_ptr<RootDialFields> dialFields_;
    viewer::ConnectCardState card_;
    std::unique_ptr<viewer::DialController> dial_;
    std::unique_ptr<ApplicationMeetingServices> meetingServices_;
    std::unique_ptr<MeetingControl> meeting_;
    std::unique_ptr<ApplicationCallServices> callServices_;
    std::unique_ptr<CallControl> calls_;
    DashboardTargets targets_;
};

}  // namespace vorlyn::app
