/*
 * Holds the dashboard's child widgets and the state behind its painted parts, and switches between
 * the dashboard and viewer session tabs. activeTabId_ drives this: 0 means the dashboard, any
 * other value a session id. Setters change state and then ask for a repaint or a Relayout; Draw
 * gathers state, settings and live session data into one DashboardScene, paints it and remembers
 * the tabs shown. RefreshTabStrip compares against that memory to avoid needless paints. Chat
 * changes from other threads reach the view through the main queue, guarded by a token that the
 * destructor clears.
 */
#include "app/rootview/vorlyn_root_view.h"

#include <algorithm>
#include <cmath>

#include "app/ui/fonts.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/theme.h"
#include "calls/registry/media_gate.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "filexfer/panel/panel_model.h"
#include "foundation/display_text.h"
#include "foundation/process/host_globals.h"
#include "foundation/saved_passwords.h"
#include "foundation/settings.h"
#include "managed/machine_service.h"
#include "net/unattended_password_store.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "viewer/session_recording.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {

namespace {

using platform::ui::View;
using platform::ui::ViewRect;
using platform::ui::ViewSize;

constexpr double kToastGap = 12;
// Lines from peers reach the activity log too: it keeps the newest ones only.
constexpr std::size_t kActivityLogLines = 5000;

// Whole milliseconds, rounded down: 2,500,000,000 ns gives 2500. A steady clock keeps connected
// times from jumping when the system time is changed.
std::int64_t SteadyMsNow() { return platform::SteadyNanoseconds() / 1'000'000; }

// Sets no colours: ApplyTheme does that for all the text fields, so a theme change needs only that
// one call.
void StyleField(platform::ui::TextField& field, std::string_view placeholder) {
    field.SetBordered(false);
    field.SetPlaceholder(placeholder);
    field.SetFont(ui::Fnt(ui::FontRole::Body));
    field.SetHidden(true);
}

// The list becomes the scrolled document, and its own height, set from its row count, decides how
// far it scrolls.
void StyleList(platform::ui::ScrollView& scroll, VorlYNRowListView& list) {
    scroll.SetDocumentView(list);
    scroll.SetDrawsBackground(false);
    scroll.SetHidden(true);
}

}  // namespace

// The area below the tab strip and right of `left`. Both extents stop at 0: with left 240, a width
// of 1000 leaves 760 and a width of 200 leaves 0, not -40.
ViewRect SessionArea(ViewSize size, double left) {
    return {left, ui::TabStripHeight(), std::max(size.width - left, 0.0),
            std::max(size.height - ui::TabStripHeight(), 0.0)};
}

// Centres the toast in the area and rounds x to a whole number: a toast 300 wide in an area 1001
// wide at x 0 lands on 351. A toast wider than the area sticks out on both sides.
ViewRect ToastFrame(ViewRect area, ViewSize toastSize) {
    return {std::round(area.x + (area.width - toastSize.width) / 2), area.y + kToastGap, toastSize.width,
            toastSize.height};
}

// Insets the field by 10 at each side and centres it vertically: a box at left 100, top 40, 200
// wide and 36 high with a field height of 20 gives x 110, y 48, width 180. The width never drops
// below 10, even in a narrower box.
ViewRect FieldFrame(const ui::Rect& rect, double height) {
    return {rect.left + 10, rect.top + (rect.Height() - height) / 2, std::max(rect.Width() - 20, 10.0), height};
}

std::vector<ui::TabInfo> TabInfosFor(const std::vector<std::shared_ptr<ViewerSession>>& sessions,
                                     std::uint64_t activeTabId, std::int64_t nowSteadyMs) {
    std::vector<ui::TabInfo> tabs;
    for (const auto& session : sessions) {
        // Null and unready sessions get no tab. The acquire load keeps the reads of the session's
        // other fields from moving ahead of this check.
        if (!session || !session->ready.load(std::memory_order_acquire)) continue;
        // A closed socket does not remove the tab; it is listed with `open` false.
        const bool open = session->socket.load() != -1;
        std::string title = DisplayText(ViewerSessionLabel(*session));
        const std::int64_t connectedAt = session->connectedAtMs.load();
        // Only the active tab shows its connected time, so the other titles do not change as time
        // passes. A connectedAt of 0 means there is no start time to count from.
        if (session->id == activeTabId && open && connectedAt != 0) {
            // At 95,500 ms with a start at 30,000 ms the suffix gets 65 seconds. The clamp to 0
            // comes before the unsigned cast, which would turn a negative difference into a huge
            // duration.
            title += ui::ConnectedTimeSuffix(static_cast<std::uint64_t>(std::max<std::int64_t>(nowSteadyMs - connectedAt, 0) / 1000));
        }
        if (SessionRecords(*session)) title = "\xE2\x97\x8F REC \xC2\xB7 " + title;
        tabs.push_back({session->id, std::move(title), open, true});
    }
    return tabs;
}

