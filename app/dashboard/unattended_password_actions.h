#pragma once

// The Settings pane's unattended password button: a sheet to set, change or remove the password, which then goes
// to the machine service when it is installed or to this user's own store otherwise. The outcome shows in the
// status line, the Activity pane and an alert on the main window. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dashboard/dashboard_surface.h"

namespace vorlyn {
class VySheetController;
}

namespace vorlyn::platform {
class MainQueue;
}

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

// The two password keepers and what the dashboard shows of them.
struct UnattendedPasswordHooks {
    // A password is stored (by either keeper).
    std::function<bool()> hasPassword;
    // The machine service is installed: it keeps the password.
    std::function<bool()> installed;
    // The service's keeper: 0 or a result code; the empty text removes the password.
    std::function<int(const std::string& password)> changeMachinePassword;
    // This user's keeper: false when nothing was stored; the empty text clears it.
    std::function<bool(const std::string& password)> setUserPassword;
    // The Settings pane's password button title.
    std::function<void()> refreshPasswordLabel;
    // One line for the Activity pane.
    std::function<void(std::wstring_view line)> appendActivity;
};

class UnattendedPasswordActions {
public:
    // The sheet and the alerts hang on `window`; a closed sheet is released on `queue`. Both outlive the actions.
    UnattendedPasswordActions(DashboardSurface surface, UnattendedPasswordHooks hooks, platform::ui::Window& window,
                              platform::MainQueue& queue);
    ~UnattendedPasswordActions();
    UnattendedPasswordActions(const UnattendedPasswordActions&) = delete;
    UnattendedPasswordActions& operator=(const UnattendedPasswordActions&) = delete;

    void OnPassword();

    // The password sheet while it is open; null otherwise.
    VySheetController* OpenSheet() const;

private:
    struct Shared;

    platform::ui::Window& window_;
    // Held weakly by the sheet's handlers: a sheet ending after the actions are gone does nothing.
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlyn::app
