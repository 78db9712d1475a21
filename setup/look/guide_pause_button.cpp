/*
 * Draws a button as one centred line of text and runs its stored action when the mouse is released
 * over it.
 */
#include "setup/look/guide_pause_button.h"

#include <cmath>

#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::setup {

GuidePauseButton::GuidePauseButton(platform::ui::ViewRect frame) { SetFrame(frame); }

void GuidePauseButton::SetTitle(std::string_view title) {
    title_ = title;
    SetNeedsDisplay();
}

void GuidePauseButton::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::FontSpec font = platform::ui::SystemFont(11, platform::ui::kWeightRegular);
    const platform::ui::ViewRect bounds = Bounds();
    const double height = platform::ui::MeasureFont(font).LineHeight();
    // The box is one line high, and rounding keeps its top on a whole unit: a 13 high line in a
    // height of 20 starts at 4, not 3.5.
    platform::ui::DrawText(*context, {0, std::round((bounds.height - height) / 2), bounds.width, height}, title_,
                           {.font = font, .color = {255, 248, 225}, .align = platform::ui::TextAlign::Center});
}

void GuidePauseButton::MouseUp(const platform::ui::MouseEvent& event) {
    // The action is tested because calling an empty std::function throws.
    if (Bounds().Contains(event.location) && IsEnabled() && action_) action_();
}

}  // namespace vorlyn::setup
