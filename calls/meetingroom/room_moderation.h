#pragma once

// What the host's moderation controls send for a member, decided from a fresh snapshot of the call model.

#include <cstdint>
#include <vector>

#include "calls/meetingroom/meeting_room_delegate.h"
#include "calls/meetingroom/room_environment.h"
#include "calls/state/call_state.h"

namespace vorlyn::meetingroom {

// The chat toggle's action: block a member who may chat, allow one who may not; a member missing from the
// snapshot is blocked.
MeetingModeration ChatToggleAction(const std::vector<call::ParticipantInfo>& people, std::uint16_t who);

// The member menu: screen sharing (stop while they present or may present, else allow), chat (stop while allowed,
// else let them), a separator, remove, and the ban, which names them "this guest" when they have no name.
std::vector<PersonMenuItem> PersonMenuItems(const std::vector<call::ParticipantInfo>& people, std::uint16_t presenter,
                                            std::uint16_t who);

}  // namespace vorlyn::meetingroom
