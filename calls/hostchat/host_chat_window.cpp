/*
 * Keeps one chat panel in step with the host conversation. The change hook queues
 * RefreshHostWindow, which takes the pending show and hide requests, copies a snapshot into the
 * box and orders the panel in or out; the user's text and typing go back through the box's
 * callbacks. The panel pointer has no lock and relies on the main thread, while the queued flag is
 * atomic because changes come from any thread.
 */
#include "calls/hostchat/host_chat_window.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"
#include "calls/cameracard/chat_anchors.h"
#include "calls/hostchat/host_chat_panel_view.h"
#include "calls/supportchat/host_support_chat.h"
#include "foundation/logger.h"
#include "host/overlays/session_banner.h"
#include "platform/main_queue.h"
#include "platform/ui/screens.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace vorlyn::macchat {

namespace {

namespace host = supportchat::host;

constexpr double kWidth = 360;
constexpr double kHeight = 500;
constexpr double kScreenMargin = 16;
constexpr const char* kSessionEnded = "The remote session has ended";

struct HostPanel {
    platform::ui::Window window;
    HostChatPanelView view;
};

// Made by the first opening and kept to process exit; closing only orders it out. Main thread.
HostPanel* g_hostPanel = nullptr;
platform::ui::Timer* g_ticker = nullptr;
std::atomic<bool> g_hostRefreshQueued{false};

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// A visible area of 1920 x 1040 at (0, 0) gives x = 1920 - 360 - 16 = 1544 and y = 1040 - 500 - 16
// = 524. With no screen to ask, the panel is placed at the origin.
platform::ui::ViewRect PanelFrame() {
    const std::optional<platform::ui::ViewRect> visible = platform::ui::MainScreenVisibleFrame();
    if (!visible) return {0, 0, kWidth, kHeight};
    return {visible->x + visible->width - kWidth - kScreenMargin,
            visible->y + visible->height - kHeight - kScreenMargin, kWidth, kHeight};
}

// Runs at creation and again on a theme change. The card reads the palette as it draws, so a
// redraw is enough for it, but the window keeps its own background colour and must be given the
// new one.
void ApplyChrome(HostPanel& panel) {
    ui::ApplyWindowChrome(&panel.window);
    panel.window.SetBackgroundColour(ui::P()[ui::kSurface]);
    panel.view.SetNeedsDisplay();
    panel.view.Box().ApplyTheme();
}

HostPanel& EnsureHostPanel() {
    if (g_hostPanel != nullptr) return *g_hostPanel;
    auto* panel = new HostPanel{
        platform::ui::Window(PanelFrame(), platform::ui::kWindowUtility | platform::ui::kWindowNonactivating |
                                               platform::ui::kWindowAllDesktops),
        {}};
    panel->window.SetTitle("Chat");
    panel->window.SetLevel(platform::ui::WindowLevel::Floating);
    panel->window.SetCornerRadius(kPanelCornerRadius);
    panel->window.SetContentView(panel->view);
    chat::VyChatBoxView& box = panel->view.Box();
    box.SetOnSend([](const std::string& text) { host::Send(text); });
    box.SetOnTyping([] { host::Typing(); });
    // The raw pointer stays valid because the panel is not deleted; closing hides it with its
    // lines intact.
    box.SetOnClose([panel] { panel->window.OrderOut(); });
    // The camera card docks above the host's chat box (connection 0), and only while the box is on screen.
    remotecamera::SetChatAnchor(0, &box);
    ApplyChrome(*panel);
    g_hostPanel = panel;
    return *panel;
}

void RefreshHostWindow() {
    // Both requests are taken before the early return, so a hide that finds no panel is used up
    // here without creating one.
    const bool show = host::TakeShowRequest();
    const bool hide = host::TakeHideRequest();
    if (g_hostPanel == nullptr && !show) return;
    HostPanel& panel = EnsureHostPanel();
    const host::Snapshot snapshot = host::Snap();
    chat::VyChatBoxView& box = panel.view.Box();
    box.SetTitle("Chat", snapshot.hasPeers ? "With " + snapshot.peers : std::string(kSessionEnded));
    box.SetLines(snapshot.lines);
    box.SetTyping(snapshot.typingWho);
    box.SetInputEnabled(snapshot.hasPeers, std::string(kSessionEnded) + ".");
    panel.view.SetNeedsDisplay();
    box.ApplyTheme();
    // Hide wins when both requests are pending. A show for a panel already on screen neither
    // reorders it nor logs again.
    if (hide) {
        panel.window.OrderOut();
    } else if (show && !panel.window.IsVisible()) {
        panel.window.OrderFront();
        Log()->info("[CHAT] Host popup opened; included in the shared desktop.");
    }
    // Checked after the ordering above, so lines count as seen in a panel that this refresh
    // opened, but not in one it has just hidden.
    if (panel.window.IsVisible()) host::MarkSeen();
    sessionbanner::RequestRedraw();
}

void Tick() {
    if (g_hostPanel == nullptr || !g_hostPanel->window.IsVisible()) return;
    g_hostPanel->view.Box().SetTyping(host::Snap().typingWho);
    host::MarkSeen();
}

}  // namespace

void InstallHostWindow() {
    using namespace std::chrono_literals;
    host::SetChangeHook([] {
        // Of three changes before the task runs, the first gets false and posts; the other two get
        // true and return.
        if (g_hostRefreshQueued.exchange(true)) return;
        platform::MainQueue::Instance().Post([] {
            // Cleared before the refresh reads anything, so a change that lands during it posts
            // another task. Cleared afterwards, that change could go unshown.
            g_hostRefreshQueued = false;
            RefreshHostWindow();
        });
    });
    if (g_ticker == nullptr) {
        g_ticker = new platform::ui::Timer(500ms, true, Tick);
        g_ticker->Start();
    }
}

void ShowHostWindow() {
    platform::MainQueue::Instance().Post([] {
        HostPanel& panel = EnsureHostPanel();
        // Fills the box before the window comes up. A pending hide is also taken here, so the
        // ordering to the front has to follow it.
        RefreshHostWindow();
        panel.window.MakeKeyAndOrderFront();
        Log()->info("[CHAT] Host popup opened locally; included in the shared desktop.");
        panel.view.Box().FocusInput();
        if (panel.window.IsVisible()) host::MarkSeen();
    });
}

void ApplyHostWindowTheme() {
    if (g_hostPanel != nullptr) ApplyChrome(*g_hostPanel);
}

platform::ui::Window* HostWindow() { return g_hostPanel != nullptr ? &g_hostPanel->window : nullptr; }

chat::VyChatBoxView* HostChatBox() { return g_hostPanel != nullptr ? &g_hostPanel->view.Box() : nullptr; }

}  // namespace vorlyn::macchat
