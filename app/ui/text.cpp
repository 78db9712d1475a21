/*
 * Turns the painters' text requests into platform drawing and measuring calls, taking the font
 * from Fnt and the colour from Col. DrawTrackedText does the placing, and DrawLine goes through
 * it. The measuring functions resolve a role to the same font as the drawing ones, so a measured
 * width fits what is later drawn. Drawing goes to the current drawing context, and without one
 * nothing happens.
 */
#include "app/ui/text.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/text.h"

namespace vorlyn::ui {
namespace {

platform::ui::TextAlign AlignOf(std::uint32_t flags) {
    if (flags & kTextCenter) return platform::ui::TextAlign::Center;
    if (flags & kTextRight) return platform::ui::TextAlign::Right;
    return platform::ui::TextAlign::Left;
}

}  // namespace

void DrawTrackedText(const Rect& rect, std::string_view text, FontRole role, PackedColor color, double letterSpacing,
                     std::uint32_t flags) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || text.empty() || rect.Empty()) return;
    const platform::ui::TextStyle style{Fnt(role), Col(color), AlignOf(flags), (flags & kTextWrap) != 0,
                                        letterSpacing};
    double y = rect.top;
    double height = rect.Height();
    if (!style.wrap) {
        // Placing one line needs its height. With a rect top of 10, a height of 30 and a line
        // height of 17, the bottom line starts at floor(23) = 23 and the centred one at
        // round(16.5) = 17.
        const double lineHeight = platform::ui::MeasureFont(style.font).LineHeight();
        if (flags & kTextBottom) {
            y = std::floor(rect.top + height - lineHeight);
        } else if (flags & kTextVCenter) {
            y = std::round(rect.top + (height - lineHeight) / 2);
        }
        height = lineHeight;
    }
    // Rounded up in width: a box exactly as wide as its text must not cut it.
    const platform::ui::RectF box{std::round(rect.left), std::round(y), std::ceil(rect.Width() - 1e-6),
                                  std::round(height)};
    platform::ui::DrawText(*context, box, text, style);
}

void DrawLine(const Rect& rect, std::string_view text, FontRole role, PackedColor color, std::uint32_t flags) {
    DrawTrackedText(rect, text, role, color, 0, flags | kTextVCenter);
}

double MeasureTextWidth(std::string_view text, FontRole role) {
    if (text.empty()) return 0;
    return platform::ui::MeasureTextWidth(Fnt(role), text);
}

platform::ui::TextSize MeasureWrappedText(std::string_view text, FontRole role, double maxWidth) {
    return platform::ui::MeasureWrappedText(Fnt(role), text, maxWidth);
}

double ButtonWidth(std::string_view title, bool compact) {
    // The padding is added before the minimum applies: a compact title 20 wide gives 44 and so 56,
    // one 50 wide gives 74.
    if (compact) return std::max(MeasureTextWidth(title, FontRole::Small) + 24, 56.0);
    return std::max(MeasureTextWidth(title, FontRole::Strong) + 36, 88.0);
}

// Walks the text sequence by sequence from each lead byte. One bad byte anywhere rejects the whole
// text; otherwise the result views the caller's own bytes, so it lives no longer than they do.
std::string_view ValidUtf8OrEmpty(std::string_view text) {
    // The length of a sequence from its lead byte; 0 for a byte that cannot lead one.
    const auto sequenceLength = [](unsigned char lead) -> std::size_t {
        if (lead < 0x80) return 1;
        if ((lead >> 5) == 0x6) return 2;
        if ((lead >> 4) == 0xE) return 3;
        if ((lead >> 3) == 0x1E) return 4;
        return 0;
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
        // Must come before the loop below, which reads up to length - 1 bytes further: a text
        // ending after the first two bytes of a three-byte sequence stops here.
        if (length == 0 || i + length > text.size()) return {};
        for (std::size_t k = 1; k < length; ++k) {
            // Bytes after the lead must have the top bits 10.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {};
        }
        i += length;
    }
    return text;
}

}  // namespace vorlyn::ui
