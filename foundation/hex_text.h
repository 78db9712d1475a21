#pragma once

// Reading hexadecimal text: pairs of digits in either case into bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlyn {

// 0 to 15 for a hex digit of either case, -1 for any other character.
int HexDigitValue(char c);

// Fills `bytes` from exactly 2 * bytes.size() hex digits; false (and `bytes` unspecified) otherwise.
bool DecodeHexInto(std::string_view text, std::span<std::uint8_t> bytes);

}  // namespace vorlyn
