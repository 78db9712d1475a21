/*
 * Turns the text of an environment variable into a list of tile coordinates. PlaneTraceTiles reads
 * the variable on its first call and keeps the result, while ParsePlaneTraceTiles cuts the text at
 * semicolons and passes both halves of an entry to ParseCoordinate. A bad entry costs only itself.
 */
#include "host/capture/codec/plane_trace.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace vorlyn {
namespace {

// A whole field of decimal digits that fits u32; a sign (so a negative value) or a blank does not parse.
std::optional<std::uint32_t> ParseCoordinate(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "12x" stops early without an error, while 4294967296 consumes the
    // whole text but overflows.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> ParsePlaneTraceTiles(std::string_view text) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    while (!text.empty() && tiles.size() < kMaxPlaneTraceTiles) {
        const std::size_t end = text.find(';');
        const std::string_view entry = text.substr(0, end);
        // Moves past the entry before judging it, so the continue below cannot meet the same entry
        // again.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        const std::size_t comma = entry.find(',');
        if (comma == std::string_view::npos) {
            continue;
        }
        const auto column = ParseCoordinate(entry.substr(0, comma));
        const auto row = ParseCoordinate(entry.substr(comma + 1));
        if (column && row) {
            tiles.emplace_back(*column, *row);
        }
    }
    return tiles;
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>>& PlaneTraceTiles() {
    // Initialised once even when threads race here.
    static const auto tiles = [] {
        const char* value = std::getenv("VORLYN_PLANE_TRACE");
        return ParsePlaneTraceTiles(value == nullptr ? std::string_view{} : std::string_view{value});
    }();
    return tiles;
}

}  // namespace vorlyn
