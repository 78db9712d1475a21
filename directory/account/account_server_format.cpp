/*
 * Checks and reads the text of the account-server file. ParseAccountServerConfig passes over the
 * lines once and hands each value to a strict syntax check, the origin's being split into scheme,
 * host and port. Nothing is looked up on the network or the disk: a value that passes is well
 * formed, not known to exist.
 */
#include "directory/account/account_server_format.h"

#include <arpa/inet.h>

#include <string>

#include "foundation/key_value_lines.h"

namespace vorlyn::account {

namespace {

// The DNS limits for a whole name and for one label between dots.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxPath = 1024;

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName) return false;
    // Counts the characters of the current label. A dotted IPv4 address passes too, as labels made
    // of digits.
    std::size_t label = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            // Refuses an empty label, as in "a..b", and one ending in a hyphen. Testing the count
            // first keeps `i - 1` from going below 0 on a leading dot.
            if (label == 0 || host[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A hyphen is accepted only after a label's first character.
        if (!letterOrDigit && !(c == '-' && label > 0)) return false;
        if (++label > kMaxLabel) return false;
    }
    // The last label has no dot after it, so its end is checked here; a trailing dot leaves the
    // count at 0 and is refused.
    return label > 0 && host.back() != '-';
}

bool IsBracketedIpv6(std::string_view host) {
    // INET6_ADDRSTRLEN counts the terminating zero, so the text between the brackets must stay
    // below it.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']' || host.size() - 2 >= INET6_ADDRSTRLEN) {
        return false;
    }
    // inet_pton needs a terminated string, which a view into the line does not give.
    const std::string address(host.substr(1, host.size() - 2));
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsAbsolutePath(std::string_view text) { return !text.empty() && text.front() == '/' && text.size() <= kMaxPath; }

}  // namespace

bool IsHttpsOrigin(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return false;
    std::string_view authority = text.substr(kScheme.size());
    // An IPv6 address has colons of its own: the port follows its closing bracket.
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') : authority.find(':');
    // No port, or an opening bracket that is never closed; IsHostName refuses the latter because
    // of the bracket itself.
    if (hostEnd == std::string_view::npos) {
        return IsHostName(authority);
    }
    // For "[::1]:8443" the bracket closes at 4, so the host is the first 5 characters and the
    // colon is expected at 5. For a name, the colon found is already the end of the host.
    const std::size_t portColon = authority.starts_with('[') ? hostEnd + 1 : hostEnd;
    const std::string_view host = authority.substr(0, portColon);
    if (authority.starts_with('[') ? !IsBracketedIpv6(host) : !IsHostName(host)) return false;
    // Only a bracketed address without a port ends here.
    if (portColon == authority.size()) return true;
    if (authority[portColon] != ':') return false;
    return ParsePortNumber(authority.substr(portColon + 1)).has_value();
}

std::expected<AccountServer, common::Error> ParseAccountServerConfig(std::string_view text) {
    AccountServer server;
    bool seenOrigin = false;
    // The callback returns a text to reject a line and nullopt to go on. It sees one line at a
    // time, so a missing origin shows only after the last one.
    const auto read = ReadKeyValueLines(text, kMaxAccountServerConfigBytes,
                                        [&](const KeyValueLine& line) -> std::optional<std::string> {
        if (line.key == "origin") {
            if (!IsHttpsOrigin(line.value)) return "origin is not https://host[:port]";
            server.origin = std::string(line.value);
            seenOrigin = true;
        } else if (line.key == "ca_bundle") {
            if (!IsAbsolutePath(line.value)) return "ca_bundle is not an absolute path";
            server.caBundle = std::string(line.value);
        } else {
            return "unknown key";
        }
        return std::nullopt;
    });
    if (!read) return std::unexpected(read.error());
    if (!seenOrigin) return common::Fail(common::ErrorCode::InvalidInput, "no origin line");
    return server;
}

}  // namespace vorlyn::account
