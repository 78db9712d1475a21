/*
 * Derives everything the update controls show from one status value, keeping no state, so the
 * caller asks again whenever the status changes. The titles are views of string literals and stay
 * valid for the whole run.
 */
#include "app/ui/update_controls.h"

namespace vorlyn::ui {

bool UpdateStepBusy(UpdateStep step) {
    return step == UpdateStep::Checking || step == UpdateStep::Downloading || step == UpdateStep::Installing;
}

UpdateControls UpdateControlsFor(const UpdaterStatus& status) {
    const UpdateStep s = status.step;
    UpdateControls controls;
    controls.checkTitle = s == UpdateStep::Checking ? "Checking\xE2\x80\xA6" : "Check for updates";
    controls.checkEnabled = !UpdateStepBusy(s);
    controls.automaticChecked = status.automaticEnabled;
    controls.automaticTitle = status.automaticEnabled ? "Automatic updates: On" : "Automatic updates: Off";
    controls.automaticEnabled = !status.automaticManaged && !status.managedByIT;
    // IT management outranks the step in the title and disables the action, but whether the button
    // is shown still follows the step alone.
    if (status.managedByIT) {
        controls.actionTitle = "Managed by IT";
    } else {
        switch (s) {
            case UpdateStep::Downloading: controls.actionTitle = "Downloading\xE2\x80\xA6"; break;
            case UpdateStep::ReadyToInstall: controls.actionTitle = "Install update\xE2\x80\xA6"; break;
            case UpdateStep::Installing: controls.actionTitle = "Installing\xE2\x80\xA6"; break;
            // Also covers the steps in which the button is hidden.
            default: controls.actionTitle = "Download update"; break;
        }
    }
    // While downloading or installing the button is shown but disabled, so its title serves as a
    // progress label.
    controls.actionEnabled =
        !status.managedByIT && (s == UpdateStep::UpdateAvailable || s == UpdateStep::ReadyToInstall);
    controls.actionShown = s == UpdateStep::UpdateAvailable || s == UpdateStep::Downloading ||
                           s == UpdateStep::ReadyToInstall || s == UpdateStep::Installing;
    return controls;
}

}  // namespace vorlyn::ui
