// The root view's hit testing and pointer input: hover state, clicks handed to the owner, and the scrolling of
// the Settings and Permissions pages.

#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/dashboard_hit_test.h"
#include "app/ui/tab_strip_layout.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "filexfer/panel/panel_model.h"

namespace vorlyn::app {

namespace {

ui::Point PointOf(platform::ui::ViewPoint location) { return {location.x, location.y}; }

}  // namespace

// Copies the present state into a plain value for ui::TargetAt. Hover and click both come through
// here, so what lights up is also what a click activates.
ui::VyHit VorlYNRootView::TargetAt(ui::Point point) const {
    ui::HitState state;
    state.viewWidth = Bounds().width;
    state.pane = state_.pane;
    state.activeTabId = activeTabId_;
    state.activeTabIsMeeting = ActiveTabIsMeeting();
    state.connectPhase = state_.connectPhase;
    state.lobbyMode = state_.lobbyMode;
    state.meetingActive = state_.meetingActive;
    state.updateBadgeShown = state_.updateBadgeVersion.has_value();
    state.updateBadgeInSession = UpdateBadgeInSession();
    // Only a point in the tab strip on a session tab asks the chat and file panel.
    if (activeTabId_ != 0 && point.y < ui::TabStripHeight()) {
        state.chatAvailable = supportchat::viewer::Available(activeTabId_);
        state.filesAvailable = files::Available(activeTabId_);
    }
    return ui::TargetAt(ComputedLayout(), state, point);
}

void VorlYNRootView::MouseMoved(const platform::ui::MouseEvent& event) {
    const ui::Point point = PointOf(event.location);
    const std::int64_t code = TargetAt(point);
    const auto tab = TabHitAt(point);
    const std::uint64_t tabId = tab ? tab->tabId : ui::kNoTabId;
    // Both values are compared, because moving from one tab to another can change the tab while
    // the code stays the same. An unchanged target costs no repaint.
    if (code == hot_ && tabId == hotTabId_) return;
    hot_ = code;
    hotTabId_ = tabId;
    SetNeedsDisplay();
}

void VorlYNRootView::MouseExited(const platform::ui::MouseEvent&) {
    if (hot_ == ui::kHitNone) return;
    hot_ = ui::kHitNone;
    SetNeedsDisplay();
}

void VorlYNRootView::MouseDown(const platform::ui::MouseEvent& event) {
    if (event.button != platform::ui::MouseButton::Left) return;
    const ui::Point point = PointOf(event.location);
    // Tabs are tested before the other targets, and a hit on one ends the click even without an
    // owner.
    if (const auto tab = TabHitAt(point)) {
        if (owner_ != nullptr) owner_->DashboardTab(tab->tabId, tab->closing);
        return;
    }
    const ui::VyHit code = TargetAt(point);
    if (code == ui::kHitNone) {
        MakeFirstResponder();  // a text field gives up the focus
        return;
    }
    if (owner_ == nullptr) return;
    // Menu rows are numbered from the base by pane, so base + 2 selects pane 2. Other codes must
    // stay below the base.
    if (code >= ui::kHitMenuRowBase) {
        owner_->DashboardSelectPane(static_cast<ui::Pane>(code - ui::kHitMenuRowBase));
    } else {
        owner_->DashboardActivate(code);
    }
}

bool VorlYNRootView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    // False reports the event as not handled; only these two dashboard pages scroll here.
    if (activeTabId_ != 0 || (state_.pane != ui::Pane::Settings && state_.pane != ui::Pane::Permissions)) return false;
    const double next = ui::ScrolledPageOffset(ComputedLayout(), state_.pane, state_.settingsScrollY, event.deltaY);
    if (next != state_.settingsScrollY) {
        state_.settingsScrollY = next;
        // The native controls have to move with the painted page, so a repaint alone would leave
        // them behind. At either end of the page the offset stays put, but the event still counts
        // as handled.
        Relayout();
    }
    return true;
}

}  // namespace vorlyn::app
