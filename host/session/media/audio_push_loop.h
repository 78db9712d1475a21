#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vorlyn {

// Sends this machine's sound to one viewer connection as "AUDO" records while the viewer wants it
// (`audioWanted`) and may have it (not a meeting or call connection, unless the host presents and
// the participant can show the shared screen), and tells the viewer the sound's state in a
// notice whenever it changes. Runs until `running` or the process run flag clears or a send
// fails; every record is written whole under `sendMutex`.
void AudioPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                   const std::atomic<bool>& audioWanted, const std::atomic<bool>& meetingOrCall,
                   const std::atomic<bool>& shareCapable);

}  // namespace vorlyn
