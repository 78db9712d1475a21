#pragma once

#include <cstdint>

namespace vorlyn {

// What the host of a meeting does to a participant (or, for the chat's two modes, to everyone).
enum class MeetingModeration : std::uint8_t {
    kAllowShare = 1,
    kForbidShare = 2,  // also denies a request
    kRemove = 3,
    kRemoveAndBan = 4,
    kAllowChat = 5,
    kForbidChat = 6,
    kChatForEverybody = 7,  // no participant needed
    kChatHostOnly = 8,      // no participant needed
};

}  // namespace vorlyn
