#pragma once

#include <cstdint>

namespace vorlyn::platform {

// Nanoseconds of the monotonic clock; unrelated to wall time.
std::int64_t SteadyNanoseconds();

}  // namespace vorlyn::platform
