#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vorlyn {

// Sends this machine's sound to one viewer connection while it wants it (`audioWanted`), until `running`
// clears; every record is written whole under `sendMutex`. For now it sends nothing and only waits for the end.
void AudioPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                   const std::atomic<bool>& audioWanted, const std::atomic<bool>& meetingOrCall,
                   const std::atomic<bool>& shareCapable);

}  // namespace vorlyn
