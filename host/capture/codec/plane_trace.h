#pragma once

// Tiles named for per-record plane traces by VORLYN_PLANE_TRACE: "column,row" entries (decimal) separated by ";".

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlyn {

inline constexpr std::size_t kMaxPlaneTraceTiles = 32;

// Parsed from the environment once per process; empty when the variable is unset.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& PlaneTraceTiles();
// Entries that do not parse (or are negative) are skipped; at most kMaxPlaneTraceTiles are kept.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ParsePlaneTraceTiles(std::string_view text);

}  // namespace vorlyn
