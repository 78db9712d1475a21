#include "host/session/media/audio_push_loop.h"

#include <chrono>
#include <thread>

namespace vorlyn {

void AudioPushLoop(int /*socket*/, const std::string& /*label*/, const std::atomic<bool>& running,
                   std::mutex& /*sendMutex*/, const std::atomic<bool>& /*audioWanted*/,
                   const std::atomic<bool>& /*meetingOrCall*/, const std::atomic<bool>& /*shareCapable*/) {
    while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace vorlyn
