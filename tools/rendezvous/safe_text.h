#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::rendezvous {

// Longest ID, token or session id the server accepts or writes.
inline constexpr std::size_t kMaxTokenBytes = 64;

// Signaling lines are written without escaping and read by the clients with a substring scan, so only
// texts that can never close a string or fake a key go into them: 1 to kMaxTokenBytes bytes of ASCII
// letters, digits, "-", "_", "." and ":".
bool IsSafeToken(std::string_view text);

// `bytes` random bytes as lower-case hexadecimal; empty when the system generator fails.
std::string RandomHex(std::size_t bytes);

}  // namespace vorlyn::rendezvous
