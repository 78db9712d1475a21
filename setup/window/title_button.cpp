/*
 * Draws a line of text that acts as a button; a mouse release inside its bounds takes the same
 * path as a click made by code.
 */
#include "setup/window/title_button.h"

#include <cmath>

#include "platform/ui/draw/text.h"

namespace vorlyn::setupwindow {

TitleButton::TitleButton(platform::ui::ViewRect frame, std::string_view title) : title_(title) { SetFrame(frame); }

void TitleButton::SetTitle(std::string_view title, platform::ui::Color colour, const platform::ui::FontSpec& font) {
    // An unchanged title, colour and font cause no redraw.
    if (title == title_ && colour == colour_ && font == font_) return;
    title_ = title;
    colour_ = colour;
    font_ = font;
    SetNeedsDisplay();
}

void TitleButton::PerformClick() {
    if (IsEnabled() && action_) action_();
}

void TitleButton::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    const platform::ui::FontMetrics metrics = platform::ui::MeasureFont(font_);
    // Height 31, ascender 12 and descender 4 leave 15, half of which is 7.5, so the text starts at
    // the whole unit 8.
    const double top = std::round((b.height - metrics.ascender - metrics.descender) / 2);
    platform::ui::DrawText(*context, {0, top, b.width, b.height - top}, title_, {.font = font_, .color = colour_});
}

void TitleButton::MouseUp(const platform::ui::MouseEvent& event) {
    if (Bounds().Contains(event.location)) PerformClick();
}

}  // namespace vorlyn::setupwindow
