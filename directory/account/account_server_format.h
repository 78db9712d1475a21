#pragma once

// The deployment's account-server file: text lines of key=value, blanks around either side ignored, empty
// lines and lines starting with '#' skipped.
//
//   origin=https://accounts.example.com[:port]   the server's https origin, without a path (required)
//   ca_bundle=/etc/VorlYn-Remote/account-ca.pem   PEM file of the authorities to trust instead of the
//                                                 system's (optional, an absolute path)
//
// Each key at most once; an unknown key, a line without '=', a control byte or a malformed value makes the
// whole file unusable.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vorlyn::account {

struct AccountServer {
    std::string origin;    // "https://host" or "https://host:port"
    std::string caBundle;  // empty: the system's authorities
};

// Longer files are refused unread; a real one is a few lines.
inline constexpr std::size_t kMaxAccountServerConfigBytes = 4096;

// True for "https://" followed by a host name, a dotted IPv4 address or a bracketed IPv6 address, and an
// optional port from 1 to 65535; nothing else (no user, path, query or fragment).
bool IsHttpsOrigin(std::string_view text);

// The server the file names. The error says which line is wrong and how, without quoting the file's bytes.
std::expected<AccountServer, common::Error> ParseAccountServerConfig(std::string_view text);

}  // namespace vorlyn::account
