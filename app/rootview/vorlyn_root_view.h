#pragma once

// The main window's one content view. It paints the tab strip, the dashboard panes, the connect card and a
// session tab's buttons itself (dashboard_scene.h), hosts the native controls where the toolkit's own are needed
// (text fields, the row lists, the activity log, the settings controls) and, per remote session, the canvas and
// overlays the viewer keeps in its tables. It only computes: every click goes to its owner.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/rootview/camera_preview_view.h"
#include "app/rootview/dashboard_delegate.h"
#include "app/rootview/dashboard_scene.h"
#include "app/rootview/row_list_view.h"
#include "app/ui/dashboard_layout.h"
#include "app/ui/dashboard_hit_test.h"
#include "app/ui/hit_codes.h"
#include "app/ui/tab_strip.h"
#include "app/ui/update_controls.h"
#include "calls/callspane/vy_calls_view.h"
#include "calls/chatviews/vy_chat_box_view.h"
#include "calls/meetingroom/meeting_room_view.h"
#include "platform/ui/checkbox.h"
#include "platform/ui/push_button.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/secure_text_field.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_log.h"
#include "platform/ui/timer.h"
#include "platform/ui/view.h"
#include "viewer/canvas/notice_toast_view.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/viewer_session.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

// The session area of a view of `size`: below the tab strip, from `left` to the right edge.
platform::ui::ViewRect SessionArea(platform::ui::ViewSize size, double left = 0);
// Where the toast goes in `area`: its size, centred horizontally (on a whole point), 12 points below the top.
platform::ui::ViewRect ToastFrame(platform::ui::ViewRect area, platform::ui::ViewSize toastSize);
// A dashboard text field's frame in its layout rectangle: 10 points in from either side (at least 10 wide), the
// given height, centred vertically.
platform::ui::ViewRect FieldFrame(const ui::Rect& rect, double height);

// The status line that announces a chat message: "New message from " and the sender, then ": " and the text when
// there is text. A text over 60 bytes is cut to 57 (back to a character's start) and "…" appended; a name or text
// that is not valid UTF-8 counts as empty.
std::string ChatAnnouncement(std::string_view sender, std::string_view text);

// Width of the docked chat box in a view of the width: half of it, at most 340.
double ChatBoxWidth(double viewWidth);

// Where the floating chat panel of `panel` size first appears: right of the main window's frame with a gap of 8,
// top edges aligned, kept on the visible frame of the screen (screen coordinates, y down).
platform::ui::ViewRect FloatingChatFrame(platform::ui::ViewRect window, platform::ui::ViewRect visible,
                                         platform::ui::ViewSize panel);

// What the chat refresh asks of the desktop, replaceable for tests.
struct ChatDesktop {
    // The application has the keyboard focus in one of its windows.
    std::function<bool()> applicationActive;
    // The main window is the key window.
    std::function<bool()> windowIsKey;
    std::function<void()> requestAttention;
};

// The file panel: whether it is open for a session, opening or closing it, and its view docked at the right of the
// session area: its width for the area's width, the view itself, and which session it shows (0 hides it).
struct FilePanelHooks {
    std::function<bool(std::uint64_t)> isOpenFor;
    std::function<void(std::uint64_t)> toggle;
    std::function<double(double)> dockWidth;
    std::function<platform::ui::View*()> view;
    std::function<void(std::uint64_t)> showFor;
};

// The tabs of the ready viewer sessions, in registry order. Titles are the peers' labels made safe to show, with
// " · MM:SS" since the connection on the selected tab and "● REC · " in front while the session records.
std::vector<ui::TabInfo> TabInfosFor(const std::vector<std::shared_ptr<ViewerSession>>& sessions,
                                     std::uint64_t activeTabId, std::int64_t nowSteadyMs);