VorlYNRootView::VorlYNRootView(platform::ui::Window* window) : window_(window) {
    SetAcceptsFirstResponder(true);
    // The list type is spelled out because the members have different widget types, from which a
    // bare braced list could not deduce a common one.
    for (platform::ui::Widget* button : std::initializer_list<platform::ui::Widget*>{
             &checkUpdatesButton_, &automaticUpdatesButton_, &updateActionButton_, &recordingFolderButton_,
             &recordingAskButton_}) {
        button->SetHidden(true);
        AddSubview(*button);
    }
    // Selected before the action is attached, so this initial choice cannot run
    // SetSettingsCategory and its Relayout during construction.
    settingsCategories_.SetSelectedSegment(0);
    settingsCategories_.SetAction([this](int segment) { SetSettingsCategory(segment); });
    settingsCategories_.SetHidden(true);
    AddSubview(settingsCategories_);

    for (View* pane : std::initializer_list<View*>{&meetingRoom_, &callsView_}) {
        pane->SetHidden(true);
        AddSubview(*pane);
    }

    StyleField(dialField_, "9-digit ID or IP address");
    // The password has two fields, one plain and one secure; pinVisible_ decides which of them
    // PinField and PinValue use.
    StyleField(pinPlainField_, "Password (optional)");
    StyleField(pinSecureField_, "Password (optional)");
    AddSubview(pinSecureField_);
    AddSubview(pinPlainField_);
    StyleField(nameField_, "Your name");
    StyleField(orgField_, "Optional");
    StyleField(meetingCodeField_, "Meeting code");
    StyleField(chatField_, "Message the conversation...");
    for (platform::ui::TextField* field : {&dialField_, &nameField_, &orgField_, &meetingCodeField_, &chatField_}) {
        AddSubview(*field);
    }

    StyleList(recentScroll_, recentList_);
    StyleList(historyScroll_, historyList_);
    StyleList(devicesScroll_, devicesList_);
    AddSubview(recentScroll_);
    AddSubview(historyScroll_);
    AddSubview(devicesScroll_);

    activityText_.SetFont(ui::Fnt(ui::FontRole::Mono));
    activityText_.SetMaximumLines(kActivityLogLines);
    activityText_.SetHidden(true);
    AddSubview(activityText_);
    for (View* preview : {&cameraPreview_, &lobbyPreview_}) {
        preview->SetHidden(true);
        AddSubview(*preview);
    }
    ApplyTheme();
    AddTrackingArea({}, platform::ui::kTrackingActiveInKeyWindow | platform::ui::kTrackingInVisibleRect);

    // A chat changes on the session's receive thread, the chat send queue or the main thread; the refresh runs on the
    // main thread, and the repaint shows the Chat button's new badge. The chat box's own refresh timer repaints
    // nothing here.
    token_ = std::make_shared<Token>(Token{this});
    // The hook captures the token rather than `this`, because a posted refresh may still wait in
    // the main queue when the view is gone. It then finds a null root and returns. The token has
    // no lock, so the view must be destroyed on the main thread, where the posted work reads it.
    supportchat::viewer::SetChangeHook([token = token_] {
        platform::MainQueue::Instance().Post([token] {
            if (token->root == nullptr) return;
            token->root->RefreshChat();
            token->root->SetNeedsDisplay();
        });
    });
}

