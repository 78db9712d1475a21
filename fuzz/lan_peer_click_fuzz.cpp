// libFuzzer target: the peer tool's check of its --click value. What it accepts is a pixel inside a screen of at most
// the largest side, and its plain spelling reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/lan_peer/host_click.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::lanpeer;
    if (size > 64) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto click = ParseHostClick(text);
    if (!click) return 0;
    Require(click->x >= 0 && click->x < click->width && click->width <= kMaxClickScreenSide);
    Require(click->y >= 0 && click->y < click->height && click->height <= kMaxClickScreenSide);
    const std::string canonical = std::to_string(click->x) + "," + std::to_string(click->y) + "@" +
                                  std::to_string(click->width) + "x" + std::to_string(click->height);
    const auto again = ParseHostClick(canonical);
    Require(again && again->x == click->x && again->y == click->y && again->width == click->width &&
            again->height == click->height);
    return 0;
}