// What the window shows besides its native views; owners change it and then relayout or redraw.
struct RootViewState {
    ui::Pane pane = ui::Pane::Remote;
    int connectPhase = 0;
    std::string connectTarget;
    std::string connectDetail;
    int failedStep = 0;
    std::string statusLine;
    bool online = false;
    bool copiedIdRecently = false;
    bool copiedAccessCodeRecently = false;
    int lobbyMode = 0;  // 0 none, 1 starting a meeting, 2 joining one
    std::string lobbyCode;
    bool meetingActive = false;
    double settingsScrollY = 0;
    int settingsCategory = 0;  // 0 General, 1 Access, 2 Meetings, 3 Updates
    int micLevel = 0;
    std::string cameraName = "No camera selected";
    std::string micName = "No microphone selected";
    std::string testCameraLabel = "Test Camera";
    std::string testMicLabel = "Test Mic";
    std::string passwordLabel = "Set unattended password";
    std::optional<std::string> updateBadgeVersion;  // an offered update shows the badge
    std::string deviceId;                           // nine digits, or empty while there is none
};

class VorlYNRootView : public platform::ui::View, public viewer::SessionTabHost {
public:
    // `window` (may be null in tests) is the window this view fills; it must outlive the view.
    explicit VorlYNRootView(platform::ui::Window* window);
    ~VorlYNRootView() override;

    // Receives every click; must outlive the view or be reset to null first. The row lists get it too.
    void SetOwner(VorlYNDashboardDelegate* owner);

    RootViewState& State() { return state_; }
    const RootViewState& State() const { return state_; }
    void SetStatusLine(std::string_view text);
    void SetOnline(bool online);
    void SetDeviceId(std::string_view deviceId);
    void SetSettingsCategory(int category);

    // Hover state: the hit code and the tab under the pointer (kNoTabId over none, kNewTabId the "+").
    std::int64_t Hot() const { return hot_; }
    std::uint64_t HotTabId() const { return hotTabId_; }
    // The strip as last painted.
    const std::vector<ui::TabRect>& TabRects() const { return tabRects_; }
    const std::vector<ui::TabInfo>& PaintedTabs() const { return paintedTabs_; }
    // Once a second: repaints the tab strip, and nothing else, when a tab's text (the active tab's connected
    // time) differs from the one painted.
    void RefreshTabStrip();

    ui::DashboardLayout ComputedLayout() const;
    std::vector<ui::TabInfo> TabInfos() const;
    ui::VyHit TargetAt(ui::Point point) const;
    std::optional<ui::TabHit> TabHitAt(ui::Point point) const { return ui::TabHitAt(tabRects_, point); }
    bool UpdateBadgeInSession() const { return activeTabId_ != 0 && !ActiveTabIsMeeting(); }
    // What a paint now would draw.
    DashboardScene GatherScene() const;

    // The dial card's two password fields as one: the visible one, its text, and a text set into both.
    bool PinVisible() const { return pinVisible_; }
    void SetPinVisible(bool visible);
    platform::ui::TextField& PinField();
    // Both variants of the password field, shown or not.
    platform::ui::TextField& PinPlainField() { return pinPlainField_; }
    platform::ui::TextField& PinSecureField() { return pinSecureField_; }
    std::string PinValue() const;
    void SetPinValue(std::string_view value);
    bool IsFieldFocused(const platform::ui::Widget& field) const { return field.IsFirstResponder(); }

    platform::ui::TextField& DialField() { return dialField_; }
    platform::ui::TextField& NameField() { return nameField_; }
    platform::ui::TextField& OrgField() { return orgField_; }
    platform::ui::TextField& MeetingCodeField() { return meetingCodeField_; }
    platform::ui::TextField& ChatField() { return chatField_; }
    VorlYNRowListView& RecentList() { return recentList_; }
    VorlYNRowListView& HistoryList() { return historyList_; }
    VorlYNRowListView& DevicesList() { return devicesList_; }
    platform::ui::ScrollView& RecentScroll() { return recentScroll_; }
    platform::ui::ScrollView& HistoryScroll() { return historyScroll_; }
    platform::ui::ScrollView& DevicesScroll() { return devicesScroll_; }
    platform::ui::TextLog& ActivityLog() { return activityText_; }
    platform::ui::SegmentedControl& SettingsCategories() { return settingsCategories_; }
    platform::ui::PushButton& RecordingFolderButton() { return recordingFolderButton_; }
    platform::ui::Checkbox& RecordingAskButton() { return recordingAskButton_; }
    platform::ui::PushButton& CheckUpdatesButton() { return checkUpdatesButton_; }
    platform::ui::Checkbox& AutomaticUpdatesButton() { return automaticUpdatesButton_; }
    platform::ui::PushButton& UpdateActionButton() { return updateActionButton_; }
    // The Settings camera test's picture and the meeting lobby's; each shows while the camera capture runs.
    CameraPreviewView& CameraPreview() { return cameraPreview_; }
    CameraPreviewView& LobbyPreview() { return lobbyPreview_; }
    // The one meeting room: the host's own room on the dashboard, a joined conversation on its tab.
    meetingroom::MeetingRoomView& MeetingRoom() { return meetingRoom_; }
    // The Calls pane's dial card and contacts.
    callspane::VyCallsView& CallsView() { return callsView_; }

