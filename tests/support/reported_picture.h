#pragma once

// The picture file vorlyn-lan-peer writes with "--report-picture": width and height (u32 each), the BGRA rows,
// then the number of tiles (u32) and one byte per 32 x 32 tile, 1 where the tile was drawn from the exact plane.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vorlyn::test {

struct ReportedPicture {
    std::vector<std::uint8_t> bgra;        // rows of width * 4 bytes
    std::vector<std::uint8_t> exactTiles;  // row-major, 1 = drawn from the exact plane
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Nullopt while the file is missing or not whole (the peer rewrites it as it presents).
std::optional<ReportedPicture> ReadReportedPicture(const std::filesystem::path& path);

}  // namespace vorlyn::test
