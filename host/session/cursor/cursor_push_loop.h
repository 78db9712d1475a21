#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vorlyn {

// Sends pointer shapes to one viewer connection while it wants them (`cursorWanted`), until `running` clears;
// every record is written whole under `sendMutex`. For now it sends nothing and only waits for the end.
void CursorPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                    const std::atomic<bool>& cursorWanted, const std::atomic<bool>& meetingOrCall,
                    const std::atomic<bool>& shareCapable);

}  // namespace vorlyn
