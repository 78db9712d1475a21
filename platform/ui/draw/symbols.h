#pragma once

#include <string_view>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::platform::ui {

// System symbols by the names the product's views use ("checkmark", "doc.on.doc", "phone", ...),
// drawn as glyphs of DejaVu Sans. A name without a glyph draws nothing.
bool HasSymbol(std::string_view name);

// Draws the symbol at `pixelSize` in the colour, its glyph's bounding box centred in the rectangle
// (not rounded to whole pixels). False, and nothing drawn, for an unknown name or an empty rect.
bool DrawSymbol(DrawingContext& context, std::string_view name, RectF rect, Color color, double pixelSize);

}  // namespace vorlyn::platform::ui
