#pragma once

#include <cstdint>
#include <string_view>

#include "app/ui/fonts.h"
#include "app/ui/primitives.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::ui {

// Layout flags of DrawTrackedText and DrawLine, combined by OR.
inline constexpr std::uint32_t kTextCenter = 1;    // centre horizontally
inline constexpr std::uint32_t kTextRight = 2;     // align right (ignored with kTextCenter)
inline constexpr std::uint32_t kTextVCenter = 4;   // centre the line vertically
inline constexpr std::uint32_t kTextBottom = 8;    // the line at the bottom (wins over kTextVCenter)
inline constexpr std::uint32_t kTextWrap = 16;     // wrap at words over the whole rect (no 4 or 8)
inline constexpr std::uint32_t kCentred = kTextCenter | kTextVCenter;  // one line centred both ways

// UTF-8 text in the role's font and colour, with the letter spacing in points. Without kTextWrap
// it is one line (line height = ceil(ascender + descender + leading)) at the top, centre or bottom
// of the rect, cut at the end with an ellipsis when too wide; the line's box is rounded to whole
// points. Nothing for empty text or an empty rect.
void DrawTrackedText(const Rect& rect, std::string_view text, FontRole role, PackedColor color, double letterSpacing,
                     std::uint32_t flags);
// DrawTrackedText with letter spacing 0 and the line always centred vertically.
void DrawLine(const Rect& rect, std::string_view text, FontRole role, PackedColor color, std::uint32_t flags);

// The text when it is valid UTF-8, else empty text (what the painters show for it).
std::string_view ValidUtf8OrEmpty(std::string_view text);

// Width of the text on one line in the role's font (not rounded); 0 for empty text.
double MeasureTextWidth(std::string_view text, FontRole role);
// Size of the text wrapped as DrawTrackedText with kTextWrap lays it out over lines no wider than `maxWidth`, with no
// limit on the height; 0 x 0 for empty text.
platform::ui::TextSize MeasureWrappedText(std::string_view text, FontRole role, double maxWidth);
// Width a button needs: Small text + 24, at least 56, when compact; Strong text + 36, at least 88.
double ButtonWidth(std::string_view title, bool compact);

}  // namespace vorlyn::ui
