#pragma once

// A band of picture rows [begin, end): what changed in a picture since the one before it.

#include <algorithm>
#include <cstdint>

namespace vorlyn::render {

struct RowSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    static constexpr RowSpan All(std::uint32_t height) { return {0, height}; }
    constexpr bool Empty() const { return begin >= end; }
    constexpr RowSpan Union(RowSpan other) const {
        if (Empty()) return other;
        if (other.Empty()) return *this;
        return {std::min(begin, other.begin), std::max(end, other.end)};
    }
    constexpr RowSpan ClippedTo(std::uint32_t height) const {
        return {std::min(begin, height), std::min(end, height)};
    }
    constexpr bool operator==(const RowSpan&) const = default;
};

}  // namespace vorlyn::render
