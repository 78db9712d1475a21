#pragma once

#include <functional>
#include <string_view>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::platform::ui {

enum class TextAlign { Left, Center, Right };

struct TextStyle {
    FontSpec font;
    Color color;
    TextAlign align = TextAlign::Left;
    // Wrap at word boundaries over the box's lines; otherwise one line cut at the end with an
    // ellipsis when it is too wide.
    bool wrap = false;
    double letterSpacing = 0;  // pixels added after every character
};

// Draws UTF-8 text into the box, the first line's top at the box's top; wrapped text is clipped to
// the box. Nothing for empty text or an empty box.
void DrawText(DrawingContext& context, RectF box, std::string_view utf8, const TextStyle& style);

struct TextSize {
    double width = 0;
    double height = 0;
};

// The size UTF-8 text takes when DrawText wraps it over lines no wider than `maxWidth`, with no limit on the height:
// the widest line and the lines' total height. 0 x 0 for empty text or a width that is not positive.
TextSize MeasureWrappedText(const FontSpec& font, std::string_view utf8, double maxWidth);

// While set, every text DrawText is given is passed to the observer before it is drawn (on the drawing thread), so a
// test can read what a view shows; an empty function removes it.
void SetDrawnTextObserver(std::function<void(std::string_view)> observer);

}  // namespace vorlyn::platform::ui
