#pragma once

// The 64-bit FNV-1a hash that names a clipboard content on both sides of a session.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorlyn {

std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes);

// A text's hash, taken over its UTF-16 little-endian code units (no byte-order mark, no terminator); none when
// the bytes are not valid UTF-8.
std::optional<std::uint64_t> TextContentHash(std::string_view utf8);

}  // namespace vorlyn
