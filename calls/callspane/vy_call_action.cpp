/*
 * Draws the pane's button and turns mouse and keyboard input into its action. The setters store
 * what Draw reads and ask for a redraw. A press is tracked in highlighted_, which serves both as
 * the pressed look and as the record that a release may click. The mouse, Space and Return routes
 * all end in PerformClick, the one place that runs the action.
 */
#include "calls/callspane/vy_call_action.h"

#include "app/ui/form_buttons.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/ui/key_codes.h"

namespace vorlyn::callspane {

namespace {

constexpr double kFaceRadius = 10;
constexpr double kSymbolWidth = 18;
constexpr double kSymbolHeight = 20;
constexpr double kSymbolPointSize = 17;
constexpr double kSymbolToTitle = 28;

void DrawSymbolAt(std::string_view symbol, double x, double y, ui::PackedColor colour) {
    ui::DrawSymbol(symbol, {x, y, x + kSymbolWidth, y + kSymbolHeight}, colour, kSymbolPointSize);
}

}  // namespace

VyCallAction::VyCallAction(std::string_view title, int tag) : title_(title), tag_(tag) {
    SetAccessibilityLabel(title);
    SetAcceptsTabFocusOnly();
}

void VyCallAction::SetTitle(std::string_view title) {
    title_ = title;
    SetNeedsDisplay();
}

void VyCallAction::SetCallStyle(int callStyle) {
    if (callStyle_ == callStyle) return;
    callStyle_ = callStyle;
    SetNeedsDisplay();
}

void VyCallAction::SetSymbol(std::string_view symbol) {
    symbol_ = symbol;
    SetNeedsDisplay();
}

void VyCallAction::SetKeyLetters(std::optional<std::string> keyLetters) {
    keyLetters_ = std::move(keyLetters);
    SetNeedsDisplay();
}

void VyCallAction::SetAccessibilityLabel(std::string_view label) {
    accessibilityLabel_ = label;
    View::SetAccessibilityLabel(label);
}

void VyCallAction::PerformClick() {
    // A disabled button ignores the click whichever way it came, and the test of action_ matters
    // because calling an empty std::function throws.
    if (IsEnabled() && action_) action_(*this);
}

void VyCallAction::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    const ui::Rect r{0, 0, bounds.width, bounds.height};
    const ui::Palette& p = ui::P();
    const bool enabled = IsEnabled();
    // Letters that are set but empty, as on the "1" key, still choose the keypad face; only a
    // button with neither letters nor symbol is drawn as a styled one.
    if (symbol_.empty() && !keyLetters_) {
        ui::DrawStyledButton(r, title_, static_cast<ui::ButtonStyle>(callStyle_), highlighted_, true, enabled);
    } else {
        const bool primary = callStyle_ == kPrimary;
        const ui::PackedColor fill = primary ? p[ui::kAccent] : highlighted_ ? p[ui::kHover] : p[ui::kInset];
        const ui::PackedColor border = primary ? p[ui::kAccent] : p[ui::kDivider];
        const ui::PackedColor ink = !enabled ? p[ui::kTextMuted] : primary ? p[ui::kOnAccent] : p[ui::kText];
        ui::FrameRoundRectAA(r, kFaceRadius, fill, border);
        if (keyLetters_) {
            // A key without letters centres its digit in the full height; otherwise the digit
            // keeps to the top 26 points and the letters take the space from 24 down.
            const double titleBottom = keyLetters_->empty() ? r.bottom : r.top + 26;
            ui::DrawLine({r.left, r.top + 2, r.right, titleBottom}, title_, ui::FontRole::Display, ink,
                         ui::kTextCenter | ui::kTextVCenter);
            ui::DrawLine({r.left, r.top + 24, r.right, r.bottom}, *keyLetters_, ui::FontRole::Caption,
                         p[ui::kTextMuted], ui::kTextCenter | ui::kTextVCenter);
        } else {
            // Symbol and title are centred as one group: in a button 100 wide, a title of 40 makes
            // 68, so the symbol starts at 16 and the title at 44.
            const double contentWidth =
                title_.empty() ? kSymbolWidth : ui::MeasureTextWidth(title_, ui::FontRole::Strong) + kSymbolToTitle;
            const double x = (r.left + r.right - contentWidth) / 2;
            DrawSymbolAt(symbol_, x, (r.top + r.bottom - kSymbolHeight) / 2, ink);
            ui::DrawLine({x + kSymbolToTitle, r.top, r.right, r.bottom}, title_, ui::FontRole::Strong, ink,
                         ui::kTextVCenter);
        }
    }
    // The focus mark comes last and has a fill of its own that covers the face, so the title or
    // the symbol is drawn again on top of it.
    if (IsFirstResponder()) {
        ui::FrameRoundRectAA({r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, 8, p[ui::kAccentSoft], p[ui::kAccent]);
        if (title_.empty() && !symbol_.empty()) {
            // A button of a symbol alone keeps showing it under the mark.
            DrawSymbolAt(symbol_, (r.left + r.right - kSymbolWidth) / 2, (r.top + r.bottom - kSymbolHeight) / 2,
                         p[ui::kText]);
        } else {
            ui::DrawLine(r, title_, ui::FontRole::Strong, p[ui::kText], ui::kTextCenter | ui::kTextVCenter);
        }
    }
}

void VyCallAction::MouseDown(const platform::ui::MouseEvent&) { SetHighlighted(true); }

void VyCallAction::MouseDragged(const platform::ui::MouseEvent& event) {
    // Dragging off the button drops the highlight and dragging back restores it, so a press can be
    // abandoned by releasing outside.
    SetHighlighted(Bounds().Contains(event.location));
}

void VyCallAction::MouseUp(const platform::ui::MouseEvent& event) {
    // Read before the next line clears it: a release clicks only if the button was still
    // highlighted and the pointer is inside.
    const bool clicked = highlighted_ && Bounds().Contains(event.location);
    SetHighlighted(false);
    if (clicked) PerformClick();
}

bool VyCallAction::KeyDown(const platform::ui::KeyEvent& event) {
    // Other keys are reported as unhandled; Space counts as handled even when the button is
    // disabled and nothing runs.
    if (event.keyCode != platform::ui::key::kSpace) return false;
    PerformClick();
    return true;
}

bool VyCallAction::PerformKeyEquivalent(const platform::ui::KeyEvent& event) {
    namespace key = platform::ui::key;
    // Shift is not among these, so Shift with Return still clicks, while Command, Option or
    // Control leaves the key to others.
    constexpr unsigned kChordModifiers =
        platform::ui::kModifierCommand | platform::ui::kModifierOption | platform::ui::kModifierControl;
    const bool returnKey = event.keyCode == key::kReturn || event.keyCode == key::kKeypadEnter;
    // A hidden or disabled button must decline the key rather than swallow it.
    if (!clickedByReturn_ || !returnKey || (event.modifiers & kChordModifiers) != 0 || !IsEnabled() ||
        !IsShownInWindow()) {
        return false;
    }
    PerformClick();
    return true;
}

void VyCallAction::SetHighlighted(bool highlighted) {
    // Drag events keep coming while the pointer moves, so a redraw is requested only when the
    // state changes.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    SetNeedsDisplay();
}

}  // namespace vorlyn::callspane
