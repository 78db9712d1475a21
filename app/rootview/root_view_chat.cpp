// The support-chat box of a session tab: opening and closing it, docking it beside the picture, and the refresh that
// announces new messages of every session and keeps the open box up to date.

#include <algorithm>

#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/text.h"
#include "calls/supportchat/chat_text.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "foundation/activity_log.h"
#include "platform/main_queue.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/screens.h"
#include "platform/ui/window.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"

namespace vorlyn::app {

namespace {

using platform::ui::ViewRect;

constexpr std::size_t kAnnouncedTextBytes = 60;
// Leaves room for the three bytes of the ellipsis, 57 + 3 = 60, so a cut text is no longer than
// the longest one shown whole.
constexpr std::size_t kAnnouncedCutBytes = 57;
constexpr double kChatBoxWidth = 340;
constexpr double kChatBoxHeight = 400;
constexpr auto kChatRefreshInterval = std::chrono::milliseconds(500);
constexpr platform::ui::ViewSize kFloatingChatSize{340, 480};
constexpr double kFloatingChatGap = 8;
constexpr std::string_view kSessionEnded = "The session has ended";

// The hook in `desktop` wins if it is set; otherwise the running application is asked, and no
// application counts as inactive.
bool ApplicationActive(const ChatDesktop& desktop) {
    if (desktop.applicationActive) return desktop.applicationActive();
    const platform::ui::Application* application = platform::ui::Application::Current();
    return application != nullptr && application->IsActive();
}

}  // namespace

std::string ChatAnnouncement(std::string_view sender, std::string_view text) {
    std::string shown(ui::ValidUtf8OrEmpty(text));
    if (shown.size() > kAnnouncedTextBytes) shown = supportchat::CutUtf8(shown, kAnnouncedCutBytes) + "\xE2\x80\xA6";
    std::string line = "New message from " + std::string(ui::ValidUtf8OrEmpty(sender));
    // With no text left the line ends after the sender, without a colon.
    if (!shown.empty()) line += ": " + shown;
    return line;
}

ViewRect FloatingChatFrame(ViewRect window, ViewRect visible, platform::ui::ViewSize panel) {
    // On a screen 1280 wide, a window ending at x 900 puts the panel at 908. One ending at 1100
    // would put it at 1108, so it is pulled back to 1280 - 340 = 940 and overlaps the window.
    const double right = window.x + window.width + kFloatingChatGap;
    const double x = right < visible.x ? visible.x : std::min(right, visible.x + visible.width - panel.width);
    const double bottom = visible.y + visible.height;
    // With the visible bottom at 800 and a panel 480 high, a window at y 500 gives 320, which
    // keeps the whole panel above that edge.
    const double y = window.y + panel.height > bottom ? bottom - panel.height : std::max(window.y, visible.y);
    return {x, y, panel.width, panel.height};
}

// A view 600 wide gives 300; from 680 on the width stays 340.
double ChatBoxWidth(double viewWidth) { return std::min(viewWidth / 2, kChatBoxWidth); }

// Makes the box and its refresh timer on first use; later calls return the same box. It starts
// hidden, and PlaceChatBox decides when it shows.
chat::VyChatBoxView& VorlYNRootView::EnsureChatBox() {
    if (chatBox_) return *chatBox_;
    chatBox_ = std::make_unique<chat::VyChatBoxView>();
    chatBox_->SetFrame({0, 0, kChatBoxWidth, kChatBoxHeight});
    chatBox_->SetDrawsLeftRule(true);
    // The box lives inside the view and dies with it, so its callbacks may reach the view directly.
    chatBox_->SetOnSend([this](const std::string& text) {
        if (chatOpenFor_ != 0) supportchat::viewer::Send(chatOpenFor_, text);
    });
    chatBox_->SetOnTyping([this] {
        if (chatOpenFor_ != 0) supportchat::viewer::Typing(chatOpenFor_);
    });
    chatBox_->SetOnClose([this] {
        // Toggling the session that is already open closes the box.
        if (chatOpenFor_ != 0) ToggleChatForSession(chatOpenFor_);
    });
    chatBox_->SetOnClearHistory([this] {
        if (chatOpenFor_ != 0) ClearChatHistoryAfterAsking();
    });
    chatBox_->SetHidden(true);
    AddSubview(*chatBox_);
    chatTimer_ = std::make_unique<platform::ui::Timer>(kChatRefreshInterval, true, [this] {
        if (chatOpenFor_ != 0) RefreshChat();
    });
    chatTimer_->Start();
    return *chatBox_;
}

void VorlYNRootView::ClearChatHistoryAfterAsking() {
    // Read before the alert runs, so the answer applies to the chat the question was asked about,
    // even if another one is opened meanwhile.
    const std::uint64_t session = chatOpenFor_;
    const int answer = platform::ui::RunAlert({
        .message = "Clear chat history?",
        .informativeText =
            "Every saved message with this PC is deleted from this computer, including this conversation.",
        .buttons = {"Clear", "Cancel"},
        .style = platform::ui::AlertStyle::Critical,
    });
    if (answer == platform::ui::kAlertFirstButtonReturn && session != 0) supportchat::viewer::ClearHistory(session);
}

bool VorlYNRootView::FilePanelOpenFor(std::uint64_t sessionId) const {
    return filePanel_.isOpenFor && filePanel_.isOpenFor(sessionId);
}

void VorlYNRootView::CloseFilePanelOf(std::uint64_t sessionId) {
    // The hook can only toggle, so the panel must be known to be open first; otherwise this call
    // would open it.
    if (FilePanelOpenFor(sessionId) && filePanel_.toggle) filePanel_.toggle(sessionId);
}

void VorlYNRootView::ToggleChatForSession(std::uint64_t sessionId) {
    chat::VyChatBoxView& box = EnsureChatBox();
    // From 0, session 7 opens; calling again with 7 closes it; with 5 open, 7 takes over the same
    // box.
    chatOpenFor_ = chatOpenFor_ == sessionId ? 0 : sessionId;
    // The chat box and the file panel share the place beside the picture: never both for one session.
    if (chatOpenFor_ != 0) CloseFilePanelOf(chatOpenFor_);
    // Layout goes before the refresh, which checks whether the box is hidden when it decides if
    // the user has seen the messages.
    Relayout();
    RefreshChat();
    if (chatOpenFor_ != 0) box.FocusInput();
    SetNeedsDisplay();
}

// A message counts as seen only if the box is open for the selected tab and visible, one of its
// possible windows has the keyboard, and the application is active.
bool VorlYNRootView::ChatSeenByUser() const {
    if (chatOpenFor_ == 0 || chatOpenFor_ != activeTabId_ || !chatBox_ || chatBox_->IsHidden()) return false;
    // chatInPanel_ is set only after the floating panel exists, so the panel pointer is not null
    // when it is used here.
    const bool key = chatDesktop_.windowIsKey ? chatDesktop_.windowIsKey()
                                              : (window_ != nullptr && window_->IsKeyWindow()) ||
                                                    (chatInPanel_ && floatingChatPanel_->IsKeyWindow());
    return key && ApplicationActive(chatDesktop_);
}

void VorlYNRootView::RefreshChat() {
    const bool seen = ChatSeenByUser();
    std::vector<std::uint64_t> sessions;
    // The ids are copied first, because the loop below calls Relayout and other code, and removing
    // the current entry from canvases_ would break a walk over the map itself.
    for (const auto& entry : canvases_) sessions.push_back(entry.first);
    for (const std::uint64_t id : sessions) {
        std::string sender;
        std::string text;
        if (!supportchat::viewer::TakeNewMessage(id, sender, text)) continue;
        // The message has been taken by now, so one the user is looking at is passed over without
        // an announcement.
        if (seen && id == chatOpenFor_) continue;
        SetStatusLine(ChatAnnouncement(sender, text));
        // A message for the selected tab opens its chat and closes its file panel; for another tab
        // only the status line and the activity log tell of it.
        if (id == activeTabId_) {
            EnsureChatBox();  // a first message opens a box that was never made
            chatOpenFor_ = id;
            CloseFilePanelOf(id);
            Relayout();
        }
        // What people write to each other is shown, never written to the log file.
        const std::string line = "[*] " + state_.statusLine;
        AppendScreenOnlyLog(Utf8ToWideBounded(line.data(), line.size()));
        if (!ApplicationActive(chatDesktop_)) {
            if (chatDesktop_.requestAttention) {
                chatDesktop_.requestAttention();
            } else if (auto* application = platform::ui::Application::Current()) {
                application->RequestAttention();
            }
        }
    }
    // `seen` dates from before the loop, so a box opened just now waits for a later refresh to be
    // marked. When it is true, chatOpenFor_ still names the same session, because the selected
    // tab's messages were passed over above.
    if (seen) supportchat::viewer::MarkSeen(chatOpenFor_);
    supportchat::viewer::Snapshot snapshot;
    // If no snapshot can be had, the box keeps what it last showed.
    if (chatBox_ && chatOpenFor_ != 0 && supportchat::viewer::Snap(chatOpenFor_, snapshot)) {
        chatBox_->SetTitle("Chat", snapshot.ended ? std::string(kSessionEnded) : "With " + snapshot.peer);
        chatBox_->SetLines(snapshot.lines);
        chatBox_->SetTyping(snapshot.typing ? snapshot.peer : std::string());
        chatBox_->SetInputEnabled(snapshot.canSend, "The session has ended.");
    }
}

bool VorlYNRootView::CanvasIsOneToOne(std::uint64_t sessionId) const {
    const auto found = canvases_.find(sessionId);
    // A missing entry, a null pointer or a view of another type all end as null, which means not
    // 1:1.
    const auto* canvas = found == canvases_.end() ? nullptr : dynamic_cast<const viewer::RemoteDesktopCanvasView*>(found->second);
    return canvas != nullptr && canvas->Mode() == viewer::ScalingMode::PixelToPixel;
}

// Needs chatBox_ to exist; PlaceChatBox checks that before it calls.
void VorlYNRootView::ShowFloatingChat() {
    if (!floatingChatPanel_) {
        floatingChatPanel_ = std::make_unique<platform::ui::Window>(
            ViewRect{0, 0, kFloatingChatSize.width, kFloatingChatSize.height},
            platform::ui::kWindowTitled | platform::ui::kWindowUtility);
        floatingChatPanel_->SetTitle("Chat");
        floatingChatPanel_->SetLevel(platform::ui::WindowLevel::Floating);
    }
    chatBox_->SetHidden(false);
    // The box changes parent only on the way in, so repeated layouts don't move it again.
    if (!chatInPanel_) {
        floatingChatPanel_->SetContentView(*chatBox_);
        chatInPanel_ = true;
    }
    if (floatingChatPanel_->IsVisible()) return;  // placed once, when it appears
    const ViewRect window = window_ != nullptr ? window_->Frame() : ViewRect{};
    const ViewRect visible = platform::ui::MainScreenVisibleFrame().value_or(ViewRect{0, 0, 1280, 800});
    floatingChatPanel_->SetFrame(FloatingChatFrame(window, visible, kFloatingChatSize));
    floatingChatPanel_->OrderFront();
}

// Does nothing to a box that is already docked. Taking the panel off screen also makes
// ShowFloatingChat place it afresh next time.
void VorlYNRootView::DockChatBox() {
    if (floatingChatPanel_) floatingChatPanel_->OrderOut();
    if (!chatInPanel_) return;
    chatInPanel_ = false;
    AddSubview(*chatBox_);
}

// Returns what is left of the area for the picture: in a view 1000 wide with the box docked, the
// picture keeps 660 and the box starts at x = 660. A hidden or floating box takes nothing.
ViewRect VorlYNRootView::PlaceChatBox(std::uint64_t tab, bool meetingTab, ViewRect area) {
    if (!chatBox_) return area;
    const bool shown = tab != 0 && chatOpenFor_ == tab && !meetingTab && !FilePanelOpenFor(tab);
    // Over a picture shown 1:1 the box would cover pixels: it moves into its own panel beside the window.
    if (shown && CanvasIsOneToOne(tab)) {
        ShowFloatingChat();
        return area;
    }
    // The box returns to this view before it gets a frame, since that frame is in this view's
    // coordinates.
    DockChatBox();
    chatBox_->SetHidden(!shown);
    if (!shown) return area;
    const ViewRect bounds = Bounds();
    const double width = ChatBoxWidth(bounds.width);
    area.width = std::max(area.width - width, 0.0);
    chatBox_->SetFrame({area.x + area.width, ui::TabStripHeight(), width,
                        std::max(bounds.height - ui::TabStripHeight(), 0.0)});
    return area;
}

}  // namespace vorlyn::app
