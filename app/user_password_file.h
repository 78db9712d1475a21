#pragma once

// The layout of the per-user unattended-password file "auth.dat" (76 bytes, little-endian): the tag "AUTH",
// u32 salt length (32), u32 verifier length (32), the salt, the verifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::app {

inline constexpr std::size_t kUserPasswordFileBytes = 76;

struct UserPasswordParts {
    std::span<const std::uint8_t> salt;      // 32 bytes inside the parsed buffer
    std::span<const std::uint8_t> verifier;  // 32 bytes inside the parsed buffer
};

// The salt and verifier of the file's bytes; nullopt for any other length, tag or part length.
std::optional<UserPasswordParts> ParseUserPasswordFile(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::app
