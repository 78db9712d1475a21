#pragma once

#include <cstdint>

namespace vorlyn {

// What the user is told when a host refuses a session: the activity-log line and the text of the
// connect card.
struct RefusalTexts {
    const wchar_t* activity;
    const char* card;
};

// Where the refused password came from, which words a wrong-password refusal differently.
enum class RefusedPassword {
    Other,        // typed for this dial, or none sent
    CarriedOver,  // left from the last session
    RestartPass,  // the one-time pass of a remote restart
    Saved,        // the saved password of the dial target
};

// reason: the verdict's refusal reason, or 0 when no verdict came. joining: the session asked to be
// let into a call or meeting, which words some reasons differently.
RefusalTexts DescribeRefusal(std::uint8_t reason, bool joining, RefusedPassword password);

}  // namespace vorlyn