VorlYNRootView::~VorlYNRootView() {
    // The hook goes first so that no new change is reported here; clearing the token then disarms
    // refreshes already queued.
    supportchat::viewer::SetChangeHook(nullptr);
    token_->root = nullptr;
    // Uninstalls the tab host only if it is this view, so that another view installed since then
    // stays in place.
    if (viewer::InstalledSessionTabHost() == this) viewer::SetSessionTabHost(nullptr);
}

void VorlYNRootView::SetOwner(VorlYNDashboardDelegate* owner) {
    owner_ = owner;
    // Each list keeps its own owner pointer. Passing null here detaches the lists as well, which
    // is needed before an owner is destroyed ahead of this view.
    for (VorlYNRowListView* list : {&recentList_, &historyList_, &devicesList_}) list->SetOwner(owner);
}

// The child widgets hold their own colours, so the current palette has to be pushed into them
// again after each theme change. The secure field is cast so that all entries of the list share
// one pointer type.
void VorlYNRootView::ApplyTheme() {
    const auto& palette = ui::P();
    for (platform::ui::TextField* field :
         {&dialField_, &pinPlainField_, static_cast<platform::ui::TextField*>(&pinSecureField_), &nameField_,
          &orgField_, &meetingCodeField_, &chatField_}) {
        field->SetTextColour(palette[ui::kText]);
        field->SetBackgroundColour(palette[ui::kInset]);
    }
    for (platform::ui::Checkbox* box : {&automaticUpdatesButton_, &recordingAskButton_}) {
        box->SetTextColour(palette[ui::kText]);
    }
    activityText_.SetTextColour(palette[ui::kText]);
    activityText_.SetBackgroundColour(palette[ui::kSurface]);
    SetNeedsDisplay();
}

void VorlYNRootView::SetStatusLine(std::string_view text) {
    // An unchanged text returns early, so callers may repeat the same status without causing a
    // repaint.
    if (state_.statusLine == text) return;
    state_.statusLine = std::string(text);
    SetNeedsDisplay();
}

void VorlYNRootView::SetOnline(bool online) {
    if (state_.online == online) return;
    state_.online = online;
    SetNeedsDisplay();
}

void VorlYNRootView::SetDeviceId(std::string_view deviceId) {
    state_.deviceId = std::string(deviceId);
    SetNeedsDisplay();
}

void VorlYNRootView::SetSettingsCategory(int category) {
    state_.settingsCategory = category;
    // Reset before Relayout, since ComputedLayout uses the scroll offset; the old offset could lie
    // beyond the end of a shorter category.
    state_.settingsScrollY = 0;
    Relayout();
}

// Computed anew from the current bounds and state on each call, so there is no cached layout to
// invalidate.
ui::DashboardLayout VorlYNRootView::ComputedLayout() const {
    const ViewRect bounds = Bounds();
    ui::DashboardLayout layout = ui::ComputeDashboard(bounds.width, bounds.height, state_.settingsScrollY, false, "");
    ui::SelectSettingsCategory(layout, state_.settingsCategory);
    return layout;
}

std::vector<ui::TabInfo> VorlYNRootView::TabInfos() const {
    return TabInfosFor(ViewerSessionsSnapshot(), activeTabId_, SteadyMsNow());
}

bool VorlYNRootView::ActiveTabIsMeeting() const {
    if (activeTabId_ == 0) return false;
    // The session may already be gone while its tab is still active; the null check then makes the
    // answer false.
    const auto session = ViewerSessionById(activeTabId_);
    return session && (session->joinsConversation || session->isCall);
}

void VorlYNRootView::SetPinVisible(bool visible) {
    if (pinVisible_ == visible) return;
    // Read before pinVisible_ flips, because PinField returns the other field afterwards. Without
    // this order the focus would be asked of the wrong field and lost when the user toggles
    // visibility while typing.
    const bool focused = PinField().IsFirstResponder();
    pinVisible_ = visible;
    Relayout();
    if (focused) PinField().MakeFirstResponder();
}

platform::ui::TextField& VorlYNRootView::PinField() {
    return pinVisible_ ? pinPlainField_ : static_cast<platform::ui::TextField&>(pinSecureField_);
}

std::string VorlYNRootView::PinValue() const { return pinVisible_ ? pinPlainField_.Text() : pinSecureField_.Text(); }

