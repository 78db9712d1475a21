#pragma once

namespace vorlyn {

// Loopback (mirror) sessions: viewers on this very machine, whose input is never injected. Each connection
// keeps its own flag and reports it here once when it starts (true) and once when it ends (false), so one
// mirror session ending leaves another one's standing.
void SetHostLoopbackSession(bool loopback);
// Whether a loopback session is live.
bool HostLoopbackSessionActive();

}  // namespace vorlyn
