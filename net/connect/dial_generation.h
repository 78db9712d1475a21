#pragma once

#include <cstdint>
#include <string>

namespace vorlyn {

// Numbers each dial, so that a route found for it can tell whether it still belongs to what the user
// dials now, and whether another route of the same dial has already opened the session. The dial
// intent (call kind, typed password) belongs to one session: a second verified route of the same
// dial would otherwise open a second session without it.

// Stores `target` as the pending connect target and starts a new dial, under g_pendingTargetMutex.
// Returns the new dial's number.
std::uint64_t BeginDial(const std::string& target);

// Whether the dial in progress is over: a route opened its session, or a host's key stopped it.
bool CurrentDialEnded();

// The rest is called with g_pendingTargetMutex held.

// The number of the dial in progress (1 before any dial was begun).
std::uint64_t CurrentDialLocked();
// Whether a session was opened for that dial already.
bool DialConsumedLocked(std::uint64_t dial);
// Marks that dial's session as opened, or the dial as stopped; later routes of it are refused.
void ConsumeDialLocked(std::uint64_t dial);

}  // namespace vorlyn
