// Which native views the root view shows for the selected tab, pane and state, where they go and how they stack.

#include <algorithm>
#include <cmath>

#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/connect_card_layout.h"
#include "calls/cameracard/chat_anchors.h"
#include "app/ui/fonts.h"
#include "app/ui/page_clip.h"
#include "calls/media/camera_preview.h"
#include "calls/state/call_state.h"
#include "platform/preferences.h"
#include "viewer/session_recording.h"

namespace vorlyn::app {

namespace {

using platform::ui::ViewRect;

ViewRect FrameOf(const ui::Rect& rect) { return {rect.left, rect.top, rect.Width(), rect.Height()}; }

// One line of the Body font and a point above and below.
double FieldHeight() {
    const platform::ui::FontMetrics metrics = platform::ui::MeasureFont(ui::Fnt(ui::FontRole::Body));
    // The descender is added, so it is taken as a positive length: 12.3 + 3.1 rounds up to 16,
    // giving 18.
    return std::ceil(metrics.ascender + metrics.descender) + 2;
}

// A Settings control shows only while it lies wholly between the sub-tab band and the pane's bottom.
bool InsidePage(const ui::Rect& rect, const ui::DashboardLayout& layout) {
    // A control that just touches either edge still counts as inside.
    return rect.top >= layout.content.top + ui::kSubTabBand && rect.bottom <= layout.content.bottom;
}

void Place(platform::ui::Widget& view, const ui::Rect& rect, bool visible) {
    view.SetHidden(!visible);
    // A hidden view keeps its old frame until it is shown again.
    if (visible) view.SetFrame(FrameOf(rect));
}

}  // namespace

void VorlYNRootView::PlaceField(platform::ui::TextField& field, const ui::Rect& rect, bool visible) {
    field.SetHidden(!visible);
    if (!visible) return;
    // The chat field follows the room's rectangle and the others are one line high. A chat
    // rectangle 60 high gives 48, while one of 24 is held at 20.
    const double height = &field == &chatField_ ? std::max(rect.Height() - 12, 20.0) : FieldHeight();
    field.SetFrame(FieldFrame(rect, height));
}

// Runs when a session tab is selected. A view that RelayoutDashboard shows must be listed here or
// be hidden at the start of Relayout, or it would stay on top of the session.
void VorlYNRootView::HideDashboardViews() {
    for (platform::ui::Widget* view : std::initializer_list<platform::ui::Widget*>{
             &dialField_, &pinSecureField_, &pinPlainField_, &nameField_, &orgField_, &meetingCodeField_, &recentScroll_,
             &historyScroll_, &devicesScroll_, &activityText_, &cameraPreview_, &lobbyPreview_, &callsView_}) {
        view->SetHidden(true);
    }
    if (companyPane_ != nullptr) companyPane_->SetHidden(true);
}

// The view is borrowed: whoever supplies it must pass null or another view before destroying it.
// Relayout then decides whether it shows.
void VorlYNRootView::SetCompanyPaneView(platform::ui::View* view) {
    if (companyPane_ == view) return;
    if (companyPane_ != nullptr) companyPane_->RemoveFromSuperview();
    companyPane_ = view;
    if (view != nullptr) AddSubview(*view);
    Relayout();
}

// Each step takes its share of the session area and hands the rest on: the file panel, the chat
// box, the meeting room, then the session's own views. The update and Settings controls are hidden
// first, and only RelayoutDashboard brings them back, so a session tab never shows them.
void VorlYNRootView::Relayout() {
    const ui::DashboardLayout layout = ComputedLayout();
    for (platform::ui::Widget* view : std::initializer_list<platform::ui::Widget*>{
             &checkUpdatesButton_, &automaticUpdatesButton_, &updateActionButton_, &settingsCategories_,
             &recordingFolderButton_, &recordingAskButton_}) {
        view->SetHidden(true);
    }
    const std::uint64_t tab = activeTabId_;
    const bool meetingTab = ActiveTabIsMeeting();
    const ViewRect bounds = Bounds();
    // A meeting tab keeps the navigation column, so its area starts at the content's left edge;
    // other session tabs use the full width.
    ViewRect area = SessionArea({bounds.width, bounds.height}, meetingTab ? layout.content.left : 0);
    area = PlaceFilePanel(tab, meetingTab, area);
    // PlaceChatBox hides the box while the file panel is open for this tab, so only one of the two
    // narrows the picture.
    area = PlaceChatBox(tab, meetingTab, area);
    // The camera card docks above the active session's chat box.
    if (tab != 0 && !meetingTab) {
        // Comes after PlaceChatBox, so the box already has its place. Null tells the card that
        // this session's chat is not open.
        remotecamera::SetChatAnchor(tab, chatBox_ && chatOpenFor_ == tab ? chatBox_.get() : nullptr);
    }
    // Must run before the session views, because the canvas of a meeting tab takes its frame from
    // the rectangle returned here.
    const ui::Rect presentation = RelayoutMeetingRoom(layout, tab, meetingTab, area);
    RelayoutSessionViews(tab, meetingTab, area, presentation);
    if (tab != 0) {
        HideDashboardViews();
    } else {
        RelayoutDashboard(layout);
    }
    SetNeedsDisplay();
}

ViewRect VorlYNRootView::PlaceFilePanel(std::uint64_t tab, bool meetingTab, ViewRect area) {
    // Asked for at each layout, since the hook may return null at first and a view later. It is
    // added only when the pointer differs from the last one.
    platform::ui::View* panel = filePanel_.view ? filePanel_.view() : nullptr;
    if (panel == nullptr) return area;
    if (filePanelView_ != panel) {
        AddSubview(*panel);
        filePanelView_ = panel;
    }
    const bool shown = tab != 0 && !meetingTab && FilePanelOpenFor(tab);
    if (shown) {
        // Without a width hook the panel takes half: an area 1000 wide leaves 500 for the picture.
        const double width = filePanel_.dockWidth ? filePanel_.dockWidth(area.width) : area.width / 2;
        area.width = std::max(area.width - width, 0.0);
        panel->SetFrame({area.x + area.width, area.y, width, area.height});
    }
    // Called with 0 as well, which tells the panel that no session shows it now. The frame is set
    // beforehand, so the panel appears in its place.
    if (filePanel_.showFor) filePanel_.showFor(shown ? tab : 0);
    return area;
}

void VorlYNRootView::RelayoutSessionViews(std::uint64_t tab, bool meetingTab, ViewRect area,
                                          const ui::Rect& presentation) {
    for (auto& [id, splash] : splashOverlays_) {
        if (splash == nullptr) continue;
        if (tab != 0 && id == tab && !meetingTab) {
            splash->SetFrame(area);
            splash->SetHidden(false);
            // Adding a view that is already a subview raises it, so the order of these blocks
            // decides what covers what.
            AddSubview(*splash);
        } else {
            splash->SetHidden(true);
        }
    }
    for (auto& [id, overlay] : recoveryOverlays_) {
        if (overlay == nullptr) continue;
        // Unlike the splash, the recovery overlay also shows on a meeting tab.
        if (tab != 0 && id == tab) {
            overlay->SetFrame(area);
            overlay->SetHidden(false);
            AddSubview(*overlay);
        } else {
            overlay->SetHidden(true);
        }
    }
    PlaceToast(area);
    // A meeting tab shows its host's screen only where the room presents it.
    for (auto& [id, canvas] : canvases_) {
        if (canvas == nullptr) continue;
        const bool onTab = tab != 0 && id == tab;
        const bool shown = onTab && (!meetingTab || !presentation.Empty());
        // An ordinary session fills the area left by the docked panels; a meeting's canvas fits
        // the room's presentation rectangle.
        if (shown) canvas->SetFrame(meetingTab ? FrameOf(presentation) : area);
        canvas->SetHidden(!shown);
        if (shown && meetingTab) AddSubview(*canvas);  // above the room
    }
}

// Runs only with no session tab selected. Each view gets its visibility from the pane and state
// anew, so nothing depends on what the previous layout showed.
void VorlYNRootView::RelayoutDashboard(const ui::DashboardLayout& layout) {
    const ui::Pane pane = state_.pane;
    // In phases other than 0 and 5 the connect card is up. It is painted, and native views lie
    // above the painting, so all of them have to be hidden to keep it uncovered.
    const bool connectCard = state_.connectPhase != 0 && state_.connectPhase != 5;

    Place(settingsCategories_, layout.settingsTab, pane == ui::Pane::Settings && !connectCard);
    settingsCategories_.SetSelectedSegment(state_.settingsCategory);

    const bool remoteVisible = pane == ui::Pane::Remote && !connectCard;
    PlaceField(dialField_, layout.dialFieldFrame, remoteVisible);
    // The two PIN fields share one frame, and pinVisible_ picks which of them shows.
    PlaceField(pinSecureField_, layout.pinFieldFrame, remoteVisible && !pinVisible_);
    PlaceField(pinPlainField_, layout.pinFieldFrame, remoteVisible && pinVisible_);
    PlaceField(nameField_, layout.nameFieldFrame, remoteVisible);
    PlaceField(orgField_, layout.orgFieldFrame, remoteVisible);
    Place(recentScroll_, layout.recentListFrame, remoteVisible);

    // These three share the list area; since the pane has one value, at most one of them is
    // visible.
    Place(historyScroll_, layout.listArea, pane == ui::Pane::History && !connectCard);
    Place(devicesScroll_, layout.listArea, pane == ui::Pane::Devices && !connectCard);
    Place(activityText_, layout.listArea, pane == ui::Pane::Activity && !connectCard);
    if (companyPane_ != nullptr) Place(*companyPane_, layout.content, pane == ui::Pane::Company && !connectCard);

    const bool settingsShown = pane == ui::Pane::Settings && !connectCard;
    const bool general = settingsShown && state_.settingsCategory == 0;
    Place(recordingFolderButton_, layout.recordingFolderFrame, general && InsidePage(layout.recordingFolderFrame, layout));
    Place(recordingAskButton_, layout.recordingAskFrame, general && InsidePage(layout.recordingAskFrame, layout));
    // The settings are read again at each layout while this category is open, so the controls
    // follow a change made elsewhere. An unset choice counts as unchecked.
    if (general) {
        const platform::Preferences& preferences = platform::Preferences::Standard();
        recordingAskButton_.SetChecked(preferences.GetBool(kAskRecordingKey).value_or(false));
        const std::string folder = preferences.GetString(kRecordingFolderKey).value_or("");
        recordingFolderButton_.SetToolTip(folder.empty() ? "Movies/VorlYn-Remote" : folder);
    }

    RelayoutUpdateControls(layout, settingsShown);

    RelayoutCameraPreviews(layout, settingsShown, pane == ui::Pane::Meetings && state_.lobbyMode != 0 && !connectCard);
    // Relies on RelayoutMeetingRoom having run earlier in the same pass: while the room is
    // showing, the calls view stays out of its way.
    RelayoutCallsView(layout, pane == ui::Pane::Calls && !connectCard && meetingRoom_.IsHidden());
    // The code is entered only in lobby mode 0 and before a meeting is active.
    PlaceField(meetingCodeField_, layout.meetingCodeFrame,
               pane == ui::Pane::Meetings && state_.lobbyMode == 0 && !state_.meetingActive && !connectCard);

    for (VorlYNRowListView* list : {&recentList_, &historyList_, &devicesList_}) list->Reload();
    recentList_.SetWidth(layout.recentListFrame.Width());
    historyList_.SetWidth(layout.listArea.Width());
    devicesList_.SetWidth(layout.listArea.Width());
}

ui::Rect VorlYNRootView::RelayoutMeetingRoom(const ui::DashboardLayout& layout, std::uint64_t tab, bool meetingTab,
                                             ViewRect area) {
    const bool connectCard = state_.connectPhase != 0 && state_.connectPhase != 5;
    const bool hostedCall = hostcall::HostCallState().Kind() == call::ConversationKind::DirectCall;
    // Starts empty, and an empty frame hides the room. A meeting tab fills its area; on the
    // dashboard an active meeting shows on the Meetings pane, and a direct call also on the Calls
    // pane.
    ui::Rect frame;
    if (tab != 0) {
        if (meetingTab) frame = {area.x, area.y, area.x + area.width, area.y + area.height};
    } else if (state_.meetingActive && !connectCard) {
        if (state_.pane == ui::Pane::Meetings) frame = layout.meetingRoomFrame;
        if (state_.pane == ui::Pane::Calls && hostedCall) frame = layout.content;
    }
    // With no session tab the room stands for the conversation hosted here, and its id is then 0.
    meetingRoom_.SetHostSide(tab == 0);
    meetingRoom_.SetConversationId(tab);
    const bool shown = !frame.Empty();
    // The room gets its frame before it is asked for the chat and presentation rectangles, which
    // are given in this view's coordinates.
    Place(meetingRoom_, frame, shown);
    const ui::Rect chat = shown ? meetingRoom_.ChatEditRectInSuperview() : ui::Rect{};
    // A hidden room gives an empty rectangle, which hides the chat field with it.
    PlaceField(chatField_, chat, !chat.Empty());
    return shown ? meetingRoom_.PresentationRectInSuperview() : ui::Rect{};
}

void VorlYNRootView::RelayoutCallsView(const ui::DashboardLayout& layout, bool shown) {
    callsView_.SetHidden(!shown);
    if (!shown) return;
    // Fitting may change the view's size, so the frame is read back afterwards and only its origin
    // is replaced.
    callsView_.FitWidth(layout.content.Width(), layout.content.Height());
    const ViewRect frame = callsView_.Frame();
    callsView_.SetFrame({layout.content.left, layout.content.top, frame.width, frame.height});
}

void VorlYNRootView::RelayoutCameraPreviews(const ui::DashboardLayout& layout, bool settingsShown, bool lobbyShown) {
    const bool running = media::CameraPreviewRunning();
    if (!running) {
        // The next capture starts on black rather than on the last picture of this one.
        cameraPreview_.Clear();
        lobbyPreview_.Clear();
    }
    // Unlike the controls, a preview stays while any part of it is on the page.
    const ui::Rect& frame = layout.cameraPreviewFrame;
    // On a page from 100 to 700, a preview from 650 to 850 still shows, though InsidePage would
    // refuse it. One that starts at 700 is hidden.
    const bool onPage = frame.bottom > layout.content.top + ui::kSubTabBand && frame.top < layout.content.bottom;
    // Settings and the lobby each have their own preview view, and neither shows unless a capture
    // is running.
    Place(cameraPreview_, frame, running && settingsShown && onPage);
    Place(lobbyPreview_, ui::ComputeLobbyLayout(layout).preview, running && lobbyShown);
}

void VorlYNRootView::RelayoutUpdateControls(const ui::DashboardLayout& layout, bool settingsShown) {
    // Without a status source the controls are worked out from a default status, so this also
    // works before one is set.
    const ui::UpdateControls controls = ui::UpdateControlsFor(updaterStatus_ ? updaterStatus_() : ui::UpdaterStatus{});
    checkUpdatesButton_.SetTitle(controls.checkTitle);
    checkUpdatesButton_.SetEnabled(controls.checkEnabled);
    automaticUpdatesButton_.SetChecked(controls.automaticChecked);
    automaticUpdatesButton_.SetTitle(controls.automaticTitle);
    automaticUpdatesButton_.SetEnabled(controls.automaticEnabled);
    automaticUpdatesButton_.SetAccessibilityLabel(ui::kAutomaticUpdatesLabel);
    automaticUpdatesButton_.SetToolTip(ui::kAutomaticUpdatesToolTip);
    updateActionButton_.SetTitle(controls.actionTitle);
    updateActionButton_.SetEnabled(controls.actionEnabled);
    // Rectangles of the other categories lie outside the page, so the controls show only under "Updates".
    Place(checkUpdatesButton_, layout.checkUpdatesFrame, settingsShown && InsidePage(layout.checkUpdatesFrame, layout));
    Place(automaticUpdatesButton_, layout.automaticUpdatesFrame,
          settingsShown && InsidePage(layout.automaticUpdatesFrame, layout));
    // This button also needs actionShown, so it can be absent while the other two are on the page.
    Place(updateActionButton_, layout.updateActionFrame,
          settingsShown && controls.actionShown && InsidePage(layout.updateActionFrame, layout));
}

}  // namespace vorlyn::app
