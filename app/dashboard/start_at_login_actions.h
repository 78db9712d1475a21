#pragma once

// The Settings pane's start-at-login buttons: on a machine with the service installed they open the setup
// window; otherwise they ask before turning this user's login startup on or off, record the choice and show
// the outcome in the status line. Main thread only.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/dashboard/dashboard_surface.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

struct StartAtLoginHooks {
    std::function<bool()> installed;
    std::function<void()> showSetup;
    std::function<bool()> managed;
    std::function<void(bool enabled)> recordChoice;
    std::function<std::expected<void, std::string>()> install;
    std::function<std::expected<void, std::string>()> uninstall;
};

class StartAtLoginActions {
public:
    // The question hangs on `window`, which outlives the actions.
    StartAtLoginActions(DashboardSurface surface, StartAtLoginHooks hooks, platform::ui::Window& window);
    ~StartAtLoginActions();
    StartAtLoginActions(const StartAtLoginActions&) = delete;
    StartAtLoginActions& operator=(const StartAtLoginActions&) = delete;

    // `install`: turn start at login on (true) or off.
    void OnInstall(bool install);

private:
    struct Shared;

    platform::ui::Window& window_;
    // Held weakly by the question's answer: an answer after the actions are gone does nothing.
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlyn::app
