#pragma once

// Painters of the general-purpose buttons: dropdown, on/off toggle, push button, styled button and sub tab.

#include <cstdint>
#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

enum class ButtonStyle : std::int32_t { Primary = 0, Secondary = 1, Danger = 2, Plain = 3 };

// Each 8-bit channel times 9/10, rounded down.
PackedColor Darkened(PackedColor color);

void DrawDropdownButton(const Rect& rect, std::string_view title, bool hot);
// A status dot and the title; disabled wins over on.
void DrawToggleButton(const Rect& rect, std::string_view title, bool on, bool hot, bool disabled);
void DrawPushButton(const Rect& rect, std::string_view title, bool hot, bool primary, bool disabled);
void DrawStyledButton(const Rect& rect, std::string_view title, ButtonStyle style, bool hot, bool small, bool enabled);
void DrawSubTab(const Rect& rect, std::string_view title, bool selected, bool hot);

}  // namespace vorlyn::ui
