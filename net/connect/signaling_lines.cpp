#include "net/connect/signaling_lines.h"

#include <algorithm>

namespace vorlyn {

std::string JsonExtractString(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    const std::size_t found = json.find(needle);
    if (found == std::string::npos) return {};
    const std::size_t colon = json.find(':', found + needle.size());
    if (colon == std::string::npos) return {};
    const std::size_t open = json.find('"', colon);
    if (open == std::string::npos) return {};
    const std::size_t close = json.find('"', open + 1);
    if (close == std::string::npos) return {};
    return json.substr(open + 1, close - open - 1);
}

bool IsSafeEchoedToken(std::string_view text) {
    const auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    };
    return !text.empty() && text.size() <= kMaxEchoedTokenBytes && std::ranges::all_of(text, safe);
}

std::string RegisterLine(const std::string& id, const std::string& lanIp, std::uint16_t lanPort) {
    return "{\"type\":\"register\",\"id\":\"" + id + "\",\"lan_ip\":\"" + lanIp +
           "\",\"lan_port\":" + std::to_string(lanPort) + "}\n";
}

std::string UdpProbeDatagram(const std::string& id, const std::string& token) {
    return "{\"type\":\"udp_probe\",\"id\":\"" + id + "\",\"token\":\"" + token + "\"}";
}

}  // namespace vorlyn
