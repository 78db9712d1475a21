/*
 * Parses the update server file line by line into an UpdateServer, stopping at the first bad line.
 * Keys that are absent keep the struct's defaults, except the origin, which is required.
 */
#include "setup/update_server.h"

#include <algorithm>
#include <string>

#include "directory/account/account_server_format.h"
#include "foundation/key_value_lines.h"

namespace vorlyn::updates {

namespace {

constexpr std::size_t kMaxPath = 1024;

// "https://host" or "https://[v6]" gets the default port written out; an origin with a port is kept.
std::string WithPort(std::string_view origin) {
    const std::string_view authority = origin.substr(std::string_view("https://").size());
    const bool hasPort = authority.starts_with('[') ? authority.back() != ']' : authority.find(':') != authority.npos;
    std::string written(origin);
    if (!hasPort) {
        written += ':';
        written += kDefaultUpdatePort;
    }
    return written;
}

// It travels as a header value: nothing that could end or extend the header line.
bool ValidLogToken(std::string_view token) {
    if (token.empty() || token.size() > kMaxLogTokenBytes) return false;
    // Blank, CR, LF and DEL fall outside the range. Bytes from 0x80 up fail whether char is signed
    // or not: they are either negative or above the upper bound.
    return std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::expected<UpdateServer, std::string> ParseUpdateServerConfig(std::string_view text) {
    UpdateServer server;
    const auto read = ReadKeyValueLines(text, kMaxUpdateServerConfigBytes,
                                        [&](const KeyValueLine& line) -> std::optional<std::string> {
        if (line.key == "origin") {
            if (!account::IsHttpsOrigin(line.value)) return "origin is not https://host[:port]";
            server.origin = WithPort(line.value);
        } else if (line.key == "ca_bundle") {
            if (line.value.empty() || line.value.front() != '/' || line.value.size() > kMaxPath) {
                return "ca_bundle is not an absolute path";
            }
            server.caBundle = std::string(line.value);
        } else if (line.key == "log_token") {
            if (!ValidLogToken(line.value)) return "log_token is not 1 to 128 visible ASCII characters";
            server.logToken = std::string(line.value);
        } else {
            return "unknown key";
        }
        return std::nullopt;
    });
    if (!read) return std::unexpected(read.error().message);
    // WithPort never returns an empty string, so an empty origin means that the line was missing.
    if (server.origin.empty()) return std::unexpected("no origin line");
    return server;
}

}  // namespace vorlyn::updates
