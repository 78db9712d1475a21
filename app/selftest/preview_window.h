#pragma once

// The window the self-test drives: the application delegate with its offscreen main window, root view and
// dashboard controllers, and the pictures of it written into the output folder.

#include <filesystem>
#include <string_view>

#include "app/ui/theme.h"

namespace vorlyn::app {
class AppDelegate;
class DashboardControllers;
class VorlYNRootView;
}  // namespace vorlyn::app

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::selftest {

class PreviewWindow {
public:
    // Makes the process's delegate with a 1180 x 780 window that is never shown, and gives the Calls pane the
    // three saved contacts.
    explicit PreviewWindow(std::filesystem::path folder);

    app::AppDelegate& Delegate() { return delegate_; }
    app::VorlYNRootView& Root();
    app::DashboardControllers& Dashboard();
    platform::ui::Window& Window();
    const std::filesystem::path& Folder() const { return folder_; }

    // The root view's pane and the process's.
    void ShowPane(ui::Pane pane);
    void SetSize(double width, double height);
    // The window's picture at its size and theme of the moment, written atomically as `name`; a failure is the
    // check "PNG export".
    void ExportPng(std::string_view name);

private:
    std::filesystem::path folder_;
    app::AppDelegate& delegate_;
};

}  // namespace vorlyn::selftest
