/*
 * Keeps a value between kLowest and kHighest and maps it to and from a horizontal position.
 * TrackRect is the base for both directions: LevelRect and KnobRect derive from it for drawing,
 * and Follow inverts it for the pointer, so the knob's centre lands under the pointer within the
 * track.
 */
#include "calls/cameracard/camera_volume_slider.h"

#include <algorithm>

#include "calls/cameracard/card_colours.h"
#include "calls/cameracard/card_drawing.h"
#include "platform/ui/draw/shapes.h"

namespace vorlyn::remotecamera {

namespace {

constexpr double kTrackThickness = 4;


}  // namespace

CameraVolumeSlider::CameraVolumeSlider() { SetToolTip("Their voice volume"); }

void CameraVolumeSlider::SetValue(double value) {
    const double clamped = std::clamp(value, kLowest, kHighest);
    // An unchanged value needs no redraw; Follow still reports it to the handler.
    if (clamped == value_) return;
    value_ = clamped;
    SetNeedsDisplay();
}

// The knob travels between the track's ends; the track stays clear of the bounds by half a knob on either side.
platform::ui::ViewRect CameraVolumeSlider::TrackRect() const {
    const platform::ui::ViewRect bounds = Bounds();
    // Half a knob is left free at each end. Bounds 112 wide give a track from 6 to 106; bounds
    // narrower than the knob give width 0, not a negative one.
    return {kKnobSize / 2, bounds.height / 2 - kTrackThickness / 2, std::max(0.0, bounds.width - kKnobSize),
            kTrackThickness};
}

platform::ui::ViewRect CameraVolumeSlider::LevelRect() const {
    platform::ui::ViewRect level = TrackRect();
    // At value 1.0 the factor is 0.5, so the level ends in the middle of the track.
    level.width *= (value_ - kLowest) / (kHighest - kLowest);
    return level;
}

platform::ui::ViewRect CameraVolumeSlider::KnobRect() const {
    const platform::ui::ViewRect level = LevelRect();
    return {level.x + level.width - kKnobSize / 2, level.y + level.height / 2 - kKnobSize / 2, kKnobSize, kKnobSize};
}

void CameraVolumeSlider::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const double radius = kTrackThickness / 2;
    platform::ui::FillRoundedRect(*context, ToRectF(TrackRect()), radius, kVolumeTrack);
    platform::ui::FillRoundedRect(*context, ToRectF(LevelRect()), radius, kVolumeLevel);
    platform::ui::FillEllipse(*context, ToRectF(KnobRect()), kVolumeKnob);
}

void CameraVolumeSlider::MouseDown(const platform::ui::MouseEvent& event) {
    // Set afresh at each press, so the drag after a context click leaves the value alone.
    tracking_ = !IsContextClick(event);
    if (!tracking_) {
        PopUpCardMenu(menuProvider_, *this, event.location);
        return;
    }
    Follow(event.location);
}

void CameraVolumeSlider::MouseDragged(const platform::ui::MouseEvent& event) {
    if (tracking_) Follow(event.location);
}

platform::ui::Menu* CameraVolumeSlider::MenuForEvent(const platform::ui::MouseEvent&) {
    return CardMenu(menuProvider_);
}

void CameraVolumeSlider::Follow(platform::ui::ViewPoint location) {
    const platform::ui::ViewRect track = TrackRect();
    // Points beyond the ends count as the ends, and a track without width gives the lowest value
    // instead of a division by zero. On a track from 6 to 106, x = 81 gives 0.75 and so the value
    // 1.5.
    const double fraction = track.width > 0 ? std::clamp((location.x - track.x) / track.width, 0.0, 1.0) : 0.0;
    SetValue(kLowest + fraction * (kHighest - kLowest));
    if (onChange_) onChange_(value_);
}

}  // namespace vorlyn::remotecamera
