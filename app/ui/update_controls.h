#pragma once

// What the Settings pane's three update controls show for the updater's state: titles, which are enabled,
// whether the action button is shown at all, and the automatic checkbox's label and tooltip.

#include <string_view>

namespace vorlyn::ui {

// The updater's state as the dashboard sees it; the numbers are the updater's own.
enum class UpdateStep : int {
    Idle = 0,
    Checking = 1,
    UpToDate = 2,
    UpdateAvailable = 3,
    CheckFailed = 4,
    Downloading = 5,
    ReadyToInstall = 6,
    DownloadFailed = 7,
    Installing = 8,
};

// A check, a download or an installation runs.
bool UpdateStepBusy(UpdateStep step);

struct UpdaterStatus {
    UpdateStep step = UpdateStep::Idle;
    bool automaticEnabled = true;
    bool automaticManaged = false;  // the administrator forces the automatic setting
    bool managedByIT = false;       // the application never installs updates itself
    bool serverConfigured = true;   // the deployment names an update server; without one nothing is checked
};

inline constexpr std::string_view kAutomaticUpdatesLabel = "Automatic update checks";
inline constexpr std::string_view kAutomaticUpdatesToolTip =
    "Checks for updates automatically. Installation always asks first.";

struct UpdateControls {
    std::string_view checkTitle;
    bool checkEnabled = false;
    bool automaticChecked = false;
    std::string_view automaticTitle;
    bool automaticEnabled = false;
    std::string_view actionTitle;
    bool actionEnabled = false;
    // The action button is shown only while there is something to download or install.
    bool actionShown = false;
};

UpdateControls UpdateControlsFor(const UpdaterStatus& status);

}  // namespace vorlyn::ui
