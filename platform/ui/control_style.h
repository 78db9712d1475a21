#pragma once

#include <cstdint>

#include "platform/ui/control_font.h"

class QWidget;

namespace vorlyn::platform::ui {

// Styling shared by the native controls.
void ApplyFont(QWidget& widget, const FontSpec& font);
void ApplyTextColour(QWidget& widget, std::uint32_t packed);
void ApplyPlaceholderColour(QWidget& widget, std::uint32_t packed);
// Also makes the control fill its background.
void ApplyBackgroundColour(QWidget& widget, std::uint32_t packed);

}  // namespace vorlyn::platform::ui
