#pragma once

// Writing a whole buffer to a descriptor, through short writes and interrupted calls.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorlyn::platform {

// False when a write fails or writes nothing; what was written before stays written.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);
bool WriteAll(int fd, std::string_view text);

}  // namespace vorlyn::platform