// Writes both fields, so PinValue returns the same text whichever of them is in use.
void VorlYNRootView::SetPinValue(std::string_view value) {
    pinSecureField_.SetText(value);
    pinPlainField_.SetText(value);
}

void VorlYNRootView::ShowTab(std::uint64_t sessionId) {
    // Set before Relayout so that the layout is made for the new tab.
    activeTabId_ = sessionId;
    Relayout();
    if (sessionId != 0) {
        // The canvas gets the keyboard focus if the session has one. On the dashboard, or without
        // a canvas, the root view takes it, so focus does not stay in a field of the previous tab.
        const auto canvas = canvases_.find(sessionId);
        if (canvas != canvases_.end() && canvas->second != nullptr) {
            canvas->second->MakeFirstResponder();
            return;
        }
    }
    MakeFirstResponder();
}

void VorlYNRootView::BringWindowToFront() {
    // Without a window the application is not activated either.
    if (window_ == nullptr) return;
    window_->MakeKeyAndOrderFront();
    if (auto* application = platform::ui::Application::Current()) application->Activate();
}

void VorlYNRootView::ShowSessionNotice(std::string_view text) {
    // Created on the first notice and reused afterwards; a new notice replaces the text through
    // Show. Relayout follows Show so that it sees the toast with its new content.
    if (!toast_) {
        toast_ = std::make_unique<viewer::VyNoticeToastView>();
        toast_->SetHidden(true);
        AddSubview(*toast_);
    }
    toast_->Show(std::string(text));
    Relayout();
}

void VorlYNRootView::PlaceToast(ViewRect area) {
    if (!toast_ || toast_->IsHidden()) return;
    // Notices belong to session tabs, so switching to the dashboard hides the toast instead of
    // moving it there.
    if (activeTabId_ == 0) {
        toast_->SetHidden(true);
        return;
    }
    toast_->SetFrame(ToastFrame(area, toast_->IntrinsicSize()));
    AddSubview(*toast_);
}

void VorlYNRootView::DidResize(ViewSize) { Relayout(); }

