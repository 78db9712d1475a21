#pragma once

// The signaling protocol's texts as this client writes and reads them. Lines are written by hand
// without whitespace or escaping and read with a substring scan, not a JSON parser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn {

// Longest server text this client writes back into a line of its own.
inline constexpr std::size_t kMaxEchoedTokenBytes = 128;

// The bytes between the two double quotes that follow the first ":" after the first "key" (with its
// quotes) anywhere in `json`; empty when any of them is missing. Escapes are not interpreted.
std::string JsonExtractString(const std::string& json, const std::string& key);

// True for 1 to kMaxEchoedTokenBytes of ASCII letters, digits, "-", "_", "." and ":": texts that cannot
// end a string early or fake a key when written back unescaped.
bool IsSafeEchoedToken(std::string_view text);

// Each TCP line ends with its line feed; the probe datagram has no terminator.
std::string RegisterLine(const std::string& id, const std::string& lanIp, std::uint16_t lanPort);
inline constexpr std::string_view kHeartbeatLine = "{\"type\":\"heartbeat\"}\n";
std::string UdpProbeDatagram(const std::string& id, const std::string& token);

}  // namespace vorlyn
