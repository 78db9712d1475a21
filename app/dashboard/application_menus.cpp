/*
 * Decides which menu commands are available and carries them out through hooks the application
 * supplies. The menu bar calls back into this object for both questions, and carrying out a
 * command first repeats the availability check. That check is what lets the later steps use
 * optional hooks, the window and the theme without testing them again. Edit commands go to
 * whatever has the focus, and pane commands share one selection hook.
 */
#include "app/dashboard/application_menus.h"

#include <fmt/format.h>

#include <thread>

#include "app/dashboard/theme_actions.h"
#include "foundation/build_info.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/edit_commands.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"

namespace vorlyn::app {

namespace {

using platform::ui::EditCommand;

void ShowAboutPanel() {
    platform::ui::RunAlert({
        .message = "VorlYn-Remote",
        .informativeText = fmt::format("Version {} ({})", kVersionUtf8, kBuildNumber),
        .buttons = {"OK"},
        .style = platform::ui::AlertStyle::Informational,
    });
}

}  // namespace

// Switches to the Regular policy before raising the window and activating, so both happen as a
// regular application. With no current Application the window is still brought forward.
void ShowDashboard(platform::ui::Window& window) {
    platform::ui::Application* application = platform::ui::Application::Current();
    if (application != nullptr) application->SetActivationPolicy(platform::ui::ActivationPolicy::Regular);
    window.MakeKeyAndOrderFront();
    if (application != nullptr) application->Activate();
}

ApplicationMenus::ApplicationMenus(ApplicationMenuHooks hooks, MenuBarState state) : hooks_(std::move(hooks)) {
    // Only the two openers get a platform default. That is why the website command can report
    // itself available without looking at a hook, and the logs command checks just the folder
    // path.
    if (!hooks_.openWebAddress) hooks_.openWebAddress = platform::ui::OpenWebAddress;
    if (!hooks_.openFolder) hooks_.openFolder = platform::ui::OpenFolder;
    bar_ = std::make_unique<MenuBar>(
        MenuCommandHandler{
            .perform = [this](MenuCommand command) { Perform(command); },
            .canPerform = [this](MenuCommand command) { return CanPerform(command); },
        },
        state);
}

bool ApplicationMenus::CanPerform(MenuCommand command) const {
    using enum MenuCommand;
    switch (command) {
        case ShowDashboard:
        case Hide:
        case ShowAll:
        case Minimize:
        // The window commands share one condition, the presence of a window, because Perform
        // dereferences it for each of them.
        case Zoom: return hooks_.window != nullptr;
        case Quit: return bool(hooks_.quit);
        case About:
        case OpenWebsite:
        case Undo:
        case Redo:
        case Cut:
        case Copy:
        case Paste:
        // These need no hook: the about panel and edit commands call the platform directly, and
        // the website opener was filled in by the constructor.
        case SelectAll: return true;
        case OpenLogs: return !hooks_.logFolder.empty();
        case SendLogs: return bool(hooks_.uploadLogs);
        case ResetAccountPassword: return bool(hooks_.resetAccountPassword);
        case CompanyAndAccount: return bool(hooks_.companyAndAccount);
        case CheckForUpdates: return bool(hooks_.checkForUpdates);
        case ManagedSetup: return bool(hooks_.managedSetup);
        // The desktop does not let one application hide the others.
        case HideOthers: return false;
        case ThemeLight:
        case ThemeDark:
        case ThemeSystem: return hooks_.theme != nullptr;
        case Dashboard:
        case Devices:
        case History:
        case Activity:
        case Meetings:
        case Settings:
        case Permissions: return bool(hooks_.selectPane);
        case CaptureBalanced:
        case CaptureNative: return bool(hooks_.storeCaptureDetail);
    }
    // Reached only by a value that matches no case; such a command counts as unavailable.
    return false;
}

void ApplicationMenus::SelectPane(ui::Pane pane) {
    if (hooks_.selectPane) hooks_.selectPane(pane);
}

void ApplicationMenus::Perform(MenuCommand command) {
    // Keeps the cases below from calling an empty hook or using a null pointer. With no quit hook,
    // for example, Quit ends here instead of throwing std::bad_function_call. A new case that
    // relies on a hook needs its condition in CanPerform too.
    if (!CanPerform(command)) return;
    using enum MenuCommand;
    switch (command) {
        // The qualifier is needed because the using enum declaration makes the plain name mean the
        // menu command, not the function.
        case ShowDashboard: app::ShowDashboard(*hooks_.window); return;
        case Quit: hooks_.quit(); return;
        case About: ShowAboutPanel(); return;
        case OpenWebsite: hooks_.openWebAddress(kProductWebsite); return;
        case ResetAccountPassword: hooks_.resetAccountPassword(); return;
        case CompanyAndAccount: hooks_.companyAndAccount(); return;
        case CheckForUpdates: hooks_.checkForUpdates(); return;
        case OpenLogs: hooks_.openFolder(hooks_.logFolder); return;
        // The upload runs on its own thread so the menu does not wait for it. The thread gets its
        // own copy of the hook, but whatever the hook refers to must outlive the upload, since
        // nothing joins it.
        case SendLogs: std::thread(hooks_.uploadLogs).detach(); return;
        case ManagedSetup: hooks_.managedSetup(); return;
        // The window goes to the taskbar rather than out of reach: the desktop may have no tray to bring it back.
        case Hide: hooks_.window->Miniaturize(); return;
        case HideOthers: return;
        case ShowAll:
            // Undoes Hide, which miniaturizes the window; a window that is not miniaturized is
            // left as it is.
            if (hooks_.window->IsMiniaturized()) hooks_.window->MakeKeyAndOrderFront();
            return;
        case Undo: platform::ui::SendEditCommandToFocus(EditCommand::Undo); return;
        case Redo: platform::ui::SendEditCommandToFocus(EditCommand::Redo); return;
        case Cut: platform::ui::SendEditCommandToFocus(EditCommand::Cut); return;
        case Copy: platform::ui::SendEditCommandToFocus(EditCommand::Copy); return;
        case Paste: platform::ui::SendEditCommandToFocus(EditCommand::Paste); return;
        case SelectAll: platform::ui::SendEditCommandToFocus(EditCommand::SelectAll); return;
        case ThemeLight: hooks_.theme->OnThemeMenu(static_cast<int>(ui::ThemeMode::Light)); return;
        case ThemeDark: hooks_.theme->OnThemeMenu(static_cast<int>(ui::ThemeMode::Dark)); return;
        case ThemeSystem: hooks_.theme->OnThemeMenu(static_cast<int>(ui::ThemeMode::System)); return;
        // The dashboard command selects the Remote pane; unlike ShowDashboard, it does not itself
        // raise the window.
        case Dashboard: SelectPane(ui::Pane::Remote); return;
        case Devices: SelectPane(ui::Pane::Devices); return;
        case History: SelectPane(ui::Pane::History); return;
        case Activity: SelectPane(ui::Pane::Activity); return;
        case Meetings: SelectPane(ui::Pane::Meetings); return;
        case Settings: SelectPane(ui::Pane::Settings); return;
        case Permissions: SelectPane(ui::Pane::Permissions); return;
        case CaptureBalanced:
        case CaptureNative: {
            // One flag serves both choices: CaptureNative gives true and CaptureBalanced false.
            // The setting is stored first, then the bar is told to show the same value.
            const bool native = command == CaptureNative;
            hooks_.storeCaptureDetail(native);
            bar_->ShowCaptureDetail(native);
            return;
        }
        case Minimize: hooks_.window->Miniaturize(); return;
        case Zoom: hooks_.window->Zoom(); return;
    }
}

}  // namespace vorlyn::app
