/*
 * Fills the whole bounds with the theme's background and then draws the wrapped label, in that
 * order so the fill doesn't cover the text.
 */
#include "app/prompts/password_panel.h"

#include "app/ui/text.h"

namespace vorlyn::macprompt {

void PasswordView::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    ui::FillSolid({0, 0, bounds.width, bounds.height}, ui::P()[ui::kBg]);
    ui::DrawTrackedText({24, 20, bounds.width - 24, 64}, label_, ui::FontRole::Body, ui::P()[ui::kText], 0,
                        ui::kTextWrap);
}

}  // namespace vorlyn::macprompt
