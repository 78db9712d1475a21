#pragma once

// The chat rail's message list: bubbles placed from the newest message at the bottom upwards, a header with sender
// and time over the first of a run of messages from one sender.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/state/call_state.h"

namespace vorlyn::meetingroom {

// A message whose bubble or header shows in the list.
struct PlacedMessage {
    std::size_t index = 0;  // into the chat log
    bool header = false;
    bool mine = false;
    ui::Rect bubble;
    double headerTop = 0;  // the 18-point header band starts here when header is set
};

// A header starts a run: the oldest message, a change of sender or more than two minutes since the previous one.
bool StartsRun(const call::ChatMessage* previous, const call::ChatMessage& message);

// The messages that show in `list` (view coordinates), newest first. `scroll` counts up from the newest message.
std::vector<PlacedMessage> PlaceChatMessages(const ui::Rect& list, double scroll, std::uint16_t selfId,
                                             const std::vector<call::ChatMessage>& log);

// The name over a message: the sender's current name while present and named, else the one stored with the
// message; " · Host" added for the host.
std::string SenderLabel(const call::ChatMessage& message, const std::vector<call::ParticipantInfo>& people);

// "HH:MM" in local time; empty for a time below 1 or one the clock cannot show.
std::string ChatClock(std::uint64_t seconds);

// Draws the placed messages clipped to the list.
void DrawChatMessages(const ui::Rect& list, const std::vector<PlacedMessage>& placed,
                      const std::vector<call::ChatMessage>& log, const std::vector<call::ParticipantInfo>& people);

}  // namespace vorlyn::meetingroom