// Collects what one paint needs, so the painter works from a single set of values. It runs on
// every Draw, however small the dirty area, so anything slow added here slows each hover repaint.
// Connection and device names pass through DisplayText before they are shown.
DashboardScene VorlYNRootView::GatherScene() const {
    DashboardScene s;
    const ViewRect bounds = Bounds();
    s.width = bounds.width;
    s.height = bounds.height;
    s.layout = ComputedLayout();
    s.pane = state_.pane;
    s.hot = hot_;
    s.activeTabId = activeTabId_;
    s.hotTabId = hotTabId_;
    s.activeTabIsMeeting = ActiveTabIsMeeting();
    s.tabs = TabInfos();
    s.updateBadge = state_.updateBadgeVersion.has_value();
    s.connectPhase = state_.connectPhase;
    s.connectTarget = DisplayText(state_.connectTarget);
    s.connectDetail = DisplayText(state_.connectDetail);
    s.failedStep = state_.failedStep;
    s.lobbyMode = state_.lobbyMode;
    s.lobbyCode = state_.lobbyCode;
    s.meetingActive = state_.meetingActive;
    s.online = state_.online;
    s.copiedIdRecently = state_.copiedIdRecently;
    s.copiedAccessCodeRecently = state_.copiedAccessCodeRecently;
    s.pinVisible = pinVisible_;
    s.statusLine = state_.statusLine;
    s.chatOpenFor = chatOpenFor_;
    s.passwordLabel = state_.passwordLabel;
    s.cameraName = DisplayText(state_.cameraName);
    s.micName = DisplayText(state_.micName);
    s.testCameraLabel = state_.testCameraLabel;
    s.testMicLabel = state_.testMicLabel;
    s.micLevel = state_.micLevel;

    s.deviceId = state_.deviceId;
    s.accessCode = sessionauth::GetTemporaryAccessCode();
    s.historyCount = historyList_.RowCount();
    s.deviceCount = devicesList_.RowCount();
    // The list may keep a selection beyond its rows after a reload: row 4 with 3 rows left is
    // reported as -1.
    s.selectedDeviceRow = devicesList_.SelectedRow() < devicesList_.RowCount() ? devicesList_.SelectedRow() : -1;
    s.dialFocused = dialField_.IsFirstResponder();
    // Checks both fields, so the result does not depend on which one is currently shown.
    s.pinFocused = pinSecureField_.IsFirstResponder() || pinPlainField_.IsFirstResponder();
    s.nameFocused = nameField_.IsFirstResponder();
    s.orgFocused = orgField_.IsFirstResponder();
    s.meetingCodeFocused = meetingCodeField_.IsFirstResponder();
    const auto& gate = media::MediaGate::Instance();
    s.cameraOn = gate.cameraOn.load();
    s.microphoneOn = gate.microphoneOn.load();
    // Lit while the camera call sends this camera: a camera found unavailable turns it off (the card says why).
    s.remoteCameraBusy = gate.cameraCallActive.load() && gate.cameraOn.load();
    // Settings that live in files are read only by the pane that shows them: a paint follows every hover change.
    const bool dashboard = activeTabId_ == 0;
    if (dashboard && state_.pane == ui::Pane::Remote) {
        s.activeViewerSession = ActiveViewerSession() != nullptr;
        s.rememberPasswords = savedpw::RememberEnabled();
    }
    if (dashboard && state_.pane == ui::Pane::Settings) {
        s.callFeatures = settings::CallFeaturesEnabled();
        s.networkProfile = g_networkProfile.load();
        s.machineServiceInstalled = machine::Installed();
        s.themeMode = ui::CurrentMode();
        // A preference that was never stored counts as on.
        s.chatHistory = platform::Preferences::Standard().GetBool("ChatHistoryEnabled").value_or(true);
    }
    // The desktop grants input, capture, microphone and camera to every program of the user's session.
    s.permissions = {true, true, true, true};

    if (activeTabId_ != 0) {
        // The shared pointer keeps the session alive while its fields are read. If it has already
        // ended, sessionExists is false and the session fields keep their defaults, while the file
        // and chat state below is still queried by id.
        const auto session = ViewerSessionById(activeTabId_);
        s.sessionExists = session != nullptr;
        if (session) {
            s.sessionSocketOpen = session->socket.load() != -1;
            s.sessionRecording = SessionRecords(*session);
            s.sessionSupportsRecording = session->recordingSupported.load();
            s.sessionSupportsCamera = session->remoteCameraAvailable.load();
            s.meetingTabPane = session->isCall ? ui::Pane::Calls : ui::Pane::Meetings;
        }
        s.filesAvailable = files::Available(activeTabId_);
        s.filesOpen = FilePanelOpenFor(activeTabId_);
        s.chatAvailable = supportchat::viewer::Available(activeTabId_);
        // Capped before the cast: a count of 4,000,000,000 does not fit in a 32-bit int, and
        // becomes 1000.
        s.chatUnread = static_cast<int>(std::min<std::uint32_t>(supportchat::viewer::Unread(activeTabId_), 1000));
    }
    return s;
}

void VorlYNRootView::RefreshTabStrip() {
    // The comparison covers the titles, so the active tab's running time triggers a repaint of the
    // strip when its text changes, and an unchanged strip costs nothing.
    if (TabInfos() == paintedTabs_) return;
    SetNeedsDisplayInRect({0, 0, Bounds().width, ui::TabStripHeight()});
}

void VorlYNRootView::Draw(ViewRect dirty) {
    DashboardScene scene = GatherScene();
    // Replaced on every paint, including those that do not touch the strip, so the rectangles
    // match the latest layout.
    tabRects_ = PaintDashboardScene(scene);
    if (dirty.y >= ui::TabStripHeight()) return;  // the strip keeps what it showed
    // A paint over part of the strip leaves old text beside it: the next refresh repaints the whole strip.
    const bool wholeStrip = dirty.x <= 0 && dirty.y <= 0 && dirty.x + dirty.width >= scene.width &&
                            dirty.y + dirty.height >= ui::TabStripHeight();
    // With a scene 1200 wide, a dirty area from x 0 to 600 is not the whole strip and empties the
    // memory, so any existing tab makes the next comparison differ. The tabs can be moved out
    // because the scene is not read again.
    paintedTabs_ = wholeStrip ? std::move(scene.tabs) : std::vector<ui::TabInfo>{};
}

}  // namespace vorlyn::app
