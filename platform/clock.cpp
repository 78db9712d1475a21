#include "platform/clock.h"

#include <chrono>

namespace vorlyn::platform {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vorlyn::platform
