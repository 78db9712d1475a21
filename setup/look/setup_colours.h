#pragma once

#include <cstdint>

#include "platform/ui/draw/draw_types.h"

namespace vorlyn::setup {

// The setup window's, the guide's and the guided installer's colours (opaque sRGB).
inline constexpr platform::ui::Color kSetupNavy{8, 18, 32};     // dark backdrop of rails
inline constexpr platform::ui::Color kSetupLeaf{158, 211, 106};  // primary action
inline constexpr platform::ui::Color kSetupGold{244, 196, 48};   // accents: small capitals, progress, highlight
inline constexpr platform::ui::Color kSetupPaper{246, 248, 244};  // light page background
inline constexpr platform::ui::Color kSetupInk{8, 18, 32};        // body text
inline constexpr platform::ui::Color kSetupMuted{57, 69, 86};     // secondary text

// The colour packed as the native controls take it (0x00BBGGRR).
constexpr std::uint32_t Packed(platform::ui::Color colour) {
    return std::uint32_t{colour.red} | std::uint32_t{colour.green} << 8 | std::uint32_t{colour.blue} << 16;
}

}  // namespace vorlyn::setup
