#pragma once

#include <QColor>
#include <cstdint>

namespace vorlyn::platform::ui {

// A packed colour 0x00BBGGRR (red in the low byte) as Qt's colour.
inline QColor ColourFromPacked(std::uint32_t packed) {
    return QColor(static_cast<int>(packed & 0xFF), static_cast<int>((packed >> 8) & 0xFF),
                  static_cast<int>((packed >> 16) & 0xFF));
}

}  // namespace vorlyn::platform::ui