    // Opens the support chat of the session (closing its file panel), or closes it when it is open for it.
    void ToggleChatForSession(std::uint64_t sessionId);
    // Announces messages that arrived for any session, marks the open chat seen while the user sees it and brings
    // the chat box up to date. Runs on every chat change, every 0.5 s while a chat box exists (the typing notice
    // expires and the window may become key), and on toggles; it repaints only what changed.
    void RefreshChat();
    // Made on first use, with its callbacks and its refresh timer.
    chat::VyChatBoxView& EnsureChatBox();
    // Null until a chat first opens.
    chat::VyChatBoxView* ChatBox() { return chatBox_.get(); }
    // The floating "Chat" panel that holds the box beside the window while the picture is shown 1:1; null until then.
    platform::ui::Window* FloatingChatPanel() { return floatingChatPanel_.get(); }
    bool ChatInFloatingPanel() const { return chatInPanel_; }
    void SetChatDesktop(ChatDesktop desktop) { chatDesktop_ = std::move(desktop); }
    void SetFilePanelHooks(FilePanelHooks hooks) { filePanel_ = std::move(hooks); }
    // Where the Settings pane's update controls read the updater's state at each relayout; unset: nothing checked.
    void SetUpdaterStatusSource(std::function<ui::UpdaterStatus()> source) { updaterStatus_ = std::move(source); }
    // The Company pane's view, shown over the content area while that pane is selected; it must outlive this view.
    void SetCompanyPaneView(platform::ui::View* view);
    platform::ui::View* CompanyPaneView() const { return companyPane_; }
    // Null until the first notice.
    const viewer::VyNoticeToastView* Toast() const { return toast_.get(); }
    // The text fields' and the log's colours after a theme change.
    void ApplyTheme();

    // SessionTabHost.
    platform::ui::View& Root() override { return *this; }
    std::map<std::uint64_t, platform::ui::View*>& Canvases() override { return canvases_; }
    std::map<std::uint64_t, platform::ui::View*>& SplashOverlays() override { return splashOverlays_; }
    std::map<std::uint64_t, platform::ui::View*>& RecoveryOverlays() override { return recoveryOverlays_; }
    std::uint64_t ActiveTabId() const override { return activeTabId_; }
    bool ActiveTabIsMeeting() const override;
    void ShowTab(std::uint64_t sessionId) override;
    void Relayout() override;
    void BringWindowToFront() override;
    std::uint64_t ChatOpenFor() const override { return chatOpenFor_; }
    void SetChatOpenFor(std::uint64_t sessionId) override { chatOpenFor_ = sessionId; }
    void ShowSessionNotice(std::string_view text) override;

