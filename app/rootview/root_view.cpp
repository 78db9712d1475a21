/*
 * Paints the ID card and the status line, and arranges the session views that lie over them. The
 * selected tab's number drives it all: 0 means the dashboard, another value the session whose
 * canvas, splash and recovery overlay are looked up in three tables of borrowed pointers. ShowTab,
 * a resize and a new notice all lead to Relayout, which sizes and shows the selected session's
 * views and hides the others. Code that changes a table has to call Relayout for the change to be
 * seen.
 */
#include "app/rootview/root_view.h"

#include <algorithm>
#include <cmath>

#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {

namespace {

using platform::ui::View;
using platform::ui::ViewRect;
using platform::ui::ViewSize;

constexpr double kToastGap = 12;

void ShowAt(RootView& root, View& view, ViewRect frame) {
    view.SetFrame(frame);
    view.SetHidden(false);
    root.AddSubview(view);  // raises it above every other subview
}

}  // namespace

ViewRect SessionArea(ViewSize size) {
    // A view only 30 points high gives a height of 0 here, not -16.
    return {0, kTabStripHeight, size.width, std::max(size.height - kTabStripHeight, 0.0)};
}

ViewRect ToastFrame(ViewRect area, ViewSize toastSize) {
    // In an area 1000 wide at y 46, a toast 137 wide gets x = round(431.5) = 432 and y = 58.
    return {std::round(area.x + (area.width - toastSize.width) / 2), area.y + kToastGap, toastSize.width, toastSize.height};
}

