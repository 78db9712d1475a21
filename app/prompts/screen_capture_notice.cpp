/*
 * Tells the user that screen capture isn't available: it opens the permissions pane, sets a status
 * line, brings the window forward and attaches an alert sheet. The hooks supply the surroundings,
 * and an empty one skips its step. The sheet answers later through a callback, so the hooks and
 * the showing flag sit in a state object that the callback refers to weakly.
 */
#include "app/prompts/screen_capture_notice.h"

#include <string>

#include "app/prompt/screen_permission.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace vorlyn::macpermissions {

struct ScreenCaptureNotice::State {
    ScreenCaptureNoticeHooks hooks;
    bool showing = false;
};

ScreenCaptureNotice::ScreenCaptureNotice(ScreenCaptureNoticeHooks hooks)
    : state_(std::make_shared<State>(State{std::move(hooks)})) {}

ScreenCaptureNotice::~ScreenCaptureNotice() = default;

bool ScreenCaptureNotice::AlertShowing() const { return state_->showing; }

void ScreenCaptureNotice::Show() {
    const ScreenCaptureNoticeHooks& hooks = state_->hooks;
    // A refusal here skips everything, the status line and window included; without this hook the
    // notice goes ahead.
    if (hooks.canShow && !hooks.canShow()) return;
    if (hooks.showPermissionsPane) hooks.showPermissionsPane();
    if (hooks.setStatusLine) {
        hooks.setStatusLine(
            "Screen capture needs the X display. Check that DISPLAY is set and access is allowed, then reopen this "
            "app.");
    }
    if (hooks.window != nullptr) hooks.window->MakeKeyAndOrderFront();
    if (platform::ui::Application* application = platform::ui::Application::Current()) application->Activate();
    // A repeated call still refreshes the pane and raises the window, but adds no second sheet.
    // Without a window there is nothing to attach one to.
    if (state_->showing || hooks.window == nullptr) return;
    state_->showing = true;
    platform::ui::BeginAlertSheet(
        {
            .message = "Screen Recording permission required",
            .informativeText =
                "The incoming Remote connection could not start because this app cannot capture the screen. Check "
                "that DISPLAY names the running X display and that it lets this user in (xhost or the Xauthority "
                "file), then quit and reopen this app. Ask the other person to reconnect.",
            .buttons = {"Open Settings", "Later"},
        },
        *hooks.window, [weak = std::weak_ptr<State>(state_)](int answer) {
            // The notice may be destroyed while the sheet is up; its answer is then dropped.
            const std::shared_ptr<State> state = weak.lock();
            if (!state) return;
            // Cleared for either button, so the next call can show the sheet again.
            state->showing = false;
            if (answer == platform::ui::kAlertFirstButtonReturn && state->hooks.openPrivacyPane) {
                state->hooks.openPrivacyPane(kScreenCapturePrivacyUrl);
            }
        });
}

void InstallScreenCaptureNotice(ScreenCaptureNoticeHooks hooks, std::function<bool()> available) {
    auto notice = std::make_shared<ScreenCaptureNotice>(std::move(hooks));
    // The stored function shares ownership of the notice, which keeps its state alive for a
    // sheet's answer after this call returns.
    SetScreenCaptureRequiredNotice([notice] { notice->Show(); });
    SetScreenCaptureAvailability(std::move(available));
}

}  // namespace vorlyn::macpermissions
