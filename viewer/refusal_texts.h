#pragma once

#include <cstdint>

namespace vorlyn {

// What the user is told when a host refuses a session: the activity-log line and the text of the
// connect card.
struct RefusalTexts {
    const wchar_t* activity;
    const char* card;
};

// reason: the verdict's refusal reason, or 0 when no verdict came. joining: the session asked to be
// let into a call or meeting, which words some reasons differently. carriedOverPassword: the refused
// password was neither typed for this dial nor saved, but left from the last session.
RefusalTexts DescribeRefusal(std::uint8_t reason, bool joining, bool carriedOverPassword);

}  // namespace vorlyn
