#pragma once

// The filter every log tail passes before it leaves the machine: secret values become a fixed marker, the
// rest of the text stays as it was. One pass, no regular expressions.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::logredact {

inline constexpr std::string_view kMarker = "[REDACTED]";

// A copy of `text` with these replaced by the marker:
// - the value after a secret key and ":" or "=" (the keys below, and any identifier ending in "token",
//   such as "deviceToken"); an "authorization" value keeps its leading "Bearer ";
// - the credential after "Bearer ";
// - three-part web tokens starting "eyJ", 20 bytes or longer;
// - the hexadecimal digits of a "vyrestart:" reconnect credential;
// - e-mail addresses;
// - runs of 32 or more hexadecimal digits (keys, fingerprints, hashes).
std::string RedactSecrets(std::string_view text);

namespace detail {

// Lower case, tried in this order.
inline constexpr std::array<std::string_view, 17> kSecretKeys = {
    "password", "passwd",        "pwd",         "passphrase", "pin",        "secret",
    "token",    "api_key",       "apikey",      "authorization", "access_code", "private_key",
    "signature", "x-vorlyn-log-token", "deploymentcode", "lease",  "verifier",
};

// Where the value begins when a secret key starts at `position`; text.size() or more when none does.
std::size_t SecretValueStart(std::string_view text, std::size_t position);

}  // namespace detail
}  // namespace vorlyn::logredact
