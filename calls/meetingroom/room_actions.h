#pragma once

// Sends one message to the room's delegate; without a delegate the action is dropped.

#include "calls/meetingroom/meeting_room_delegate.h"

namespace vorlyn::meetingroom {

template <typename... Params, typename... Args>
void Tell(MeetingRoomDelegate* actions, void (MeetingRoomDelegate::*message)(Params...), Args... args) {
    if (actions != nullptr) (actions->*message)(args...);
}

}  // namespace vorlyn::meetingroom
