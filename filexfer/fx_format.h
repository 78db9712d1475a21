#pragma once

#include <cstdint>
#include <string>

namespace vorlyn::fx {

// A byte count for people: "1023 B", "1.5 KB", "12.0 MB", "1.00 GB".
std::wstring FormatBytes(std::uint64_t bytes);

}  // namespace vorlyn::fx
