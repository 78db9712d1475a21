#include "host/session/registry/detached_work.h"

#include <system_error>
#include <thread>
#include <utility>

namespace vorlyn {

bool StartDetached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace vorlyn
