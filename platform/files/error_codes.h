#pragma once

#include <cstdint>

namespace vorlyn::platform::files {

// The Win32-numbered code that file-transfer failures carry for an errno: 5 access denied, 2 file not
// found, 3 path not found, 183 already exists, 161 bad path name, 112 disk full, 1 for anything else.
std::uint32_t Win32CodeFor(int error_number);

}  // namespace vorlyn::platform::files
