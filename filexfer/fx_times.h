#pragma once

// File times on the wire are FILETIMEs: 100 ns units since 1601-01-01 UTC, 0 when unknown.

#include <cstdint>

namespace vorlyn::fx {

// 0 before 1601; the largest FILETIME for times beyond what one can hold.
std::uint64_t UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds);
void FileTimeToUnix(std::uint64_t fileTime, std::int64_t& seconds, std::int64_t& nanoseconds);

// Same size and modification times less than 3 whole seconds apart: a copy that needs no doing. The slack covers
// file systems that keep times in 2-second steps.
bool LooksIdentical(std::uint64_t sizeA, std::uint64_t mtimeA, std::uint64_t sizeB, std::uint64_t mtimeB);

}  // namespace vorlyn::fx
