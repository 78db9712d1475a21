#pragma once

// The setup window: its pages for the five steps (or the settings of a configured machine), the permission
// and background-access detail cards, the on-screen guide, and its life from creation to close. The window
// draws from Present(controller.state()) after every change; everything runs on the main thread.

#include <functional>
#include <memory>

#include "platform/preferences.h"
#include "platform/ui/window.h"
#include "setup/look/setup_guide.h"
#include "setup/window/setup_controller.h"
#include "setup/window/setup_window_views.h"

namespace vorlyn::setupwindow {

class SetupWindow : public platform::ui::WindowDelegate {
public:
    // Builds the window (hidden) and its controller. `installationFlow` continues a guided installation.
    SetupWindow(SetupHooks hooks, bool installationFlow);
    // The same with the preferences that hold the guided installation's keys (Preferences::Standard() above).
    SetupWindow(SetupHooks hooks, bool installationFlow, platform::Preferences& preferences);
    ~SetupWindow() override;
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    // A new visit: nothing while busy or visible; otherwise drops a status reply under way, forgets the routing,
    // the settings mode and the restored choices, unticks the terms, empties the secret fields, shows Welcome
    // and asks for the status.
    void PrepareForPresentation();
    // Shows the window and brings it to the front.
    void ShowWindow();
    // The 1 s timer while the window is open: permissions every visible idle second, the status every third.
    void StartRefreshing();
    // A second start of a setup mode asked for this window: `pending` is the stored "GuidedInstallationPending".
    // Ignored while busy; otherwise the installation flow follows it, the status is asked for and the window
    // comes to the front.
    void ResumeInstallation(bool pending);
    // "Finish later" / "Close": asks the window to close as its close button does (nothing while busy).
    void Finish();

    // Closing as a standalone window ends the run loop: `closed` runs once the window has closed.
    void SetStandalone(bool standalone);
    void SetClosedHandler(std::function<void()> closed);

    // Opens the installed application after the guided installation's last step and reports, on the main thread
    // while the window exists, whether it will open; without an opener the window stays open and says so.
    void SetDashboardOpener(std::function<void(std::function<void(bool opened)>)> opener);

    // Recomputes everything the window shows from the controller's state, then the guide.
    void UpdatePresentation();
    const SetupWindowViews& Views() const;
    setup::SetupGuide& Guide();

    bool IsVisible() const;
    SetupController& Controller();
    platform::ui::Window& NativeWindow();

    // The window's delegate: closing is refused while busy (with the wait message); closing stops the guide and
    // the timer, empties the secret fields and, standalone, calls `closed`.
    bool ShouldClose(platform::ui::Window& window) override;
    void WillClose(platform::ui::Window& window) override;
    // Coming to the front asks for the status again; a shrunk window keeps the guide's rail at its height.
    void DidBecomeKey(platform::ui::Window& window) override;
    void DidResize(platform::ui::Window& window) override;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlyn::setupwindow
