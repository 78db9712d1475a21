/*
 * Composes a card that pictures one permission check from text labels, a drawn switch and painted
 * backgrounds. The constructor picks the wording through TextsFor and places the children at fixed
 * positions, while Draw paints just the card and the strip behind the row. No permission state is
 * read here, so the picture is the same whatever the real check finds.
 */
#include "setup/look/permission_example.h"

#include "platform/ui/draw/shapes.h"
#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

namespace {

constexpr platform::ui::Color kExampleWhite{255, 255, 255};

struct CheckTexts {
    const char* name;
    const char* row;
    const char* instruction;
};

CheckTexts TextsFor(PermissionCheck check) {
    // Any value other than ScreenCapture gets the input texts below, so a new enumerator needs its
    // own branch here.
    if (check == PermissionCheck::ScreenCapture) {
        return {"Screen capture", "Screen capture of this display works",
                "Log in to an X11 session so that VorlYn-Remote can capture this display."};
    }
    return {"Input control", "Input can be injected (XTest)",
            "Ask your administrator to enable the XTest extension of this display."};
}

}  // namespace

ExampleSwitch::ExampleSwitch() { SetTransparentForMouse(true); }

void ExampleSwitch::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    platform::ui::FillRoundedRect(*context, {0, 0, bounds.width, bounds.height}, 12, {200, 206, 199});
    // The knob keeps 3 units from the left and top and, at the height of 24 that PermissionExample
    // sets, from the bottom too: 3 + 18 + 3. The radius of 12 is half that height, which makes the
    // ends fully round.
    platform::ui::FillEllipse(*context, {3, 3, 18, 18}, kExampleWhite);
}

PermissionExample::PermissionExample(platform::ui::ViewRect frame, PermissionCheck check) {
    SetFrame(frame);
    SetAccessibilityLabel("Illustration of the check this computer makes. This example cannot change permissions.");
    const CheckTexts texts = TextsFor(check);
    caption_ = MakeSetupText(*this, "EXAMPLE • CHECK ON THIS COMPUTER", {22, 20, 540, 20}, 10, true);
    caption_->SetTextColour(Packed(kSetupMuted));
    name_ = MakeSetupText(*this, texts.name, {22, 51, 540, 28}, 20, true);
    row_ = MakeSetupText(*this, texts.row, {30, 113, 420, 25}, 15, true);
    // Spans y 112 to 136, within the strip that Draw paints from 96 to 154; moving one means
    // moving the other.
    switch_.SetFrame({520, 112, 42, 24});
    AddSubview(switch_);
    instruction_ = MakeSetupText(*this, texts.instruction, {22, 172, 550, 40}, 13, false);
    disclaimer_ = MakeSetupText(*this, "This is a visual example. It cannot change anything on this computer.",
                                {22, 220, 550, 42}, 12, false);
    disclaimer_->SetTextColour(Packed(kSetupMuted));
}

void PermissionExample::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    // The inset of half a unit keeps the 1 wide border within the bounds: centred on 0.5, it
    // covers 0 to 1.
    const platform::ui::RectF card{0.5, 0.5, bounds.width - 1, bounds.height - 1};
    platform::ui::FillRoundedRect(*context, card, 12, kExampleWhite);
    platform::ui::StrokeRoundedRect(*context, card, 12, {225, 230, 223}, 1);
    platform::ui::FillRoundedRect(*context, {20, 96, 556, 58}, 8, {238, 242, 236});
}

}  // namespace vorlyn::setup
