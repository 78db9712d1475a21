#pragma once

// Call records written out by hand in the tests: hex text with spaces for readability.

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/hex_text.h"

namespace vorlyn::testing {

// The bytes of `hex` (spaces ignored), then `zeros` 0 bytes.
inline std::vector<std::uint8_t> HexBytes(std::string_view hex, std::size_t zeros = 0) {
    std::string digits;
    for (const char c : hex) {
        if (c != ' ') digits.push_back(c);
    }
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    if (!DecodeHexInto(digits, bytes)) bytes.clear();
    bytes.resize(bytes.size() + zeros, 0);
    return bytes;
}

}  // namespace vorlyn::testing
