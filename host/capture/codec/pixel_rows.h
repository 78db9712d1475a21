#pragma once

// Row and pixel access for the pixel helpers. Strides are in bytes and need not be multiples of 4, so pixels are
// loaded and stored through memcpy (a plain move once optimised).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlyn::pixelrows {

inline const uint8_t* Row(const uint32_t* base, int stride, int y) {
    return reinterpret_cast<const uint8_t*>(base) + static_cast<std::ptrdiff_t>(y) * stride;
}

inline uint8_t* Row(uint32_t* base, int stride, int y) {
    return reinterpret_cast<uint8_t*>(base) + static_cast<std::ptrdiff_t>(y) * stride;
}

inline uint32_t Load(const uint8_t* row, int x) {
    uint32_t value;
    std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
    return value;
}

inline void Store(uint8_t* row, int x, uint32_t value) {
    std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, &value, sizeof value);
}

}  // namespace vorlyn::pixelrows
