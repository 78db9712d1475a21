#include "host/session/clipboard/clipboard_push_loop.h"

#include <chrono>
#include <thread>

namespace vorlyn {

void ClipboardPushLoop(int /*socket*/, const std::string& /*label*/, const std::atomic<bool>& running,
                       std::mutex& /*sendMutex*/, bool /*viewOnly*/, bool /*callRemoteRequested*/) {
    while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace vorlyn
