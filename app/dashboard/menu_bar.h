#pragma once

// The application's menus: the main menu, shown as the main window's menu bar, and the status item's menu in the
// desktop's tray, which stays while the window is closed or the process hosts in the background. Every item runs
// one command through the handler; an item whose command the handler cannot perform stays disabled. Built once;
// afterwards only the check marks of the theme and screen-quality items change. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme.h"
#include "platform/ui/menu.h"

namespace vorlyn::platform::ui {
class StatusItem;
class Window;
}  // namespace vorlyn::platform::ui

namespace vorlyn::app {

// The product's web site and the account service's domain, as the Help menu names them.
inline constexpr std::string_view kProductWebsite = "https://vorlyn-remote.example/";
inline constexpr std::string_view kProductWebsiteHost = "vorlyn-remote.example";
inline constexpr std::string_view kAccountServiceDomain = "account.vorlyn-remote.example";

inline constexpr std::string_view kStatusItemTitle = "Vorlyn";

enum class MenuCommand {
    ShowDashboard,
    Quit,
    About,
    OpenWebsite,
    ResetAccountPassword,
    CompanyAndAccount,
    CheckForUpdates,
    OpenLogs,
    SendLogs,
    ManagedSetup,
    Hide,
    HideOthers,
    ShowAll,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ThemeLight,
    ThemeDark,
    ThemeSystem,
    Dashboard,
    Devices,
    History,
    Activity,
    Meetings,
    Settings,
    Permissions,
    CaptureBalanced,
    CaptureNative,
    Minimize,
    Zoom,
};

struct MenuCommandHandler {
    std::function<void(MenuCommand)> perform{};
    // Unset: every command can be performed.
    std::function<bool(MenuCommand)> canPerform{};
};

// What the check marks show when the menus are built.
struct MenuBarState {
    ui::ThemeMode themeMode = ui::ThemeMode::System;
    bool nativeCaptureDetail = false;
};

class MenuBar {
public:
    MenuBar(MenuCommandHandler handler, MenuBarState state);
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // The five menus, each the submenu of a titleless item: the application menu, Edit, View, Window, Help.
    platform::ui::Menu& MainMenu() { return *mainMenu_; }
    platform::ui::Menu& StatusMenu() { return *statusMenu_; }
    // The command an item runs; none for separators and submenu items.
    std::optional<MenuCommand> CommandOf(const platform::ui::MenuItem& item) const;

    // Makes the main menu the window's menu bar and puts the status item into the tray (where the desktop has one).
    // The window must outlive the menu bar.
    void Install(platform::ui::Window& window);
    // Null before Install and where the desktop has no tray.
    platform::ui::StatusItem* StatusItem() const { return statusItem_.get(); }

    // The check mark on the theme item of `mode` only.
    void ShowThemeMode(ui::ThemeMode mode);
    // The check mark on "Native detail" or on the balanced item.
    void ShowCaptureDetail(bool native);

private:
    platform::ui::MenuItem& Add(platform::ui::Menu& menu, std::string_view title, MenuCommand command,
                                std::string_view key = {}, unsigned modifiers = platform::ui::kModifierCommand);

    MenuCommandHandler handler_;
    std::unique_ptr<platform::ui::Menu> mainMenu_;
    std::unique_ptr<platform::ui::Menu> statusMenu_;
    std::unique_ptr<platform::ui::StatusItem> statusItem_;
    platform::ui::Menu* viewMenu_ = nullptr;
    platform::ui::Menu* qualityMenu_ = nullptr;
    std::vector<std::pair<const platform::ui::MenuItem*, MenuCommand>> commands_;
    // The key equivalents the window answers, with their modifiers.
    std::vector<std::pair<std::string, unsigned>> keys_;
};

}  // namespace vorlyn::app
