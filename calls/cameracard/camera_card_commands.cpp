// The card's commands, its menu and the user's dragging of it.

#include <algorithm>

#include "calls/cameracard/camera_card_controller.h"
#include "calls/cameracard/card_tags.h"

namespace vorlyn::remotecamera {

namespace {

// A size command's tag is the percentage itself, which is why Command can hand the tag to Resize
// as the percent.
bool IsSizeTag(int tag) { return std::ranges::find(kSizePercents, tag) != std::ranges::end(kSizePercents); }

}  // namespace

// Any command during a call restarts the time the controls stay visible. Most then end in a Tick,
// so the card shows the result at once rather than at the timer's next turn.
void CameraCardController::Command(int tag) {
    const std::optional<CallSnapshot> call = source_->Current();
    if (!call) return;
    shownAt_ = Now();
    switch (tag) {
        case kTagAccept: source_->Accept(); break;
        case kTagCamera: source_->ToggleCamera(); break;
        case kTagMicrophone: source_->ToggleMicrophone(); break;
        case kTagVoice: source_->TogglePeerVoice(); break;
        case kTagEnd: source_->End(); return;  // the call is over: nothing to tick
        case kTagVolume: source_->SetPeerVolume(static_cast<float>(card_.Volume().Value())); break;
        case kTagAboveChat:
        case kTagFreeFloating:
            // Both placement choices forget the current docking; the emptied anchor makes the next
            // placement dock afresh.
            aboveChat_ = tag == kTagAboveChat;
            docked_ = false;
            lastAnchor_ = {};
            break;
        default:
            if (IsSizeTag(tag)) {
                Resize(tag, *call);
                return;
            }
            break;
    }
    Tick();
}

// The active, free card takes the size around its centre.
void CameraCardController::Resize(int percent, const CallSnapshot& call) {
    // A ringing card has its own fixed size, and a docked card is left as it is; in both cases the
    // saved percentage stays unchanged too.
    if (!call.active || docked_) return;
    sizePercent_ = percent;
    const platform::ui::ViewRect frame = panel_.Frame();
    const double width = (kActiveSize.width * percent) / 100.0;
    const double height = (kActiveSize.height * percent) / 100.0;
    // At 150 percent, a 236 x 140 card at (100, 100) would become 354 x 210 at (41, 65), its
    // centre still at (218, 170).
    SetPanelFrame({frame.x + frame.width / 2 - width / 2, frame.y + frame.height / 2 - height / 2, width, height});
    KeepOnScreen();
    Tick();
}

platform::ui::Menu& CameraCardController::PositionMenu() {
    // The member owns the menu, so the returned reference holds until the next call replaces it.
    menu_ = std::make_unique<platform::ui::Menu>();
    const auto add = [this](std::string_view title, int tag) -> platform::ui::MenuItem& {
        // Picking an item goes through Command, which asks for the call again, so an item chosen
        // after the call ended does nothing.
        platform::ui::MenuItem& item = menu_->AddItem(title, [this, tag](platform::ui::MenuItem&) { Command(tag); });
        item.SetTag(tag);
        return item;
    };
    using platform::ui::MenuItemState;
    add("Above chat (when open)", kTagAboveChat).SetState(aboveChat_ ? MenuItemState::On : MenuItemState::Off);
    add("Free floating", kTagFreeFloating).SetState(aboveChat_ ? MenuItemState::Off : MenuItemState::On);
    const std::optional<CallSnapshot> call = source_->Current();
    if (!call) return *menu_;
    menu_->AddSeparator();
    if (call->state != ConsentState::Ringing) {
        add(call->cameraFailed ? "Camera unavailable · Retry camera"
            : call->cameraOn   ? "Turn my camera off"
                               : "Turn my camera on",
            kTagCamera);
    }
    // The microphone is listed just for a retry after a failure.
    if (call->active && call->micFailed) add("Microphone unavailable · Retry microphone", kTagMicrophone);
    add("End camera call", kTagEnd);
    return *menu_;
}

// Dragging frees the card from its chat box; the window follows the pointer's travel since the press.
void CameraCardController::BeginDrag() {
    aboveChat_ = false;
    docked_ = false;
    // May be empty when the pointer cannot be located; DragMoved then leaves the card in place.
    dragPointer_ = environment_->PointerLocation();
    dragFrame_ = panel_.Frame();
}

void CameraCardController::DragMoved() {
    const std::optional<platform::ui::ViewPoint> pointer = environment_->PointerLocation();
    if (!dragPointer_ || !pointer) return;
    platform::ui::ViewRect frame = dragFrame_;
    // Travel is added to the frame saved at the press, not to the last one, so rounding cannot
    // build up. A press at (500, 300) and a pointer now at (520, 290) move a card from (100, 100)
    // to (120, 90).
    frame.x += pointer->x - dragPointer_->x;
    frame.y += pointer->y - dragPointer_->y;
    SetPanelFrame(frame);
}

void CameraCardController::EndDrag() {
    // Without a start point, a late DragMoved has no effect.
    dragPointer_.reset();
    KeepOnScreen();
}

}  // namespace vorlyn::remotecamera
