/*
 * Draws a push button and turns mouse and keyboard input into its action. Draw gathers the state
 * into a SetupButtonLook and passes it to the free function DrawSetupButton, which gets its
 * colours from FillOf, BorderOf and TitleOf and needs no SetupButton object. Mouse releases and
 * keys both end in PerformClick, which checks the enabled state before the action runs. pressed_
 * serves the look alone and does not decide whether a click counts.
 */
#include "setup/look/setup_button.h"

#include <cmath>

#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/text.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

namespace {

using platform::ui::Color;
using platform::ui::RectF;

constexpr Color kRailFill{14, 28, 44};
constexpr Color kDisabledLightFill{233, 237, 230};
constexpr Color kLightBorder{217, 224, 213};
constexpr Color kDisabledTitle{120, 130, 118};
constexpr Color kWhite{255, 255, 255};
constexpr Color kBlack{0, 0, 0};
// The desktop's keyboard-focus accent.
constexpr Color kFocusRing{61, 111, 216, 0.6};
constexpr double kCornerRadius = 8;
constexpr int kSemibold = 600;

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double fraction) {
    // The difference is an int, so it may be negative without wrapping. `fraction` has to stay
    // within 0 to 1 for the result to fit a byte; 28 towards 255 by 0.1 is 50.7, rounded to 51.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * fraction));
}

Color Blend(Color from, Color to, double fraction) {
    return {Mix(from.red, to.red, fraction), Mix(from.green, to.green, fraction), Mix(from.blue, to.blue, fraction)};
}

Color FillOf(const SetupButtonLook& look) {
    // Tested before `pressed`, so a disabled button shows no pressed shade.
    if (!look.enabled) return look.onRail ? kRailFill : kDisabledLightFill;
    const Color base = look.onRail ? kRailFill : look.primary ? kSetupLeaf : kWhite;
    if (!look.pressed) return base;
    // Shades the dark rail fill towards white and the lighter fills towards black, so a press
    // shows on either.
    return Blend(base, look.onRail ? kWhite : kBlack, 0.1);
}

Color BorderOf(const SetupButtonLook& look) {
    // Fill and border on the rail are the same whether enabled or not; there the title colour
    // alone marks a disabled button.
    if (look.onRail) return kSetupGold;
    return look.enabled && look.primary ? kSetupLeaf : kLightBorder;
}

Color TitleOf(const SetupButtonLook& look) {
    if (!look.enabled) return kDisabledTitle;
    return look.onRail ? kSetupGold : kSetupNavy;
}

}  // namespace

platform::ui::FontSpec SetupButtonDefaultFont() { return platform::ui::SystemFont(13, kSemibold); }

void DrawSetupButton(platform::ui::DrawingContext& context, RectF bounds, std::string_view title,
                     const platform::ui::FontSpec& font, const SetupButtonLook& look) {
    // Inset by 1 because the border is stroked along this edge and half its width falls outside.
    const RectF shape{bounds.x + 1, bounds.y + 1, bounds.width - 2, bounds.height - 2};
    platform::ui::FillRoundedRect(context, shape, kCornerRadius, FillOf(look));
    platform::ui::StrokeRoundedRect(context, shape, kCornerRadius, BorderOf(look), 1);

    const double width = platform::ui::MeasureTextWidth(font, title);
    const platform::ui::FontMetrics metrics = platform::ui::MeasureFont(font);
    const double height = metrics.ascender + metrics.descender;
    // The spare unit leaves room for the rounding of the position: a title 60.3 wide in bounds of
    // 100 starts at 20 and gets a box 62 wide.
    const RectF box{bounds.x + std::round((bounds.width - width) / 2),
                    bounds.y + std::round((bounds.height - height) / 2), std::ceil(width) + 1, std::ceil(height) + 1};
    platform::ui::DrawText(context, box, title, {.font = font, .color = TitleOf(look)});

    // Drawn last so that the ring lies over the border.
    if (look.focused && look.enabled) {
        platform::ui::ScopedGraphicsState saved(context);
        platform::ui::StrokeRoundedRect(context, shape, kCornerRadius, kFocusRing, 3);
    }
}

SetupButton::SetupButton(platform::ui::ViewRect frame, std::string_view title) : title_(title) {
    SetFrame(frame);
    SetAcceptsFirstResponder(true);
}

void SetupButton::SetTitle(std::string_view title) {
    title_ = title;
    SetNeedsDisplay();
}

void SetupButton::SetFont(std::optional<platform::ui::FontSpec> font) {
    font_ = std::move(font);
    SetNeedsDisplay();
}

void SetupButton::SetAction(std::function<void()> action) { action_ = std::move(action); }

void SetupButton::PerformClick() {
    if (IsEnabled() && action_) action_();
}

SetupButtonLook SetupButton::Look() const {
    return {.primary = primary_, .onRail = onRail_, .enabled = IsEnabled(), .pressed = pressed_,
            .focused = IsFirstResponder()};
}

void SetupButton::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    DrawSetupButton(*context, {bounds.x, bounds.y, bounds.width, bounds.height}, title_,
                    font_ ? *font_ : SetupButtonDefaultFont(), Look());
}

void SetupButton::MouseDown(const platform::ui::MouseEvent&) { SetPressed(true); }

// Dragging out while the button is held drops the pressed look, and dragging back in restores it.
void SetupButton::MouseDragged(const platform::ui::MouseEvent& event) { SetPressed(Bounds().Contains(event.location)); }

void SetupButton::MouseUp(const platform::ui::MouseEvent& event) {
    // Cleared before the click, so the action already finds the button released.
    SetPressed(false);
    if (Bounds().Contains(event.location)) PerformClick();
}

// The three keys are reported as handled even when the button is disabled and PerformClick does
// nothing; other keys return false.
bool SetupButton::KeyDown(const platform::ui::KeyEvent& event) {
    namespace key = platform::ui::key;
    if (event.keyCode != key::kSpace && event.keyCode != key::kReturn && event.keyCode != key::kKeypadEnter) {
        return false;
    }
    PerformClick();
    return true;
}

void SetupButton::SetPressed(bool pressed) {
    // Drags call this repeatedly, so an unchanged state asks for no redraw.
    if (pressed == pressed_) return;
    pressed_ = pressed;
    SetNeedsDisplay();
}

}  // namespace vorlyn::setup
