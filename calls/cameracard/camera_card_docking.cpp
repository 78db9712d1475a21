// Where the card window sits: docked above the call's chat box, and always on its screen.

#include <algorithm>

#include "calls/cameracard/camera_card_controller.h"
#include "calls/cameracard/card_placement.h"
#include "calls/cameracard/chat_anchors.h"

namespace vorlyn::remotecamera {

using platform::ui::ViewRect;

void CameraCardController::PlaceCard(const CallSnapshot& call) {
    if (!call.active || !aboveChat_) {
        docked_ = false;
        return;
    }
    // Without a chat box that is on screen the card stays where it is.
    const platform::ui::Widget* anchor = ChatAnchor(call.connectionId);
    if (anchor == nullptr || !anchor->IsShownInWindow() || !anchor->IsWindowOnScreen()) return;
    const std::optional<ViewRect> visible = anchor->WindowScreenVisibleFrame();
    if (!visible) return;
    const platform::ui::ViewPoint origin = anchor->ConvertToScreen({0, 0});
    const ViewRect bounds = anchor->Bounds();
    const ViewRect anchorRect{origin.x, origin.y, bounds.width, bounds.height};
    if (!AnchorMostlyVisible(anchorRect, *visible)) return;
    if (docked_ && anchorRect == lastAnchor_) return;
    lastAnchor_ = anchorRect;
    docked_ = true;
    const ViewRect card = DockedCardFrame(anchorRect, *visible);
    if (card != panel_.Frame()) {
        SetPanelFrame(card);
        card_.SetNeedsDisplay();
    }
}

void CameraCardController::KeepOnScreen() {
    const std::optional<ViewRect> visible = panel_.ScreenVisibleFrame();
    if (!visible) return;
    const ViewRect frame = panel_.Frame();
    const ViewRect clamped = ClampCardToScreen(frame, *visible);
    if (clamped != frame) SetPanelFrame(clamped);
}

void CameraCardController::ScreenChanged() {
    lastAnchor_ = {};
    KeepOnScreen();
}

// The panel keeps within its smallest and largest size.
void CameraCardController::SetPanelFrame(ViewRect frame) {
    frame.width = std::clamp(frame.width, kMinSize.width, kMaxSize.width);
    frame.height = std::clamp(frame.height, kMinSize.height, kMaxSize.height);
    panel_.SetFrame(frame);
}

}  // namespace vorlyn::remotecamera
