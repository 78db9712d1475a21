#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::platform {

// Fills `out` from the cryptographically secure generator. False (and `out` zeroed) if the
// generator could not deliver; callers must not fall back to weaker randomness.
bool RandomBytes(std::span<std::uint8_t> out);

// A uniformly distributed number in [0, upper_bound), without modulo bias. Empty for an upper
// bound of 0 (no such number) or when the generator fails.
std::optional<std::uint32_t> RandomUniform(std::uint32_t upper_bound);

}  // namespace vorlyn::platform
