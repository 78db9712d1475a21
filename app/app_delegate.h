#pragma once

// The one application delegate: brings the application up in a fixed order once the user interface
// runs, installs the hooks through which worker threads reach the window, ticks once a second, and
// takes everything down again in order when the application quits.

#include <memory>
#include <string>
#include <vector>

#include "app/rootview/dashboard_delegate.h"
#include "platform/ui/window.h"

namespace vorlyn::platform::ui {
class Timer;
}

namespace vorlyn::app {

class DashboardControllers;
class RecoveryOverlays;
class VorlYNRootView;

class AppDelegate : public platform::ui::WindowDelegate, public VorlYNDashboardDelegate {
public:
    explicit AppDelegate(std::vector<std::string> arguments);
    ~AppDelegate() override;

    // Start-up, guarded by RunGuardedStartup (startup_guard.h).
    void DidFinishLaunching();

    // Quits as the user's quit does: ShouldTerminate, then WillTerminate, which ends the process.
    void Terminate();
    // True when termination may go on now.
    bool ShouldTerminate();
    // The ordered shutdown; ends the process with the lease's exit code and never returns.
    [[noreturn]] void WillTerminate();

    void OnTick();

    // Another start of the application asked this copy to come forward.
    void Reopen();
    // URLs the desktop asked this copy to open: "vorlyn-remote-app://open" shows the main window; nothing
    // once termination has begun.
    void OpenUrls(const std::vector<std::string>& urls);

    // WindowDelegate: the main window is never closed; closing it hides it (background hosting) or
    // quits, asking first while calls or connections would end.
    bool ShouldClose(platform::ui::Window& window) override;
    void WillClose(platform::ui::Window& window) override;

    // VorlYNDashboardDelegate: every click of the dashboard goes to the controllers behind it.
    void DashboardActivate(ui::VyHit code) override;
    void DashboardSelectPane(ui::Pane pane) override;
    void DashboardConnectToRow(std::int32_t row, RowListKind list) override;
    void DashboardSelectTarget(const std::string& target) override;
    void DashboardEditAliasForTarget(const std::string& target) override;
    void DashboardTab(std::uint64_t tabId, bool close) override;

    // The main window of `frame`, its root view and the dashboard's controllers without any step of the launch,
    // for the offscreen calls self-test: the window is titled only and never shown.
    void BuildOffscreenWindow(platform::ui::ViewRect frame);

    platform::ui::Window* MainWindow() const { return window_.get(); }
    VorlYNRootView* Root() const { return root_.get(); }
    // Null until the main window is built.
    DashboardControllers* Dashboard() const { return dashboard_.get(); }

private:
    bool HasArgument(const std::string& argument) const;
    void BuildMainWindow();
    // The root view with the company pane in it, as the window's content, in the window's chrome.
    void AttachRootView(platform::ui::ViewRect bounds);
    void InstallCallbacks();
    bool Busy() const;

    std::vector<std::string> arguments_;
    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<VorlYNRootView> root_;
    std::unique_ptr<RecoveryOverlays> recoveryOverlays_;
    std::unique_ptr<DashboardControllers> dashboard_;
    std::unique_ptr<platform::ui::Timer> tickTimer_;
    std::unique_ptr<platform::ui::Timer> stopWatch_;
    bool waitingForRecordings_ = false;  // a quit waits for movies being finished
};

// The process's one delegate (never destroyed); null until main makes it.
extern AppDelegate* g_appDelegate;

}  // namespace vorlyn::app
