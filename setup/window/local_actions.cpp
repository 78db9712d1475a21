// The window's actions that need no service. Where a permission would be granted in a settings pane
// elsewhere, this desktop has nothing to open: the status line says what the person must do instead.

#include "setup/window/setup_controller.h"

namespace vorlyn::setupwindow {

// Drops the example, reads the permissions again and only then chooses the text, so the status
// line speaks of the desktop as it is now and not as it was at the last check.
void SetupController::ExplainPermission(Permission permission) {
    state_.flow.showingPermissionExample = false;
    RefreshPermissions();
    const Facts& f = state_.facts;
    switch (permission) {
        case Permission::Screen:
            state_.feedback = f.screenAllowed
                                  ? "Screen capture of this display works. Nothing more is needed here."
                                  : "Screen capture needs an X11 session. Log out, choose an X11 (Xorg) session on the "
                                    "login screen, log in again and return here.";
            break;
        case Permission::Input:
            state_.feedback = f.inputAllowed
                                  ? "Input can be injected on this display. Nothing more is needed here."
                                  : "Remote mouse and keyboard need the X server's XTest extension. Ask your "
                                    "administrator to enable XTest, then log in again and return here.";
            break;
        // Has no fact to test, so the text is the same each time and leaves the proof to the
        // connection test.
        case Permission::Files:
            state_.feedback = "Files are transferred with your own account's rights: only files you can open can be "
                              "sent. Check the actual files during your connection test.";
            break;
    }
    Changed();
}

void SetupController::BackgroundAccess() {
    if (state_.flow.busy) return;
    // In first-time setup the Access page opens only after it has been reached and the terms are
    // accepted. Otherwise the person lands on the welcome step, and neither the return flag nor
    // the status line below is set. Settings mode skips both conditions.
    if (!state_.flow.settingsMode && (state_.flow.furthestStep < kAccess || !state_.boxes.consent)) {
        ShowStep(kWelcome);
        return;
    }
    ShowStep(kAccess);
    // The flag and the status line are written after ShowStep, so they hold whatever that call
    // sets; Changed then announces them.
    state_.flow.returnToBackgroundGuide = true;
    state_.feedback =
        "Turn on “Allow unattended access in the background”. Set a password if needed, then save. We’ll bring you "
        "back to the background-access guide.";
    Changed();
}

}  // namespace vorlyn::setupwindow
