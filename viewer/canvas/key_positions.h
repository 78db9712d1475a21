#pragma once

// Windows virtual-key codes for the keys of the local keyboard, found by the key's position rather than by what the
// active layout prints on it: the host's own layout then decides what the key types there.

#include <cstdint>

namespace vorlyn::viewer {

// The virtual key at an X key position (the evdev key number plus 8, as X servers number keys); 0 for none.
std::uint16_t VkForKeyPosition(std::uint32_t xKeycode);
// The virtual key for a toolkit key (Qt::Key) where no key position is known (platforms without X key numbers);
// 0 for none.
std::uint16_t VkForToolkitKey(int qtKey);

inline constexpr std::uint16_t kVkShift = 16;
inline constexpr std::uint16_t kVkControl = 17;
inline constexpr std::uint16_t kVkAlt = 18;
inline constexpr std::uint16_t kVkCapsLock = 20;
inline constexpr std::uint16_t kVkLeftWindows = 91;
inline constexpr std::uint16_t kVkRightWindows = 92;

// The key sent for a local key: a Mac host takes Command where other hosts take Control, so the Ctrl key (this
// system's command key) and the Super keys change places for it.
std::uint16_t WireVk(std::uint16_t vk, bool hostIsMac);

}  // namespace vorlyn::viewer
