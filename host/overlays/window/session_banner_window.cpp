/*
 * Keeps a single bar window in step with the connected viewers. Refresh takes the lines to show
 * from ChooseText: without text it removes the bar, with text it creates the bar or updates the
 * one there. Place computes the window's frame from the collapsed state, the docking edge and the
 * screen, and runs again when the view, its lines or the screen change.
 */
#include "host/overlays/window/session_banner_window.h"

#include <chrono>

#include "foundation/logger.h"
#include "host/privacy/host_privacy.h"
#include "platform/ui/screens.h"

namespace vorlyn::sessionbanner {

namespace {

using namespace std::chrono_literals;

// The bar's fill, so that the corners of the rectangular window match it.
constexpr std::uint32_t kBarFillPacked = 0x211D1C;

const std::shared_ptr<spdlog::logger>& BannerWindowLog() { return common::Logger::GetCoreLogger(); }

}  // namespace

SessionBannerWindow::SessionBannerWindow() = default;

SessionBannerWindow::~SessionBannerWindow() {
    // The watcher's callback holds this object's address, so it is cleared before the object goes.
    if (window_) platform::ui::WatchScreenChanges({});
}

void SessionBannerWindow::Refresh(bool expand) {
    const std::optional<BannerText> text = ChooseText(ConnectedViewers());
    if (!text) {
        if (window_) Remove();
        return;
    }
    if (window_) {
        if (expand && view_->collapsed) {
            view_->collapsed = false;
            Place();
        }
    } else {
        Create();
    }
    view_->recording = text->recording;
    // A pill opens when a recording starts, since the view refuses collapsing from then on.
    if (text->recording && view_->collapsed) {
        view_->collapsed = false;
        Place();
    }
    // Compared before the lines are overwritten; ExpandedWidth measures them, so only a changed
    // text needs a new frame.
    const bool resized = view_->title != text->title || view_->sub != text->sub;
    view_->title = text->title;
    view_->sub = text->sub;
    if (resized) Place();  // the bar fits its new lines
    view_->SetNeedsDisplay();
}

void SessionBannerWindow::Redraw() {
    if (view_) view_->SetNeedsDisplay();
}

void SessionBannerWindow::Create() {
    window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, kBannerWidth, kBannerHeight}, 0);
    window_->SetLevel(platform::ui::WindowLevel::AboveShield);
    window_->SetBackgroundColour(kBarFillPacked);
    view_ = std::make_unique<SessionBannerView>();
    view_->relayout = [this] {
        // Place writes atBottom_ back into the view, so the view's new edge is saved first or the
        // toggle would be undone.
        atBottom_ = view_->atBottom;
        Place();
    };
    window_->SetContentView(*view_);
    platform::ui::WatchScreenChanges([this] { Place(); });
    raise_.emplace(1s, true, [this] {
        if (window_ && hostprivacy::IsActive()) window_->OrderFront();
    });
    raise_->Start();
    Place();
    window_->OrderFront();
    BannerWindowLog()->info("[BANNER] Viewer connected - session bar window {} shown (visible to the viewer too).",
                            window_->NativeId());
}

void SessionBannerWindow::Remove() {
    platform::ui::WatchScreenChanges({});
    raise_.reset();
    window_->OrderOut();
    window_.reset();
    view_.reset();
    BannerWindowLog()->info("[BANNER] Last viewer left - banner removed.");
}

void SessionBannerWindow::Place() {
    if (!window_ || !view_) return;
    const std::optional<platform::ui::ViewRect> visible = platform::ui::MainScreenVisibleFrame();
    if (!visible) return;
    view_->atBottom = atBottom_;
    const double width = view_->collapsed ? kPillWidth : view_->ExpandedWidth();
    const double height = view_->collapsed ? kPillHeight : kBannerHeight;
    const double margin = view_->collapsed ? 4 : 8;
    // On a visible frame at x 0, y 25, sized 1440 by 875, a 468-wide bar gets left 720 - 234 = 486
    // and top 25 + 8 = 33, or 25 + 875 - 44 - 8 = 848 at the bottom.
    const double left = visible->x + visible->width / 2 - width / 2;
    const double top = atBottom_ ? visible->y + visible->height - height - margin : visible->y + margin;
    window_->SetFrame({left, top, width, height});
    view_->SetNeedsDisplay();
}

}  // namespace vorlyn::sessionbanner