std::string DisplayedDeviceId(std::string_view deviceId) {
    // Text of another length or with a character other than 0 to 9 shows the placeholder;
    // "123456789" becomes "123 456 789".
    if (deviceId.size() != 9 || !std::all_of(deviceId.begin(), deviceId.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return kNoDeviceIdText;
    }
    std::string grouped(deviceId.substr(0, 3));
    grouped += ' ';
    grouped += deviceId.substr(3, 3);
    grouped += ' ';
    grouped += deviceId.substr(6, 3);
    return grouped;
}

RootView::RootView(platform::ui::Window* window) : window_(window) { SetAcceptsFirstResponder(true); }

RootView::~RootView() {
    // Clears the registration only if it still points here, so a host installed later stays in
    // place.
    if (viewer::InstalledSessionTabHost() == this) viewer::SetSessionTabHost(nullptr);
}

void RootView::SetDeviceId(std::string_view deviceId) {
    deviceIdText_ = DisplayedDeviceId(deviceId);
    SetNeedsDisplay();
}

void RootView::SetStatusLine(std::string_view text) {
    if (statusLine_ == text) return;
    statusLine_ = std::string(text);
    SetNeedsDisplay();
}

void RootView::SetOnline(bool online) {
    if (online_ == online) return;
    online_ = online;
    SetNeedsDisplay();
}

bool RootView::ActiveTabIsMeeting() const {
    if (activeTabId_ == 0) return false;
    // A session that can no longer be found counts as no meeting.
    const auto session = ViewerSessionById(activeTabId_);
    return session && (session->joinsConversation || session->isCall);
}

void RootView::ShowTab(std::uint64_t sessionId) {
    activeTabId_ = sessionId;
    // Layout comes first, so the views match the new tab before the focus moves. The dashboard, or
    // a session without a canvas, gives the focus to this view instead.
    Relayout();
    if (sessionId != 0) {
        const auto canvas = canvases_.find(sessionId);
        if (canvas != canvases_.end() && canvas->second != nullptr) {
            canvas->second->MakeFirstResponder();
            return;
        }
    }
    MakeFirstResponder();
}

// The order of the blocks sets the stacking: the splash, then the recovery overlay, then the toast
// is raised, so the toast ends on top. Canvases are not raised and stay below them. Null table
// entries are skipped.
void RootView::Relayout() {
    const std::uint64_t tab = activeTabId_;
    const bool meetingTab = ActiveTabIsMeeting();
    const ViewRect area = SessionArea({Bounds().width, Bounds().height});

    for (auto& [id, splash] : splashOverlays_) {
        if (splash == nullptr) continue;
        if (tab != 0 && id == tab && !meetingTab) {
            ShowAt(*this, *splash, area);
        } else {
            splash->SetHidden(true);
        }
    }
    for (auto& [id, overlay] : recoveryOverlays_) {
        if (overlay == nullptr) continue;
        if (tab != 0 && id == tab) {
            ShowAt(*this, *overlay, area);
        } else {
            overlay->SetHidden(true);
        }
    }
    PlaceToast(area);
    // No meeting room yet: a meeting tab shows no presented screen, so its canvas stays hidden.
    for (auto& [id, canvas] : canvases_) {
        if (canvas == nullptr) continue;
        if (tab != 0 && id == tab && !meetingTab) {
            canvas->SetFrame(area);
            canvas->SetHidden(false);
        } else {
            canvas->SetHidden(true);
        }
    }
    SetNeedsDisplay();
}

void RootView::PlaceToast(ViewRect area) {
    if (!toast_ || toast_->IsHidden()) return;
    // Notices belong to the session area. One still showing when the dashboard is selected is
    // hidden for good, and returning to the tab doesn't bring it back.
    if (activeTabId_ == 0) {
        toast_->SetHidden(true);
        return;
    }
    toast_->SetFrame(ToastFrame(area, toast_->IntrinsicSize()));
    AddSubview(*toast_);
}

void RootView::BringWindowToFront() {
    if (window_ == nullptr) return;
    window_->MakeKeyAndOrderFront();
    if (auto* application = platform::ui::Application::Current()) application->Activate();
}

void RootView::ShowSessionNotice(std::string_view text) {
    if (!toast_) {
        toast_ = std::make_unique<NoticeToast>();
        AddSubview(*toast_);
        toast_->SetHidden(true);
    }
    toast_->Show(text);
    // The new text may have another width, so the toast is measured, centred and raised again.
    Relayout();
}

void RootView::DidResize(ViewSize) { Relayout(); }

void RootView::Draw(ViewRect) {
    const ViewRect bounds = Bounds();
    const auto& palette = ui::P();
    ui::FillSolid({0, 0, bounds.width, bounds.height}, palette[ui::kBg]);
    if (activeTabId_ != 0) return;  // the session's canvas covers the area

    // In a view 800 high the card starts at 320; at 200 high it would start at 20, so it is held
    // at 46, below the tab strip.
    const double centreTop = std::max(kTabStripHeight, bounds.height / 2 - 80);
    const ui::Rect card{bounds.width / 2 - 220, centreTop, bounds.width / 2 + 220, centreTop + 150};
    ui::FrameRoundRectAA(card, 14, palette[ui::kSurface], palette[ui::kBorder]);
    ui::DrawLine({card.left, card.top + 18, card.right, card.top + 44}, "Your ID", ui::FontRole::Heading,
                 palette[ui::kTextDim], ui::kTextCenter);
    ui::DrawLine({card.left, card.top + 52, card.right, card.top + 104}, deviceIdText_, ui::FontRole::Display,
                 palette[ui::kText], ui::kTextCenter);
    ui::DrawGlowDot(card.left + 28, card.bottom - 24, 4, online_ ? palette[ui::kSuccess] : palette[ui::kIdle], online_);
    ui::DrawLine({card.left + 40, card.bottom - 36, card.right - 16, card.bottom - 12},
                 online_ ? "Online" : "Offline", ui::FontRole::Small, palette[ui::kTextMuted], 0);
    ui::DrawLine({16, bounds.height - 34, bounds.width - 16, bounds.height - 10}, statusLine_, ui::FontRole::Small,
                 palette[ui::kTextDim], 0);
}

}  // namespace vorlyn::app
