#include "app/restart_dialog.h"

#include "platform/ui/alert.h"
#include "viewer/remote_restart.h"

namespace vorlyn::app {

void InstallRestartDialog() {
    SetRestartDialog([](const RestartQuestion& question) {
        const int answer = platform::ui::RunAlert({.message = question.message,
                                                   .informativeText = question.informative,
                                                   .buttons = question.buttons,
                                                   .style = platform::ui::AlertStyle::Warning});
        // The buttons' order is the question's: Cancel, Restart, then Restart in Safe Mode where offered.
        switch (answer - platform::ui::kAlertFirstButtonReturn) {
            case 1: return RestartChoice::kRestart;
            case 2: return RestartChoice::kRestartSafeMode;
            default: return RestartChoice::kCancel;
        }
    });
}

}  // namespace vorlyn::app
