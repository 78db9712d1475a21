#pragma once

// Windows virtual-key codes, as remote input carries them, and the keys they stand for on this machine: the key
// codes of the Mac's ANSI layout (which viewers on a Mac translate back) and the keysyms that the desktop's live
// layout turns into keys here.

#include <cstdint>
#include <optional>

namespace vorlyn {

// Modifier flags that remote input holds, one bit per modifier.
inline constexpr std::uint64_t kFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;  // Alt
inline constexpr std::uint64_t kFlagCommand = 0x100000;  // the Windows (Super) keys

struct KeyEntry {
    std::uint16_t vk = 0;
    std::uint16_t macKeyCode = 0;
    std::uint32_t keysym = 0;
};

// The row of a virtual key; empty for keys outside the table.
std::optional<KeyEntry> VkToKeyCode(std::uint16_t vk);
// The virtual key of a Mac key code, 0 when none; where several share a key code the smallest wins.
std::uint16_t MacKeyCodeToVk(std::uint16_t keyCode);
// The flag a modifier key holds (Caps Lock's toggles), 0 for other keys.
std::uint64_t ModifierFlag(std::uint16_t vk);

// Keysyms of the keys that chords press.
inline constexpr std::uint32_t kKeysymShiftL = 0xFFE1;
inline constexpr std::uint32_t kKeysymControlL = 0xFFE3;
inline constexpr std::uint32_t kKeysymAltL = 0xFFE9;
inline constexpr std::uint32_t kKeysymSuperL = 0xFFEB;
inline constexpr std::uint32_t kKeysymEscape = 0xFF1B;
inline constexpr std::uint32_t kKeysymGrave = 0x0060;
inline constexpr std::uint32_t kKeysymV = 0x0076;

}  // namespace vorlyn
