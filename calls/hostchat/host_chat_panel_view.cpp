/*
 * Paints the card from the current palette and fits its one child view, the chat box, inside it
 * whenever the size changes.
 */
#include "calls/hostchat/host_chat_panel_view.h"

#include <algorithm>

#include "app/ui/primitives.h"
#include "app/ui/theme.h"

namespace vorlyn::macchat {

namespace {

// The box's square corners stay inside the card's rounded border.
constexpr double kBoxInset = 5;

}  // namespace

HostChatPanelView::HostChatPanelView() { AddSubview(box_); }

void HostChatPanelView::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect b = Bounds();
    const ui::Palette& p = ui::P();
    ui::FrameRoundRectAA({0, 0, b.width, b.height}, kPanelCornerRadius, p[ui::kSurface], p[ui::kBorder]);
}

// A width of 360 gives the box 360 - 2 * 5 = 350; a side under 10 points gives 0, not a negative
// size.
void HostChatPanelView::DidResize(platform::ui::ViewSize size) {
    box_.SetFrame({kBoxInset, kBoxInset, std::max(size.width - 2 * kBoxInset, 0.0),
                   std::max(size.height - 2 * kBoxInset, 0.0)});
}

}  // namespace vorlyn::macchat
