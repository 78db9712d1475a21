#include "tools/rendezvous/signaling_messages.h"

#include <algorithm>
#include <exception>

#include "foundation/address_scope.h"
#include "foundation/json.h"
#include "tools/rendezvous/safe_text.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {

namespace {

constexpr long long kMaxSignaledPort = 65535;

std::optional<json::Object> ReadObject(std::string_view text) {
    try {
        json::Reader reader{text.data(), text.size()};
        json::Json value = reader.Read();
        if (auto* object = std::get_if<json::Object>(&value)) return std::move(*object);
    } catch (const std::exception&) {
        // Not JSON: the caller treats it like any other line it cannot use.
    }
    return std::nullopt;
}

const json::Json* Member(const json::Object& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
}

const std::string* StringMember(const json::Object& object, const char* name) {
    const json::Json* member = Member(object, name);
    return member ? std::get_if<std::string>(member) : nullptr;
}

// A string member that may be written back into a line; empty when missing, not a string or unsafe.
std::optional<std::string> SafeMember(const json::Object& object, const char* name) {
    const std::string* text = StringMember(object, name);
    if (text == nullptr || !IsSafeToken(*text)) return std::nullopt;
    return *text;
}

Request ParseRegister(const json::Object& object) {
    auto id = SafeMember(object, "id");
    if (!id) return MalformedRequest{};
    RegisterRequest request{std::move(*id), std::nullopt};
    if (Member(object, "lan_ip") == nullptr) return request;

    const auto ip = SafeMember(object, "lan_ip");
    if (!ip || !IsNumericAddress(*ip)) return MalformedRequest{};
    long long port = kClientStreamPort;
    if (const json::Json* member = Member(object, "lan_port")) {
        const auto* number = std::get_if<long long>(member);
        if (number == nullptr || *number < 1 || *number > kMaxSignaledPort) return MalformedRequest{};
        port = *number;
    }
    // "lan_ip" states an address on the client's own network. Any other kind is not passed on: peers
    // punch towards what they are given, and a stranger could state anyone's public address.
    if (IsLocalAddressText(*ip)) request.local = Endpoint{*ip, static_cast<std::uint16_t>(port)};
    return request;
}

bool IsPlainMessage(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

void AppendMember(std::string& line, std::string_view name, std::string_view value) {
    line += '"';
    line += name;
    line += "\":\"";
    line += value;
    line += '"';
}

}  // namespace

Request ParseRequest(std::string_view line) {
    const auto object = ReadObject(line);
    if (!object) return IgnoredLine{};
    const std::string* type = StringMember(*object, "type");
    if (type == nullptr) return IgnoredLine{};
    if (*type == "register") return ParseRegister(*object);
    if (*type == "heartbeat") return HeartbeatRequest{};
    if (*type == "connect_request") {
        auto target = SafeMember(*object, "target_id");
        if (!target) return MalformedRequest{};
        return ConnectRequest{std::move(*target)};
    }
    return IgnoredLine{};
}

std::optional<Probe> ParseProbe(std::string_view datagram) {
    const auto object = ReadObject(datagram);
    if (!object) return std::nullopt;
    const std::string* type = StringMember(*object, "type");
    auto id = SafeMember(*object, "id");
    auto token = SafeMember(*object, "token");
    if (type == nullptr || *type != "udp_probe" || !id || !token) return std::nullopt;
    return Probe{std::move(*id), std::move(*token)};
}

std::optional<std::string> RegisterAckLine(std::string_view token) {
    if (!IsSafeToken(token)) return std::nullopt;
    std::string line = "{\"type\":\"register_ack\",";
    AppendMember(line, "token", token);
    line += "}\n";
    return line;
}

std::string HeartbeatAckLine() { return "{\"type\":\"heartbeat_ack\"}\n"; }

std::optional<std::string> ErrorLine(std::string_view message) {
    if (!IsPlainMessage(message)) return std::nullopt;
    std::string line = "{\"type\":\"error\",";
    AppendMember(line, "message", message);
    line += "}\n";
    return line;
}

std::optional<std::string> PeerInfoLine(const Introduction& introduction) {
    const bool safe = IsSafeToken(introduction.sessionId) && IsSafeToken(introduction.sessionToken) &&
                      IsSafeToken(introduction.peerId) && IsSafeToken(introduction.role) &&
                      std::ranges::all_of(introduction.candidates, [](const Candidate& candidate) {
                          return IsSafeToken(candidate.endpoint.ip) && IsSafeToken(candidate.type);
                      });
    if (!safe) return std::nullopt;

    // The message's own "type" comes first: the client takes the first "type" it finds.
    std::string line = "{\"type\":\"peer_info\",";
    AppendMember(line, "session_id", introduction.sessionId);
    line += ',';
    AppendMember(line, "session_token", introduction.sessionToken);
    line += ',';
    AppendMember(line, "peer_id", introduction.peerId);
    line += ',';
    AppendMember(line, "role", introduction.role);
    line += ",\"candidates\":[";
    for (std::size_t i = 0; i < introduction.candidates.size(); ++i) {
        const Candidate& candidate = introduction.candidates[i];
        if (i > 0) line += ',';
        line += '{';
        AppendMember(line, "ip", candidate.endpoint.ip);
        line += ",\"port\":" + std::to_string(candidate.endpoint.port) + ',';
        AppendMember(line, "type", candidate.type);
        line += '}';
    }
    line += "]}\n";
    return line;
}

}  // namespace vorlyn::rendezvous
