/*
 * Converts an InstanceMessage to and from its one-line text form; a valid message within the size
 * limit parses back to an equal one after formatting.
 */
#include "setup/instance_message.h"

#include <algorithm>

namespace vorlyn::lifecycle {

namespace {

constexpr std::string_view kActivate = "activate";
constexpr std::string_view kOpenPrefix = "open ";

}  // namespace

std::optional<InstanceMessage> ParseInstanceMessage(std::string_view line) {
    // The limit counts the newline, so with "open " and the newline taking 6 bytes a URL can have
    // at most 1018.
    if (line.size() > kMaxInstanceMessageBytes || !line.ends_with('\n')) return std::nullopt;
    line.remove_suffix(1);
    if (line == kActivate) return InstanceMessage{};
    if (!line.starts_with(kOpenPrefix)) return std::nullopt;
    const std::string_view url = line.substr(kOpenPrefix.size());
    // Bytes from 0x80 up fail whether char is signed (negative, so not above ' ') or unsigned (not
    // below 0x7f).
    if (url.empty() || !std::ranges::all_of(url, [](char c) { return c > ' ' && c < 0x7f; })) return std::nullopt;
    return InstanceMessage{.kind = InstanceMessage::Kind::Open, .url = std::string(url)};
}

std::string FormatInstanceMessage(const InstanceMessage& message) {
    if (message.kind == InstanceMessage::Kind::Activate) return std::string(kActivate) + "\n";
    return std::string(kOpenPrefix) + message.url + "\n";
}

}  // namespace vorlyn::lifecycle
