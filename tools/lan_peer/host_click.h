#pragma once

// For tests only: the value of the peer tool's "--click X,Y@WxH", a pixel of the host's screen and that screen's size.

#include <optional>
#include <string_view>

namespace vorlyn::lanpeer {

inline constexpr int kMaxClickScreenSide = 16384;

// A pixel of the host's screen and the screen's size.
struct HostClick {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// "X,Y@WxH" with 0 <= X < W <= kMaxClickScreenSide and 0 <= Y < H <= kMaxClickScreenSide.
std::optional<HostClick> ParseHostClick(std::string_view text);

}  // namespace vorlyn::lanpeer
