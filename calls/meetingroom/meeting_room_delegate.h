#pragma once

// What the meeting room asks of its owner: every user action the view does not carry out itself.

#include <cstdint>

#include "calls/state/meeting_moderation.h"

namespace vorlyn::meetingroom {

class MeetingRoomDelegate {
public:
    virtual ~MeetingRoomDelegate() = default;
    virtual void MeetingRoomToggleMic() = 0;
    virtual void MeetingRoomToggleCamera() = 0;
    virtual void MeetingRoomTogglePresent() = 0;
    virtual void MeetingRoomPanelsChanged() = 0;
    virtual void MeetingRoomSendChat() = 0;
    virtual void MeetingRoomModerate(MeetingModeration action, std::uint16_t participant) = 0;
    virtual void MeetingRoomLeave() = 0;
    virtual void MeetingRoomAddPeople() = 0;
    virtual void MeetingRoomAudio() = 0;
    virtual void MeetingRoomRemote() = 0;
};

}  // namespace vorlyn::meetingroom
