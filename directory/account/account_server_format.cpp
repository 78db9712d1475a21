#include "directory/account/account_server_format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace vorlyn::account {

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxPath = 1024;

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F;
    });
}

bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0 || host[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !(c == '-' && label > 0)) return false;
        if (++label > kMaxLabel) return false;
    }
    return label > 0 && host.back() != '-';
}

bool IsBracketedIpv6(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']' || host.size() - 2 >= INET6_ADDRSTRLEN) {
        return false;
    }
    const std::string address(host.substr(1, host.size() - 2));
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsAbsolutePath(std::string_view text) { return !text.empty() && text.front() == '/' && text.size() <= kMaxPath; }

std::unexpected<common::Error> Bad(std::size_t line, std::string_view what) {
    return common::Fail(common::ErrorCode::InvalidInput, "line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

bool IsHttpsOrigin(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return false;
    std::string_view authority = text.substr(kScheme.size());
    // An IPv6 address has colons of its own: the port follows its closing bracket.
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') : authority.find(':');
    if (hostEnd == std::string_view::npos) {
        return IsHostName(authority);
    }
    const std::size_t portColon = authority.starts_with('[') ? hostEnd + 1 : hostEnd;
    const std::string_view host = authority.substr(0, portColon);
    if (authority.starts_with('[') ? !IsBracketedIpv6(host) : !IsHostName(host)) return false;
    if (portColon == authority.size()) return true;
    if (authority[portColon] != ':') return false;
    return IsPort(authority.substr(portColon + 1));
}

std::expected<AccountServer, common::Error> ParseAccountServerConfig(std::string_view text) {
    if (text.size() > kMaxAccountServerConfigBytes) {
        return common::Fail(common::ErrorCode::InvalidInput,
                            "longer than " + std::to_string(kMaxAccountServerConfigBytes) + " bytes");
    }
    if (HasControlByte(text)) return common::Fail(common::ErrorCode::InvalidInput, "holds a control byte");

    AccountServer server;
    bool seenOrigin = false;
    bool seenBundle = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;

        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return Bad(lineNumber, "not a key=value line");
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "origin") {
            if (seenOrigin) return Bad(lineNumber, "key given twice");
            seenOrigin = true;
            if (!IsHttpsOrigin(value)) return Bad(lineNumber, "origin is not https://host[:port]");
            server.origin = std::string(value);
        } else if (key == "ca_bundle") {
            if (seenBundle) return Bad(lineNumber, "key given twice");
            seenBundle = true;
            if (!IsAbsolutePath(value)) return Bad(lineNumber, "ca_bundle is not an absolute path");
            server.caBundle = std::string(value);
        } else {
            return Bad(lineNumber, "unknown key");
        }
    }
    if (!seenOrigin) return common::Fail(common::ErrorCode::InvalidInput, "no origin line");
    return server;
}

}  // namespace vorlyn::account
