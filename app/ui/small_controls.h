#pragma once

// Painters of the dashboard's small controls: the square icon buttons beside the device ID, the access code and
// the history, the tooltip bubble and the checkbox.

#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

void DrawClearIconButton(const Rect& rect, bool hot);
// Copied (the value went to the clipboard moments ago) shows a check mark, hot or not.
void DrawCopyIconButton(const Rect& rect, bool hot, bool copied);
void DrawRefreshIconButton(const Rect& rect, bool hot);
// Above the anchor, or below it when the bubble would come closer than 30 points to the top. Nothing for empty text.
void DrawTooltipBubble(const Rect& anchor, std::string_view text);
// A 16-point box, vertically centred at the rect's left, with its title beside it.
void DrawCheckbox(const Rect& rect, std::string_view title, bool checked, bool hot);

}  // namespace vorlyn::ui
