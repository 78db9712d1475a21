#pragma once

// One support-chat record of the session stream: the 20-byte chat header behind the tag and the UTF-8 text.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorlyn::chatwire {

enum class Kind : std::uint16_t {
    Message = 0,   // id: the message id (the author's wall clock in ms, strictly increasing per author)
    Typing = 1,    // id: the author's wall clock; no text
    Delivered = 2, // id: the message acknowledged
    Seen = 3,      // id: the highest message id seen
};

// A whole record. Only a message carries text, cut to the longest text that travels without splitting a character.
std::vector<std::uint8_t> Encode(Kind kind, std::uint64_t id, std::string_view text);

}  // namespace vorlyn::chatwire
