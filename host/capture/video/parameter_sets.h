#pragma once

// Pulls the parameter sets out of one encoded access unit in Annex B form (3- or 4-byte start codes). The result
// is the parameter-set units, whole with their own start codes, in stream order. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn {

// H.264: every SPS (type 7) and PPS (type 8). False, with `out` empty, unless both kinds are present.
bool ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

// HEVC: every VPS (32), SPS (33) and PPS (34). False, with `out` empty, unless all three kinds are present.
bool ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace vorlyn
