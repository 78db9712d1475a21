/*
 * Paints one line of text in a rounded box that hides itself through a delayed main-queue task;
 * IntrinsicSize follows the current text, so the owner must place the box again after each Show.
 */
#include "app/rootview/notice_toast.h"

#include <algorithm>
#include <cmath>
#include <chrono>

#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/main_queue.h"

namespace vorlyn::app {

namespace {

constexpr auto kShownFor = std::chrono::seconds(4);

}  // namespace

NoticeToast::NoticeToast() { SetHidden(true); }

void NoticeToast::Show(std::string_view text) {
    text_ = std::string(text);
    const std::uint64_t shown = ++generation_;
    SetHidden(false);
    SetNeedsDisplay();
    // The toast lives as long as the root view, which is never destroyed while the process runs.
    platform::MainQueue::Instance().PostAfter(kShownFor, [this, shown] {
        // If a second notice comes one second after the first, the first task holds 1 while the
        // counter is 2 and does nothing, so the second keeps its full four seconds.
        if (generation_ == shown) SetHidden(true);
    });
}

platform::ui::ViewSize NoticeToast::IntrinsicSize() const {
    // A text 100.2 wide gives 101 + 36 = 137.
    return {std::min(std::ceil(ui::MeasureTextWidth(text_, ui::FontRole::Small)) + 36.0, 560.0), 32.0};
}

void NoticeToast::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    const ui::Rect box{0, 0, bounds.width, bounds.height};
    ui::FrameRoundRectAA(box, 8, ui::P()[ui::kSurface], ui::P()[ui::kBorder]);
    ui::DrawLine(box, text_, ui::FontRole::Small, ui::P()[ui::kText], ui::kTextCenter);
}

}  // namespace vorlyn::app
