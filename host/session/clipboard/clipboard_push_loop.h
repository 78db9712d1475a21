#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vorlyn {

// Sends this machine's clipboard to one viewer connection until `running` clears; every record is written
// whole under `sendMutex`. `viewOnly` and `callRemoteRequested` are the connection's terms. For now it sends
// nothing and only waits for the connection's end.
void ClipboardPushLoop(int socket, const std::string& label, const std::atomic<bool>& running,
                       std::mutex& sendMutex, bool viewOnly, bool callRemoteRequested);

}  // namespace vorlyn
