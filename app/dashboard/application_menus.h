#pragma once

// The application's menus bound to the process: the commands the dashboard performs itself (showing the dashboard,
// the web site, the logs folder, the theme, the screen quality, the window and edit commands) and those it hands to
// the application delegate. A command without its hook stays disabled.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dashboard/menu_bar.h"
#include "app/ui/theme.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

class ThemeActions;

struct ApplicationMenuHooks {
    platform::ui::Window* window = nullptr;  // the main window; outlives the menus
    ThemeActions* theme = nullptr;           // outlives the menus
    std::function<void()> quit{};
    // The View menu's panes and the application menu's Settings and Permissions.
    std::function<void(ui::Pane)> selectPane{};
    std::function<void()> companyAndAccount{};
    std::function<void()> resetAccountPassword{};
    std::function<void()> checkForUpdates{};
    std::function<void()> managedSetup{};
    // Uploads the logs; runs on a thread of its own and must end on its own.
    std::function<void()> uploadLogs{};
    // Stores the screen-quality choice: true native detail, false balanced.
    std::function<void(bool native)> storeCaptureDetail{};
    // The desktop's openers (platform/ui/url_opener.h when unset).
    std::function<bool(std::string_view url)> openWebAddress{};
    std::function<bool(const std::filesystem::path& folder)> openFolder{};
    std::filesystem::path logFolder{};
};

class ApplicationMenus {
public:
    ApplicationMenus(ApplicationMenuHooks hooks, MenuBarState state);
    ApplicationMenus(const ApplicationMenus&) = delete;
    ApplicationMenus& operator=(const ApplicationMenus&) = delete;

    MenuBar& Bar() { return *bar_; }
    bool CanPerform(MenuCommand command) const;
    void Perform(MenuCommand command);

private:
    void SelectPane(ui::Pane pane);

    ApplicationMenuHooks hooks_;
    std::unique_ptr<MenuBar> bar_;
};

// Brings the dashboard back: taskbar presence, the window in front with the keyboard focus, the application active.
void ShowDashboard(platform::ui::Window& window);

}  // namespace vorlyn::app
