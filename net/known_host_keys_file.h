#pragma once

// The file of trusted host keys: one "<9 digits> <128 hex digits>" line per host ID.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorlyn {

inline constexpr std::string_view kKnownHostKeysFileName = "known_host_keys.txt";
inline constexpr std::size_t kKnownHostKeysMaxEntries = 10000;
// A line is 9 + 1 + 128 + 1 bytes.
inline constexpr std::size_t kKnownHostKeysMaxFileBytes = kKnownHostKeysMaxEntries * 139;

// A channel's peer key as PeerRecoveryKey() gives it: 128 lower-case hex digits.
bool IsHostKeyText(std::string_view key);

// The entries of the file's text; malformed lines are skipped, the first line of an ID counts, and no more
// than kKnownHostKeysMaxEntries are taken.
std::map<std::uint32_t, std::string> ParseKnownHostKeys(std::string_view text);
std::string FormatKnownHostKeys(const std::map<std::uint32_t, std::string>& keys);

}  // namespace vorlyn
