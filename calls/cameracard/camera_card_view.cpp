/*
 * Turns a CardState into a laid-out, painted card and passes presses on to the owner's hooks.
 * SetState stores the state, copies titles and flags to the child controls, then has LayoutCard
 * place them. Draw runs LayoutCard again on the same bounds and state for the parts without a
 * widget, so both halves agree. The owner calls SetHooks to make the controls act; until then
 * clicks, drags and menus do nothing.
 */
#include "calls/cameracard/camera_card_view.h"

#include <algorithm>
#include <string>

#include "calls/cameracard/card_colours.h"
#include "calls/cameracard/card_drawing.h"
#include "calls/cameracard/card_layout.h"
#include "calls/cameracard/card_tags.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::remotecamera {

namespace {

using platform::ui::RectF;
using platform::ui::ViewRect;

constexpr double kPeerNameSize = 13;
constexpr int kWeightSemibold = 600;
constexpr double kStatusSize = 12;


void Place(platform::ui::Widget& part, const PlacedPart& placed) {
    part.SetFrame(placed.frame);
    part.SetHidden(!placed.shown);
}

}  // namespace

CameraCardView::CameraCardView()
    : accept_(kTagAccept, "Accept"), mic_(kTagMicrophone, "Mic off"), voice_(kTagVoice, "Voice on"),
      end_(kTagEnd, "End call") {
    // A size button's tag is its percentage, so the command hook receives 125 for the 125% button,
    // and SetState can find the current one by comparing tags.
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        const std::string title = std::to_string(kSizePercents[i]) + "%";
        sizes_[i] = std::make_unique<CameraCardButton>(kSizePercents[i], title);
        sizes_[i]->SetToolTip("Camera size " + title);
    }
    for (CameraCardButton* button : {&accept_, &mic_, &voice_, &end_}) AddSubview(*button);
    for (const auto& size : sizes_) AddSubview(*size);
    AddSubview(volume_);
    AddTrackingArea({}, platform::ui::kTrackingInVisibleRect | platform::ui::kTrackingActiveAlways);
    Relayout();
}

void CameraCardView::SetHooks(CardViewHooks hooks) {
    hooks_ = std::move(hooks);
    // The handlers capture the view and look in hooks_ when they run, so an unset hook is skipped
    // at the click. The view must stay at its address while its controls hold these handlers.
    const auto click = [this](int tag) {
        if (hooks_.command) hooks_.command(tag);
    };
    const CardMenuProvider menu = [this] { return CardMenu(hooks_.makeMenu); };
    for (CameraCardButton* button : {&accept_, &mic_, &voice_, &end_}) {
        button->SetOnClick(click);
        button->SetMenuProvider(menu);
    }
    for (const auto& size : sizes_) {
        size->SetOnClick(click);
        size->SetMenuProvider(menu);
    }
    // The new value is dropped here: the command hook gets just kTagVolume, and its receiver has
    // to read Volume().Value().
    volume_.SetOnChange([click](double) { click(kTagVolume); });
    volume_.SetMenuProvider(menu);
}

void CameraCardView::SetState(const CardState& state) {
    // Stored before anything else because Relayout and the later Draw read state_, not the
    // argument.
    state_ = state;
    SetToolTip(state_.toolTip);
    end_.SetTitle(state_.endTitle);
    mic_.SetTitle(state_.micTitle);
    mic_.SetOn(state_.micOn);
    mic_.SetWarning(state_.micWarning);
    mic_.SetToolTip(state_.micToolTip);
    voice_.SetTitle(state_.voiceTitle);
    voice_.SetOn(state_.voiceOn);
    voice_.SetToolTip(state_.voiceToolTip);
    for (platform::ui::Widget* control : {static_cast<platform::ui::Widget*>(&mic_),
                                          static_cast<platform::ui::Widget*>(&voice_),
                                          static_cast<platform::ui::Widget*>(&volume_)}) {
        control->SetEnabled(state_.active);
    }
    // At 125 the second button lights up; a percentage that matches no tag leaves all four off.
    for (const auto& size : sizes_) size->SetOn(size->Tag() == state_.sizePercent);
    Relayout();
    SetNeedsDisplay();
}

void CameraCardView::SetPicture(std::optional<platform::ui::Image> picture) {
    // Going from no picture to no picture changes nothing on the card, so the redraw is saved.
    // Every new picture does cause one.
    if (!picture && !picture_) return;
    picture_ = std::move(picture);
    SetNeedsDisplay();
}

