#pragma once

// Commands over every host connection, for the application shell, the session banner and the
// hosted meeting. Each tells the viewers first ("NOTC" code 8 with the reason) and shuts their
// sockets down 250 ms later; writes and shutdowns run on short-lived detached threads.

#include <cstdint>

#include "calls/state/meeting_moderation.h"

namespace vorlyn {

// Why the host ends a session: the value of the session-ending notice.
inline constexpr std::uint32_t kSessionEndDisconnectPressed = 1;  // Disconnect on the session banner
inline constexpr std::uint32_t kSessionEndHostQuitting = 2;
inline constexpr std::uint32_t kSessionEndMeetingEnded = 3;
inline constexpr std::uint32_t kSessionEndRemoved = 4;           // removed from the meeting
inline constexpr std::uint32_t kSessionEndRemovedAndBanned = 5;

// Tells every connection (or only the meeting's) that its session ends, each on its own thread,
// and waits at most 250 ms for the writes. Nothing is shut down.
void AnnounceSessionEnding(std::uint32_t reason, bool meetingOnly);

// Returns at once: tells every viewer, and shuts every host connection down 250 ms later.
void DropAllViewerConnections();

// Switches hosting off; tells the meeting's participants and shuts the meeting's connections down
// 250 ms later, unless it has none.
void EndMeetingConnections(std::uint32_t reason);

// Returns at once. A removal tells the participant, then shuts its connection down 250 ms later
// unless the participant has left or moved to another connection meanwhile.
void ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant);

}  // namespace vorlyn
