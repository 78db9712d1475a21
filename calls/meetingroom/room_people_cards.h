#pragma once

// The people panel's cards under its title: one per participant with local mute, the voice's volume, the host's
// menu and the host's answer to a screen-share request, scrolled and clipped to the rail.

#include <cstdint>
#include <vector>

#include "calls/meetingroom/room_layout.h"
#include "calls/state/call_state.h"

namespace vorlyn::vieweraudio {
class Player;
}

namespace vorlyn::meetingroom {

struct PeopleCardsContext {
    const vieweraudio::Player& voices;  // local mute and volume, by conversation and participant
    std::uint64_t conversationId = 0;
    std::uint16_t presenter = kNobody;
};

void DrawPeopleCards(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people,
                     const PeopleCardsContext& context);

}  // namespace vorlyn::meetingroom
