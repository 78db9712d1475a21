/*
 * Builds the application's delegate around an offscreen window and turns the root view's current
 * state into PNG files. Callers set pane, size and theme mode first, then export; the export
 * brings theme and layout up to date itself. The accessors dereference the delegate's pointers, so
 * they depend on MakeDelegate having built the window.
 */
#include "app/selftest/preview_window.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/meeting_bridge.h"
#include "app/rootview/vorlyn_root_view.h"
#include "app/selftest/preview_check.h"
#include "app/selftest/preview_fixtures.h"
#include "app/ui/window_chrome.h"
#include "calls/callspane/vy_calls_view.h"
#include "directory/pane/company_pane.h"
#include "platform/atomic_file.h"
#include "platform/ui/widget_picture.h"
#include "platform/ui/window.h"

namespace vorlyn::selftest {

namespace {

// The global is set before the window is built and the bridge installed. Nothing here deletes the
// delegate, so the reference kept by PreviewWindow outlives the window object.
app::AppDelegate& MakeDelegate() {
    app::g_appDelegate = new app::AppDelegate({});
    app::g_appDelegate->BuildOffscreenWindow({0, 0, kWindowWidth, kWindowHeight});
    // An answered call reaches the window as in the application: the dashboard's direct calls prepare it.
    app::InstallMeetingBridge();
    return *app::g_appDelegate;
}

}  // namespace

PreviewWindow::PreviewWindow(std::filesystem::path folder) : folder_(std::move(folder)), delegate_(MakeDelegate()) {
    Root().CallsView().SetContacts(SavedContacts());
}

app::VorlYNRootView& PreviewWindow::Root() { return *delegate_.Root(); }

app::DashboardControllers& PreviewWindow::Dashboard() { return *delegate_.Dashboard(); }

platform::ui::Window& PreviewWindow::Window() { return *delegate_.MainWindow(); }

// Two copies of the current pane exist, and both are set so that they agree.
void PreviewWindow::ShowPane(ui::Pane pane) {
    Root().State().pane = pane;
    ui::SetPane(pane);
}

void PreviewWindow::SetSize(double width, double height) { Root().SetFrame({0, 0, width, height}); }

void PreviewWindow::ExportPng(std::string_view name) {
    using namespace std::chrono_literals;
    app::VorlYNRootView& root = Root();
    ui::ApplyWindowChrome(&Window());
    root.ApplyTheme();
    company::ApplyPaneTheme();
    // An unsent draft shows in the picture, in the theme's text colour, with the caret after it.
    platform::ui::TextField& chat = root.ChatField();
    chat.SetTextColour(ui::P()[ui::kText]);
    chat.MoveCaretToEnd();
    root.Relayout();
    root.SetNeedsDisplay();
    // Runs the event loop briefly so that work queued by the relayout and redraw request can
    // finish before the picture is taken.
    platform::ui::RunEventLoopFor(50ms);
    const std::vector<std::uint8_t> png = platform::ui::RenderWidgetPng(root);
    Check(!png.empty() && platform::WriteFileAtomically(folder_ / std::string(name), png, 0644), "PNG export");
}

}  // namespace vorlyn::selftest
