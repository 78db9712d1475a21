/*
 * Fits a picture into a rectangle without distorting it, centred, with space left over on at most
 * one pair of opposite sides.
 */
#include <algorithm>

#include "calls/meetingroom/meeting_room_view.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::meetingroom {

void DrawBgraInRect(const std::uint8_t* pixels, int width, int height, const ui::Rect& rect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || pixels == nullptr || width < 1 || height < 1 || rect.Empty()) return;
    // The smaller ratio wins: 1280 x 720 in 640 x 480 takes 0.5 over 0.667, giving 640 x 360 with
    // 60 free above and below.
    const double scale = std::min(rect.Width() / width, rect.Height() / height);
    const double shownWidth = width * scale;
    const double shownHeight = height * scale;
    const platform::ui::RectF placement{rect.left + (rect.Width() - shownWidth) / 2,
                                        rect.top + (rect.Height() - shownHeight) / 2, shownWidth, shownHeight};
    platform::ui::DrawBgraPixels(*context, {pixels, width, height}, placement, placement, 0,
                                 platform::ui::Scaling::Nearest);
}

}  // namespace vorlyn::meetingroom
