/*
 * Builds the main menu and the status menu in the constructor and ties their command items to a
 * MenuCommand through Add. A click goes from the item's callback to handler_.perform; checkmarks
 * go the other way, set by ShowThemeMode and ShowCaptureDetail from the state they are given.
 * commands_, viewMenu_ and qualityMenu_ point into menus this object owns, so items must keep
 * their addresses while the bar lives. Install attaches the finished menus.
 */
#include "app/dashboard/menu_bar.h"

#include <algorithm>
#include <string>

#include "platform/ui/status_item.h"
#include "platform/ui/window.h"

namespace vorlyn::app {

namespace {

using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::MenuItemState;

MenuItemState Check(bool on) { return on ? MenuItemState::On : MenuItemState::Off; }

// A titleless item of the main menu whose submenu has the title.
Menu& AddSubmenu(Menu& parent, std::string_view title) {
    // The parent's item takes ownership of the new menu, so the returned reference holds as long
    // as that item does.
    MenuItem& item = parent.AddSubmenu(std::make_unique<Menu>(title));
    return *item.Submenu();
}

}  // namespace

MenuBar::MenuBar(MenuCommandHandler handler, MenuBarState state)
    : handler_(std::move(handler)), mainMenu_(std::make_unique<Menu>()), statusMenu_(std::make_unique<Menu>()) {
    using enum MenuCommand;
    constexpr unsigned kCommand = platform::ui::kModifierCommand;
    constexpr unsigned kOption = platform::ui::kModifierOption;

    Add(*statusMenu_, "Show VorlYn-Remote", ShowDashboard);
    statusMenu_->AddSeparator();
    Add(*statusMenu_, "Quit VorlYn-Remote", Quit);

    Menu& application = AddSubmenu(*mainMenu_, "VorlYn-Remote");
    Add(application, "About VorlYn-Remote", About);
    application.AddSeparator();
    Add(application, "VorlYn-Remote Website...", OpenWebsite);
    Add(application, "Reset Account Password...", ResetAccountPassword);
    Add(application, "Company & Account…", CompanyAndAccount);
    Add(application, "Check for Updates...", CheckForUpdates);
    application.AddSeparator();
    Add(application, "Open Logs Folder...", OpenLogs);
    Add(application, "Upload Logs to Server...", SendLogs);
    application.AddSeparator();
    Add(application, "Settings...", Settings, ",");
    Add(application, "Permissions...", Permissions, "p");
    Add(application, "Access & Background Hosting...", ManagedSetup);
    application.AddSeparator();
    Add(application, "Hide VorlYn-Remote", Hide, "h");
    Add(application, "Hide Others", HideOthers, "h", kCommand | kOption);
    Add(application, "Show All", ShowAll);
    application.AddSeparator();
    Add(application, "Quit VorlYn-Remote", Quit, "q");

    Menu& edit = AddSubmenu(*mainMenu_, "Edit");
    Add(edit, "Undo", Undo, "z");
    Add(edit, "Redo", Redo, "Z");
    edit.AddSeparator();
    Add(edit, "Cut", Cut, "x");
    Add(edit, "Copy", Copy, "c");
    Add(edit, "Paste", Paste, "v");
    Add(edit, "Select All", SelectAll, "a");

    Menu& view = AddSubmenu(*mainMenu_, "View");
    viewMenu_ = &view;
    // The tag holds the theme's enum value, which ShowThemeMode compares with the current mode.
    Add(view, "Light", ThemeLight).SetTag(static_cast<int>(ui::ThemeMode::Light));
    Add(view, "Dark", ThemeDark).SetTag(static_cast<int>(ui::ThemeMode::Dark));
    Add(view, "Match System", ThemeSystem).SetTag(static_cast<int>(ui::ThemeMode::System));
    view.AddSeparator();
    Add(view, "Dashboard", Dashboard, "1");
    Add(view, "Company", CompanyAndAccount);
    Add(view, "Devices", Devices, "2");
    Add(view, "History", History, "3");
    Add(view, "Activity", Activity, "4");
    Add(view, "Meetings", Meetings, "5");
    Add(view, "Settings", Settings, ",");
    // Capital P and the application menu's p compare as different strings, so this item is not
    // marked shown-only.
    Add(view, "Permissions", Permissions, "P");
    Menu& quality = AddSubmenu(view, "This computer’s screen quality");
    qualityMenu_ = &quality;
    Add(quality, "Balanced (up to 2560 × 1600)", CaptureBalanced).SetTag(0);
    Add(quality, "Native detail", CaptureNative).SetTag(1);

    Menu& window = AddSubmenu(*mainMenu_, "Window");
    Add(window, "Minimize", Minimize, "m");
    Add(window, "Zoom", Zoom);

    Menu& help = AddSubmenu(*mainMenu_, "Help");
    Add(help, "VorlYn-Remote Website (" + std::string(kProductWebsiteHost) + ")", OpenWebsite);
    Add(help, "Reset Account Password (" + std::string(kAccountServiceDomain) + ")...", ResetAccountPassword);

    // These come last because both walk menus whose items, tags and entries in commands_ must
    // already exist.
    ShowThemeMode(state.themeMode);
    ShowCaptureDetail(state.nativeCaptureDetail);
}

MenuBar::~MenuBar() = default;

MenuItem& MenuBar::Add(Menu& menu, std::string_view title, MenuCommand command, std::string_view key,
                       unsigned modifiers) {
    // The callback captures this, so the bar must stay at its address and outlive any click on the
    // item.
    MenuItem& item = menu.AddItem(title, [this, command](MenuItem&) {
        if (handler_.perform) handler_.perform(command);
    });
    if (!key.empty()) {
        item.SetKeyEquivalent(key, modifiers);
        // "Settings" answers its key in the application menu; the View menu shows the same key.
        const auto binding = std::pair{std::string(key), modifiers};
        // Key and modifiers both count, and the first Add to claim a pair answers it. The
        // application menu's Settings claims the comma, so the View menu's Settings finds the pair
        // and only displays it; swapping the two calls would swap the roles.
        if (std::find(keys_.begin(), keys_.end(), binding) != keys_.end()) {
            item.SetKeyEquivalentShownOnly(true);
        } else {
            keys_.push_back(binding);
        }
    }
    // An item needs a perform hook to be enabled; a missing canPerform counts as yes. canPerform
    // is asked during construction, so it must be able to answer by then.
    item.SetEnabled(handler_.perform && (!handler_.canPerform || handler_.canPerform(command)));
    commands_.emplace_back(&item, command);
    return item;
}

std::optional<MenuCommand> MenuBar::CommandOf(const MenuItem& item) const {
    for (const auto& [known, command] : commands_) {
        if (known == &item) return command;
    }
    // Separators and submenu items end up here, since only Add registers items.
    return std::nullopt;
}

void MenuBar::Install(platform::ui::Window& window) {
    window.SetMainMenu(*mainMenu_);
    // A repeated Install sets the main menu on the window again but keeps an existing status item.
    if (!statusItem_) statusItem_ = platform::ui::StatusItem::Create(kStatusItemTitle, *statusMenu_);
}

void MenuBar::ShowThemeMode(ui::ThemeMode mode) {
    for (std::size_t i = 0; i < viewMenu_->ItemCount(); ++i) {
        MenuItem& item = viewMenu_->ItemAt(i);
        const std::optional<MenuCommand> command = CommandOf(item);
        // The command is checked before the tag because the View menu also holds items without a
        // theme tag, and their Tag() could equal a theme's value.
        if (command == MenuCommand::ThemeLight || command == MenuCommand::ThemeDark ||
            command == MenuCommand::ThemeSystem) {
            item.SetState(Check(item.Tag() == static_cast<int>(mode)));
        }
    }
}

void MenuBar::ShowCaptureDetail(bool native) {
    for (std::size_t i = 0; i < qualityMenu_->ItemCount(); ++i) {
        MenuItem& item = qualityMenu_->ItemAt(i);
        // With native true, the item tagged 1 is On and the one tagged 0 is Off. Both items of
        // this menu are tagged, so no command test is needed.
        item.SetState(Check(item.Tag() == (native ? 1 : 0)));
    }
}

}  // namespace vorlyn::app
