#pragma once

// The dashboard's notice that an incoming connection was refused because this machine's screen cannot be captured:
// the main window comes forward on the Permissions pane with a status line, and an alert sheet, one at a time,
// offers the privacy settings. ShowScreenCaptureRequired (app/prompt/screen_permission.h) posts it to the main
// queue once it is installed.

#include <functional>
#include <memory>
#include <string_view>

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::macpermissions {

inline constexpr std::string_view kScreenCapturePrivacyUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

struct ScreenCaptureNoticeHooks {
    // False while the notice has nowhere to go: no application delegate yet, or the calls UI self-test runs
    // (unset: always true).
    std::function<bool()> canShow;
    // Selects the dashboard tab and its Permissions pane.
    std::function<void()> showPermissionsPane;
    std::function<void(std::string_view text)> setStatusLine;
    // The main window: brought forward, and the alert's sheet goes on it. Outlives the notice.
    platform::ui::Window* window = nullptr;
    // Opens a privacy pane of the system settings given by its address.
    std::function<void(std::string_view url)> openPrivacyPane;
};

// Main thread only.
class ScreenCaptureNotice {
public:
    explicit ScreenCaptureNotice(ScreenCaptureNoticeHooks hooks);
    ~ScreenCaptureNotice();
    ScreenCaptureNotice(const ScreenCaptureNotice&) = delete;
    ScreenCaptureNotice& operator=(const ScreenCaptureNotice&) = delete;

    // Every call brings the pane, the status line and the window forward; the alert shows unless it is up already.
    void Show();
    bool AlertShowing() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Installs the notice for ShowScreenCaptureRequired for the rest of the process, and makes ScreenCaptureAvailable
// give `available` (the capture layer's decision). Main thread.
void InstallScreenCaptureNotice(ScreenCaptureNoticeHooks hooks, std::function<bool()> available);

}  // namespace vorlyn::macpermissions
