/*
 * Handles a request to turn start at login on or off. OnInstall first rules out the cases where
 * the user has no choice here, then asks on the window, and only the first button leads to
 * Shared::Apply, which records and carries out the change. The surface and hooks live in Shared so
 * that the answer, which arrives later, can find out through a weak pointer whether they still
 * exist.
 */
#include "app/dashboard/start_at_login_actions.h"

#include <utility>

#include "platform/ui/alert.h"

namespace vorlyn::app {

struct StartAtLoginActions::Shared {
    DashboardSurface surface;
    StartAtLoginHooks hooks;

    // Runs the hook for the chosen direction and shows its outcome. The choice is recorded first,
    // so it is kept even when the change then fails.
    void Apply(bool install) const {
        if (hooks.recordChoice) hooks.recordChoice(install);
        const auto& change = install ? hooks.install : hooks.uninstall;
        const std::expected<void, std::string> result =
            change ? change() : std::unexpected<std::string>(std::string());
        if (result) {
            surface.SetStatusLine(install ? "VorlYn-Remote will start when you log in."
                                          : "VorlYn-Remote will no longer start at login.");
        } else {
            surface.SetStatusLine(result.error());
        }
        surface.Redraw();
    }
};

StartAtLoginActions::StartAtLoginActions(DashboardSurface surface, StartAtLoginHooks hooks,
                                         platform::ui::Window& window)
    : window_(window), shared_(std::make_shared<Shared>(Shared{std::move(surface), std::move(hooks)})) {}

StartAtLoginActions::~StartAtLoginActions() = default;

void StartAtLoginActions::OnInstall(bool install) {
    const StartAtLoginHooks& hooks = shared_->hooks;
    // Checked before managed: with the service installed the setup window opens even on a managed
    // computer, and no question is asked.
    if (hooks.installed && hooks.installed()) {
        if (hooks.showSetup) hooks.showSetup();
        return;
    }
    if (hooks.managed && hooks.managed()) {
        shared_->surface.SetStatusLine("Your IT administrator manages login startup.");
        shared_->surface.Redraw();
        return;
    }
    const platform::ui::AlertSpec question =
        install ? platform::ui::AlertSpec{.message = "Start VorlYn-Remote when you log in?",
                                          .informativeText =
                                              "VorlYn-Remote is registered as a login item so this computer stays "
                                              "reachable without anyone opening the app first.\n\nNo administrator "
                                              "rights are needed, and nothing is copied anywhere.",
                                          .buttons = {"Start at login", "Cancel"},
                                          .style = platform::ui::AlertStyle::Informational}
                : platform::ui::AlertSpec{.message = "Stop starting VorlYn-Remote at login?",
                                          .informativeText =
                                              "The login item is removed. VorlYn-Remote keeps running now, and this "
                                              "computer's 9-digit ID is unchanged, so people can still reach it "
                                              "while the app is open.",
                                          .buttons = {"Stop", "Cancel"},
                                          .style = platform::ui::AlertStyle::Informational};
    // Captures install by value because OnInstall may have returned by the time the answer comes.
    // Both questions list the confirming button first, so one comparison serves both directions.
    platform::ui::BeginAlertSheet(question, window_, [weak = std::weak_ptr<Shared>(shared_), install](int answer) {
        if (answer != platform::ui::kAlertFirstButtonReturn) return;
        if (const std::shared_ptr<Shared> shared = weak.lock()) shared->Apply(install);
    });
}

}  // namespace vorlyn::app
