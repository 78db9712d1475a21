#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vorlyn {

// Reads the viewer's upstream records of one admitted connection until it must end: the viewer
// announced its end, a read failed (the viewer left, or the socket was shut down), a record broke
// its limits or carried an unknown tag, or `running` or g_appRunning cleared. Each record read
// stores the steady-clock milliseconds in `lastUpstreamMs`. Records this host does not act on yet
// are read past and dropped. `viewerName` names the viewer in the activity log; `drainLatePassword`
// is the decision's flag of the same name (see sessionauth::ReadSessionMagic).
void InputRecvLoop(int fd, const char* label, const std::string& viewerName, bool drainLatePassword,
                   const std::atomic<bool>& running, std::atomic<std::int64_t>& lastUpstreamMs);

}  // namespace vorlyn
