#pragma once

#include <cstdint>
#include <string>

namespace vorlyn::supportchat {

// Delivery state of an own line. A line is "sending" until its record was written, then "sent", or "not sent" when
// the write failed; a not-sent line stays so, whatever the peer acknowledges later. States never travel.
enum LineState : std::uint8_t {
    kStateNone = 0,
    kStateSending = 1,
    kStateSent = 2,
    kStateDelivered = 3,
    kStateSeen = 4,
    kStateNotSent = 5,
};

// One line of a support-chat conversation, as both sides keep and show it.
struct Line {
    std::uint8_t outgoing = 0;  // 1 for a line this side wrote
    std::string sender;         // "You" for own lines, the peer's name for the peer's
    std::string text;           // UTF-8
    std::uint64_t id = 0;       // message id: the author's wall clock in ms since 1970
    std::uint8_t state = kStateNone;
    std::uint8_t divider = 0;   // 1 for a day divider shown between lines; never stored or sent

    bool operator==(const Line&) const = default;
};

}  // namespace vorlyn::supportchat
