#pragma once

// The chat record of the session stream: the 20-byte chat header (tag, sender, kind, text length, id) and the UTF-8
// text behind it. Support chat uses every kind with sender 0; meeting chat sends messages only, the sender being the
// author's roster id (0 the host).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::chatwire {

enum class Kind : std::uint16_t {
    Message = 0,   // id: the message id (the author's wall clock in ms, strictly increasing per author)
    Typing = 1,    // id: the author's wall clock; no text
    Delivered = 2, // id: the message acknowledged
    Seen = 3,      // id: the highest message id seen
};

// A whole support-chat record. Only a message carries text, cut to the longest text that travels without splitting
// a character.
std::vector<std::uint8_t> Encode(Kind kind, std::uint64_t id, std::string_view text);

// A whole meeting-chat message, `id` the author's wall clock in ms. A text that is empty or too long is refused,
// never cut.
std::expected<std::vector<std::uint8_t>, common::Error> EncodeMeeting(std::uint16_t sender, std::uint64_t id,
                                                                      std::string_view text);

// What the chat header says, enough to tell a support record (member 0) from a meeting one on a viewer's stream.
// `kind` stays a number: a peer may send kinds this side does not know.
struct Header {
    std::uint16_t member = 0;
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
};
// `header` is the record's 20-byte header, the tag included.
Header DecodeHeader(std::span<const std::uint8_t> header);

struct SupportRecord {
    Kind kind = Kind::Message;
    std::uint64_t id = 0;
    std::string text;  // a message's text as the peer sent it; empty for the notices
};

// A support-chat record from a peer: `header` the 20 bytes with the tag, `text` the bytes behind it. Refused: another
// tag or size of header, a sender other than 0, a length field that differs from the text, a kind this side does
// not know, a message without text or longer than a message may be, a notice with text.
std::expected<SupportRecord, common::Error> ReadSupport(std::span<const std::uint8_t> header,
                                                        std::span<const std::uint8_t> text);

struct MeetingRecord {
    std::uint16_t sender = 0;
    std::uint64_t id = 0;           // the author's wall clock in ms, as sent
    std::uint64_t timeSeconds = 0;  // the same clock in whole seconds
    std::string text;
};

// A meeting-chat record from a peer. Refused as a support record is, except that any sender goes and the only kind
// is a message.
std::expected<MeetingRecord, common::Error> ReadMeeting(std::span<const std::uint8_t> header,
                                                        std::span<const std::uint8_t> text);

}  // namespace vorlyn::chatwire