ViewRect CameraCardView::PictureRect(ViewRect area, int width, int height) {
    // Guards the divisions below against a zero size; the empty rectangle then has no area to draw
    // into.
    if (width < 1 || height < 1) return {};
    // The smaller ratio makes both sides fit. A 400 x 400 picture in a 200 x 100 area gives
    // min(0.5, 0.25) = 0.25, so it is drawn 100 x 100 with 50 points free on the left and right.
    const double scale = std::min(area.width / width, area.height / height);
    const double w = width * scale;
    const double h = height * scale;
    return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

// Depends on the bounds and state_ alone, so it must run after either changes: SetState and
// DidResize call it. It moves and hides widgets but asks for no redraw itself.
void CameraCardView::Relayout() {
    const ViewRect bounds = Bounds();
    const CardLayout layout = LayoutCard({bounds.width, bounds.height}, state_);
    Place(accept_, layout.accept);
    Place(end_, layout.end);
    Place(mic_, layout.mic);
    Place(voice_, layout.voice);
    Place(volume_, layout.volume);
    for (std::size_t i = 0; i < sizes_.size(); ++i) Place(*sizes_[i], layout.sizes[i]);
}

void CameraCardView::Draw(ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const ViewRect bounds = Bounds();
    const CardLayout layout = LayoutCard({bounds.width, bounds.height}, state_);

    // Painted from back to front: the control bar, name and status must come after the picture or
    // it would cover them.
    platform::ui::FillRoundedRect(*context, ToRectF(bounds), kCornerRadius, kCardFill);
    // A stroke of width 1 lies half on each side of its path, so the inset of 0.5 keeps the whole
    // edge inside the bounds.
    platform::ui::StrokeRoundedRect(*context, {0.5, 0.5, bounds.width - 1, bounds.height - 1}, kCornerRadius,
                                    kCardEdge, 1);

    const ViewRect video = layout.video.frame;
    platform::ui::FillRoundedRect(*context, ToRectF(video), kVideoCornerRadius, kVideoBackground);
    if (picture_) {
        const ViewRect placed = PictureRect(video, picture_->Width(), picture_->Height());
        platform::ui::DrawImage(*context, *picture_, ToRectF(placed), ToRectF(video), kVideoCornerRadius);
    }
    platform::ui::StrokeRoundedRect(*context, {video.x + 0.5, video.y + 0.5, video.width - 1, video.height - 1},
                                    kVideoCornerRadius, kVideoBorder, 1);

    if (layout.controlBar.shown) platform::ui::FillRect(*context, ToRectF(layout.controlBar.frame), kControlBar);
    if (layout.peerName.shown) {
        platform::ui::DrawText(*context, ToRectF(layout.peerName.frame), state_.peerName,
                               {platform::ui::SystemFont(kPeerNameSize, kWeightSemibold), kPeerNameText});
    }
    if (layout.status.shown) {
        platform::ui::DrawText(*context, ToRectF(layout.status.frame), state_.status,
                               {platform::ui::SystemFont(kStatusSize, platform::ui::kWeightRegular), kStatusText,
                                platform::ui::TextAlign::Center, true});
    }
}

void CameraCardView::DidResize(platform::ui::ViewSize) { Relayout(); }

void CameraCardView::MouseDown(const platform::ui::MouseEvent& event) {
    // Returning before dragging_ is set keeps the rest of this press from moving the window.
    if (IsContextClick(event)) {
        PopUpCardMenu(hooks_.makeMenu, *this, event.location);
        return;
    }
    dragging_ = true;
    if (hooks_.beginDrag) hooks_.beginDrag();
}

void CameraCardView::MouseDragged(const platform::ui::MouseEvent&) {
    if (dragging_ && hooks_.dragMoved) hooks_.dragMoved();
}

void CameraCardView::MouseUp(const platform::ui::MouseEvent&) {
    if (!dragging_) return;
    // Cleared before the hook runs, so endDrag is called once for each beginDrag even if another
    // release follows.
    dragging_ = false;
    if (hooks_.endDrag) hooks_.endDrag();
}

void CameraCardView::MouseEntered(const platform::ui::MouseEvent&) { pointerInside_ = true; }

void CameraCardView::MouseExited(const platform::ui::MouseEvent&) { pointerInside_ = false; }

platform::ui::Menu* CameraCardView::MenuForEvent(const platform::ui::MouseEvent&) {
    return CardMenu(hooks_.makeMenu);
}

}  // namespace vorlyn::remotecamera
