#pragma once

#include <cstdint>

namespace vorlyn::platform {

// Nanoseconds of the monotonic clock; unrelated to wall time.
std::int64_t SteadyNanoseconds();
// The same clock in whole milliseconds.
inline std::uint64_t SteadyMilliseconds() { return static_cast<std::uint64_t>(SteadyNanoseconds() / 1'000'000); }

}  // namespace vorlyn::platform
