/*
 * A button that paints itself from its tag and three flags: on, warning and pressed. The setters
 * store a change and ask for a redraw, and Draw works out the fill and ink afresh from the flags.
 * A press sets the pressed flag, dragging updates it as the pointer leaves and returns, and a
 * release inside the bounds runs the click handler. Menu requests go to the provider instead.
 */
#include "calls/cameracard/camera_card_button.h"

#include "calls/cameracard/card_colours.h"
#include "calls/cameracard/card_icons.h"
#include "calls/cameracard/card_tags.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::remotecamera {

namespace {

constexpr double kCornerRadius = 10;
constexpr double kTitleSize = 12;

}  // namespace

CameraCardButton::CameraCardButton(int tag, std::string_view title) : tag_(tag), title_(title) {
    // The icon buttons never paint their title, so this label is where it reaches assistive tools.
    SetAccessibilityLabel(title_);
}

void CameraCardButton::SetTitle(std::string_view title) {
    if (title_ == title) return;
    title_ = title;
    SetAccessibilityLabel(title_);
    SetNeedsDisplay();
}

void CameraCardButton::SetOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    SetNeedsDisplay();
}

void CameraCardButton::SetWarning(bool warning) {
    if (warning_ == warning) return;
    warning_ = warning;
    SetNeedsDisplay();
}

void CameraCardButton::SetPressed(bool pressed) {
    if (pressed_ == pressed) return;
    pressed_ = pressed;
    SetNeedsDisplay();
}

platform::ui::Color CameraCardButton::FillColour() const {
    // The order decides: a press shows on every button, and the end and accept fills win over the
    // on state, which therefore colours only the other buttons.
    if (pressed_) return kButtonPressedFill;
    if (tag_ == kTagEnd) return kButtonEndFill;
    if (tag_ == kTagAccept) return kButtonAcceptFill;
    return on_ ? kButtonOnFill : kButtonFill;
}

platform::ui::Color CameraCardButton::InkColour() const {
    // A warning keeps its ink even on a disabled button.
    if (warning_) return kButtonWarningInk;
    return IsEnabled() ? kButtonInk : kButtonDisabledInk;
}

void CameraCardButton::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    // Inset by half a unit on each side: a button of 100 x 30 fills from 0.5 to 99.5 across and
    // 0.5 to 29.5 down.
    platform::ui::FillRoundedRect(*context, {0.5, 0.5, bounds.width - 1, bounds.height - 1}, kCornerRadius,
                                  FillColour());
    const platform::ui::Color ink = InkColour();
    const platform::ui::PointF centre{bounds.width / 2, bounds.height / 2};
    if (tag_ == kTagMicrophone) {
        DrawMicrophoneIcon(*context, centre, ink, on_);
    } else if (tag_ == kTagVoice) {
        DrawSpeakerIcon(*context, centre, ink, on_);
    } else {
        const platform::ui::FontSpec font = platform::ui::SystemFont(kTitleSize, platform::ui::kWeightMedium);
        const double lineHeight = platform::ui::MeasureFont(font).LineHeight();
        // Centres one line of text vertically: with a height of 30 and a line height of 16, the
        // text box starts at 7.
        platform::ui::DrawText(*context, {0, (bounds.height - lineHeight) / 2, bounds.width, lineHeight}, title_,
                               {font, ink, platform::ui::TextAlign::Center});
    }
}

void CameraCardButton::MouseDown(const platform::ui::MouseEvent& event) {
    if (IsContextClick(event)) {
        PopUpCardMenu(menuProvider_, *this, event.location);
        return;
    }
    SetPressed(true);
}

void CameraCardButton::MouseDragged(const platform::ui::MouseEvent& event) {
    SetPressed(Bounds().Contains(event.location));
}

void CameraCardButton::MouseUp(const platform::ui::MouseEvent& event) {
    // Read before SetPressed clears the flag. The handler runs last, when the button is already
    // released, so it may change the button's title or state.
    const bool clicked = pressed_ && Bounds().Contains(event.location);
    SetPressed(false);
    if (clicked && onClick_) onClick_(tag_);
}

platform::ui::Menu* CameraCardButton::MenuForEvent(const platform::ui::MouseEvent&) {
    return CardMenu(menuProvider_);
}

}  // namespace vorlyn::remotecamera
