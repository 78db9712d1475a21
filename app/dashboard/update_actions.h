#pragma once

// The application's side of self-update: when checks run (4 s after start, then every 4 hours, unless
// automatic checks are off, the installation is managed or an update is ready), what the status line and the
// tab strip's badge say after a check, the automatic-checks checkbox, and the Settings action button, which
// downloads an offered update and, after a question, installs a verified one. Nothing is installed while a
// connection, call or meeting is active. The updater is reached through UpdaterPort. Main thread only; the
// updater's callbacks that arrive after the actions are gone do nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dashboard/dashboard_surface.h"
#include "app/ui/update_controls.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

// What a check found.
struct UpdateOffer {
    bool available = false;
    std::string version{};
    std::string error{};  // empty unless the check failed
};

// The updater as these actions use it.
struct UpdaterPort {
    std::function<ui::UpdaterStatus()> status;
    // Ignored by the updater while it is busy; otherwise the callback runs later on the main queue.
    std::function<void(std::function<void(const UpdateOffer&)>)> checkAsync;
    // Downloads the last check's offer; the callback gets an error text, empty on success.
    std::function<void(std::function<void(const std::string&)>)> downloadLastOffer;
    // Installs the verified download, asking `mayInstall` right before the swap; `failed` gets the reason.
    std::function<void(std::function<bool()> mayInstall, std::function<void(const std::string&)> failed)> applyReady;
    std::function<void(bool)> setAutomaticEnabled;
};

// What would end if the application restarted now, asked in this order.
struct ActiveSessionChecks {
    std::function<bool()> connecting;       // the connect card is dialling
    std::function<bool()> hostsMeeting;     // this machine hosts a meeting
    std::function<bool()> servesViewers;    // a viewer is connected to this machine
    std::function<bool()> callActive;       // the host's direct call runs
    std::function<bool()> cameraCallBusy;   // a camera call runs inside a remote session
    std::function<bool()> viewerSessions;   // a viewer session of this machine runs
};

class UpdateActions {
public:
    // `setBadgeVersion` sets (or with nullopt removes) the tab strip's update badge. The question hangs on
    // `window`, which outlives the actions.
    UpdateActions(DashboardSurface surface, UpdaterPort updater, ActiveSessionChecks sessions,
                  std::function<void(const std::optional<std::string>&)> setBadgeVersion, platform::ui::Window& window);
    ~UpdateActions();
    UpdateActions(const UpdateActions&) = delete;
    UpdateActions& operator=(const UpdateActions&) = delete;

    // Starts the first check's 4 s timer and the 4-hour repeating one.
    void StartUpdateChecks();
    void StopUpdateChecks();

    // The menu's "Check for Updates...", the Settings button and the badge.
    void OnCheckForUpdates() { CheckForUpdates(true); }
    // `interactive`: the user asked; a timer's check is skipped when automatic checks are off, the
    // installation is managed or an update waits to be installed, and stays quiet when nothing is new.
    void CheckForUpdates(bool interactive);
    void OnToggleAutomaticUpdates();
    void OnUpdateAction();
    bool HasActiveUpdateSessions() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlyn::app
