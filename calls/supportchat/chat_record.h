#pragma once

// One support-chat record of the session stream: the 20-byte chat header behind the tag and the UTF-8 text.

#include <cstdint>
#include <span>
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

// What the chat header says. Member 0 is the host's person in a support chat; other members write in a meeting.
// `kind` stays a number: a peer may send kinds this side does not know.
struct Header {
    std::uint16_t member = 0;
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
};
// `header` is the record's 20-byte header, the tag included.
Header DecodeHeader(std::span<const std::uint8_t> header);

}  // namespace vorlyn::chatwire