    // View.
    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;

private:
    void PlaceToast(platform::ui::ViewRect area);
    // Docks the chat box at the right of the session area when it belongs to the tab; returns the area left.
    platform::ui::ViewRect PlaceChatBox(std::uint64_t tab, bool meetingTab, platform::ui::ViewRect area);
    // Docks the file panel at the right of the session area while it is open for the tab; returns the area left.
    platform::ui::ViewRect PlaceFilePanel(std::uint64_t tab, bool meetingTab, platform::ui::ViewRect area);
    bool FilePanelOpenFor(std::uint64_t sessionId) const;
    void CloseFilePanelOf(std::uint64_t sessionId);
    bool ChatSeenByUser() const;
    bool CanvasIsOneToOne(std::uint64_t sessionId) const;
    void ShowFloatingChat();
    void DockChatBox();
    void ClearChatHistoryAfterAsking();
    void PlaceField(platform::ui::TextField& field, const ui::Rect& rect, bool visible);
    void RelayoutSessionViews(std::uint64_t tab, bool meetingTab, platform::ui::ViewRect area,
                              const ui::Rect& presentation);
    void RelayoutDashboard(const ui::DashboardLayout& layout);
    void RelayoutUpdateControls(const ui::DashboardLayout& layout, bool settingsShown);
    void RelayoutCameraPreviews(const ui::DashboardLayout& layout, bool settingsShown, bool lobbyShown);
    // Shows the meeting room where the dashboard or the tab has one and places the chat field over its input box;
    // returns where the presented screen goes (empty: nowhere).
    ui::Rect RelayoutMeetingRoom(const ui::DashboardLayout& layout, std::uint64_t tab, bool meetingTab,
                                 platform::ui::ViewRect area);
    void RelayoutCallsView(const ui::DashboardLayout& layout, bool shown);
    void HideDashboardViews();

    platform::ui::Window* window_;
    VorlYNDashboardDelegate* owner_ = nullptr;
    RootViewState state_;
    std::int64_t hot_ = ui::kHitNone;
    std::uint64_t activeTabId_ = 0;
    std::uint64_t hotTabId_ = 0;
    std::uint64_t chatOpenFor_ = 0;
    bool pinVisible_ = false;
    std::vector<ui::TabRect> tabRects_;
    std::vector<ui::TabInfo> paintedTabs_;
    std::map<std::uint64_t, platform::ui::View*> canvases_;
    std::map<std::uint64_t, platform::ui::View*> splashOverlays_;
    std::map<std::uint64_t, platform::ui::View*> recoveryOverlays_;

    // Native views, in stacking order (later above earlier).
    meetingroom::MeetingRoomView meetingRoom_;
    callspane::VyCallsView callsView_{{}};
    platform::ui::PushButton checkUpdatesButton_{"Check for updates"};
    platform::ui::Checkbox automaticUpdatesButton_{"Automatic updates: On"};
    platform::ui::PushButton updateActionButton_{"Download update"};
    platform::ui::PushButton recordingFolderButton_{"Choose recordings folder\xE2\x80\xA6"};
    platform::ui::Checkbox recordingAskButton_{"Ask about recording when I connect"};
    platform::ui::SegmentedControl settingsCategories_{{"General", "Access", "Meetings", "Updates"}};
    platform::ui::TextField dialField_;
    platform::ui::TextField pinPlainField_;
    platform::ui::SecureTextField pinSecureField_;
    platform::ui::TextField nameField_;
    platform::ui::TextField orgField_;
    platform::ui::TextField meetingCodeField_;
    platform::ui::TextField chatField_{2};
    platform::ui::ScrollView recentScroll_;
    platform::ui::ScrollView historyScroll_;
    platform::ui::ScrollView devicesScroll_;
    VorlYNRowListView recentList_{RowListKind::kHistory, 5};
    VorlYNRowListView historyList_{RowListKind::kHistory, 0};
    VorlYNRowListView devicesList_{RowListKind::kDevices, 0};
    platform::ui::TextLog activityText_;
    CameraPreviewView cameraPreview_;
    CameraPreviewView lobbyPreview_;
    std::unique_ptr<viewer::VyNoticeToastView> toast_;
    // Declared before the box: a window that goes first would take the box's native view with it.
    std::unique_ptr<platform::ui::Window> floatingChatPanel_;
    bool chatInPanel_ = false;
    std::unique_ptr<chat::VyChatBoxView> chatBox_;
    std::unique_ptr<platform::ui::Timer> chatTimer_;
    ChatDesktop chatDesktop_;
    FilePanelHooks filePanel_;
    std::function<ui::UpdaterStatus()> updaterStatus_;
    platform::ui::View* companyPane_ = nullptr;
    platform::ui::View* filePanelView_ = nullptr;  // added as a subview once
    // Chat changes reach the view through the main queue; the token outlives the view and forgets it.
    struct Token {
        VorlYNRootView* root = nullptr;
    };
    std::shared_ptr<Token> token_;
};

}  // namespace vorlyn::app
