/*
 * Converts between Unix times and the wire's FILETIMEs, clamping what does not fit, and compares
 * two files by size and time.
 */
#include "filexfer/fx_times.h"

#include <limits>

namespace vorlyn::fx {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01

}  // namespace

std::uint64_t UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < -kUnixEpochSeconds) return 0;
    // The sum is made in 128 bits because a far-off second count times 10,000,000 overflows 64.
    // Second 0 gives 116444736000000000.
    const __int128 ticks = (static_cast<__int128>(seconds) + kUnixEpochSeconds) * kTicksPerSecond + nanoseconds / 100;
    if (ticks < 0) return 0;
    if (ticks > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ticks);
}

void FileTimeToUnix(std::uint64_t fileTime, std::int64_t& seconds, std::int64_t& nanoseconds) {
    seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kUnixEpochSeconds;
    nanoseconds = static_cast<std::int64_t>(fileTime % kTicksPerSecond) * 100;
}

bool LooksIdentical(std::uint64_t sizeA, std::uint64_t mtimeA, std::uint64_t sizeB, std::uint64_t mtimeB) {
    // Fractions are dropped before comparing: 10.9 s and 12.1 s count as 2 apart, so they match.
    const std::uint64_t a = mtimeA / kTicksPerSecond;
    const std::uint64_t b = mtimeB / kTicksPerSecond;
    return sizeA == sizeB && (a > b ? a - b : b - a) < 3;
}

}  // namespace vorlyn::fx
