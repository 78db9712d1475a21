#pragma once

// The telephone keypad: one label per key, in tag order. A label's first and last blank-separated words are the
// key's digit and letters; the label is also what assistive technologies announce.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::callspane {

inline constexpr std::array<std::string_view, 12> kKeypadLabels = {
    "1", "2  ABC", "3  DEF", "4  GHI", "5  JKL", "6  MNO", "7  PQRS", "8  TUV", "9  WXYZ", "Contacts", "0  +", "\u232B",
};

struct KeypadKey {
    std::string title;
    std::optional<std::string> keyLetters;  // none on the symbol keys
    std::string_view symbol;                // empty on the digit keys
};

// The key of a tag 0 to 11.
KeypadKey KeypadKeyAt(int tag);

// The digit a key adds, or none for the Contacts and erase keys.
std::optional<char> KeypadDigit(int tag);

}  // namespace vorlyn::callspane
