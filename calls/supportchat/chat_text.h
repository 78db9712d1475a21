#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::supportchat {

// The longest message text that travels, in UTF-8 bytes.
inline constexpr std::size_t kMaxMessageBytes = 2048;

// The text's first `maxBytes` bytes, moved back to the start of a character when the cut would split one; a text
// that fits is returned unchanged.
std::string CutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace vorlyn::supportchat
