#pragma once

#include <cstdint>

namespace vorlyn::platform::ui {

// Key codes of key events: the layout-independent virtual key numbers the views compare against.
namespace key {
inline constexpr std::uint16_t kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kG = 5, kZ = 6, kX = 7, kC = 8, kV = 9;
inline constexpr std::uint16_t kB = 11, kQ = 12, kW = 13, kE = 14, kR = 15, kY = 16, kT = 17;
inline constexpr std::uint16_t k1 = 18, k2 = 19, k3 = 20, k4 = 21, k6 = 22, k5 = 23, kEqual = 24, k9 = 25, k7 = 26;
inline constexpr std::uint16_t kMinus = 27, k8 = 28, k0 = 29, kRightBracket = 30, kO = 31, kU = 32, kLeftBracket = 33;
inline constexpr std::uint16_t kI = 34, kP = 35, kReturn = 36, kL = 37, kJ = 38, kQuote = 39, kK = 40, kSemicolon = 41;
inline constexpr std::uint16_t kBackslash = 42, kComma = 43, kSlash = 44, kN = 45, kM = 46, kPeriod = 47, kTab = 48;
inline constexpr std::uint16_t kSpace = 49, kGrave = 50, kDelete = 51, kEscape = 53, kKeypadEnter = 76;
inline constexpr std::uint16_t kF5 = 96, kF6 = 97, kF7 = 98, kF3 = 99, kF8 = 100, kF9 = 101, kF11 = 103, kF10 = 109;
inline constexpr std::uint16_t kF12 = 111, kHome = 115, kPageUp = 116, kForwardDelete = 117, kF4 = 118, kEnd = 119;
inline constexpr std::uint16_t kF2 = 120, kPageDown = 121, kF1 = 122;
inline constexpr std::uint16_t kLeftArrow = 123, kRightArrow = 124, kDownArrow = 125, kUpArrow = 126;
// A key without a code of its own (media keys, dead keys...).
inline constexpr std::uint16_t kUnknown = 0xFFFF;
}  // namespace key

// Modifier flags of input events. Command is the Ctrl key on Linux, Option the Alt key, Control the Super key.
enum Modifier : unsigned {
    kModifierShift = 1u << 0,
    kModifierControl = 1u << 1,
    kModifierOption = 1u << 2,
    kModifierCommand = 1u << 3,
};

}  // namespace vorlyn::platform::ui
