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
        const double lineHeight = platform::ui::MeasureFont(style.font).LineHeight();
        if (flags & kTextBottom) {
            y = std::floor(rect.top + height - lineHeight);
        } else if (flags & kTextVCenter) {
            y = std::round(rect.top + (height - lineHeight) / 2);
        }
        height = lineHeight;
    }
    const platform::ui::RectF box{std::round(rect.left), std::round(y), std::round(rect.Width()), std::round(height)};
    platform::ui::DrawText(*context, box, text, style);
}

void DrawLine(const Rect& rect, std::string_view text, FontRole role, PackedColor color, std::uint32_t flags) {
    DrawTrackedText(rect, text, role, color, 0, flags | kTextVCenter);
}

double MeasureTextWidth(std::string_view text, FontRole role) {
    if (text.empty()) return 0;
    return platform::ui::MeasureTextWidth(Fnt(role), text);
}

double ButtonWidth(std::string_view title, bool compact) {
    if (compact) return std::max(MeasureTextWidth(title, FontRole::Small) + 24, 56.0);
    return std::max(MeasureTextWidth(title, FontRole::Strong) + 36, 88.0);
}

}  // namespace vorlyn::ui
