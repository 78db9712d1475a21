#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vorlyn {

// Sends pointer shapes and positions to one viewer connection as "CURS" records while it wants them
// (`cursorWanted`) and may have them (not a meeting or call connection, unless this machine presents and the
// participant can show the shared screen), until the process or `running` stops or a send fails. Every record is
// written whole under `sendMutex`.
void CursorPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                    const std::atomic<bool>& cursorWanted, const std::atomic<bool>& meetingOrCall,
                    const std::atomic<bool>& shareCapable);

}  // namespace vorlyn
