#include "managed/enrollment/exchange.h"

#include <optional>
#include <utility>

#include "foundation/json.h"
#include "foundation/utf8.h"
#include "managed/enrollment/wipe.h"

namespace vorlyn::enrollment {

namespace {

constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxAnswerBytes = 8192;

bool ValidFacts(const Facts& facts) {
    if (facts.name.empty() || facts.name.size() > kMaxNameBytes || !IsWellFormedUtf8(facts.name)) return false;
    if (facts.version.size() > kMaxVersionBytes || !IsWellFormedUtf8(facts.version)) return false;
    for (const char c : facts.name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

void AppendMember(std::string& out, std::string_view name, std::string_view value) {
    out += ',';
    AppendQuoted(out, name);
    out += ':';
    AppendQuoted(out, value);
}

// The accepted answer applied to a copy of `state`; nullopt when the answer breaks a rule.
std::optional<State> AcceptedState(const State& state, std::string_view body) {
    if (body.size() > kMaxAnswerBytes) return std::nullopt;
    json::Json document;
    std::optional<State> next;
    try {
        json::Reader reader{.data = body.data(), .size = body.size()};
        document = reader.Read();
        if (std::get<long long>(document.At("schemaVersion")) != 1) json::Invalid();
        if (json::Text(document, "installationId", 64, false) != state.installationId) json::Invalid();
        if (json::Text(document, "remoteId", 9, false) != state.remoteId) json::Invalid();
        State copy = state;
        copy.deviceId = json::Id(document, "deviceId");
        copy.companyId = json::Id(document, "companyId");
        copy.customerId = json::Id(document, "customerId");
        next = std::move(copy);
    } catch (...) {
        // An unreadable answer, a missing member or one of the wrong kind.
    }
    WipeJson(document);
    if (!next) return std::nullopt;

    const bool recovering = !state.recoveryDeviceId.empty();
    if (recovering && (next->deviceId != state.recoveryDeviceId || next->companyId != state.recoveryCompanyId)) {
        WipeState(*next);
        return std::nullopt;
    }
    if (!state.deviceId.empty() && (next->deviceId != state.deviceId || next->companyId != state.companyId)) {
        WipeState(*next);
        return std::nullopt;
    }
    WipeText(next->deploymentCode);
    next->deploymentCode.clear();
    next->rejectionHttpStatus = 0;
    next->rejectionDetails = {};
    return next;
}

}  // namespace

bool IsRefusal(std::uint32_t status) {
    return status == 401 || status == 403 || status == 409 || status == 410 || status == 422;
}

std::string RequestBody(const State& state, const Facts& facts) {
    std::string body = "{\"schemaVersion\":1";
    AppendMember(body, "installationId", state.installationId);
    AppendMember(body, "remoteId", state.remoteId);
    AppendMember(body, "identityFingerprint", state.identityFingerprint);
    AppendMember(body, "name", facts.name);
    AppendMember(body, "platform", facts.platform);
    AppendMember(body, "version", facts.version);
    body += facts.unattendedConfigured ? ",\"unattendedConfigured\":true" : ",\"unattendedConfigured\":false";
    body += facts.serviceReady ? ",\"serviceReady\":true" : ",\"serviceReady\":false";
    if (!state.deviceId.empty()) {
        AppendMember(body, "deviceId", state.deviceId);
    } else {
        AppendMember(body, "hostToken", state.hostToken);
    }
    body += '}';
    return body;
}

// Nothing is sent for an invalid or blocked state or for facts that break their limits. A refusal
// blocks the state and is saved; a registered state keeps the block in memory even when the save
// fails, so that it holds for this run. Only 200, and 201 to an enrolment, are successes; the answer
// must name this installation and, for a registered or recovering machine, the same device and company.
Outcome Exchange(State& state, const Facts& facts, const Transport& transport, const Save& save) {
    if (!ValidState(state) || state.blocked) return Outcome::Refused;
    if (!ValidFacts(facts)) return Outcome::Invalid;

    const bool enrol = state.deviceId.empty();
    Response response;
    try {
        std::string body = RequestBody(state, facts);
        response = transport(enrol, enrol ? state.deploymentCode : state.hostToken, body);
        WipeText(body);
    } catch (...) {
        return Outcome::Unavailable;
    }

    if (IsRefusal(response.status)) {
        State refused = state;
        refused.blocked = true;
        refused.rejectionHttpStatus = response.status;
        refused.rejectionDetails = InspectRejection(response.body);
        if (save(refused)) {
            WipeState(state);
            state = std::move(refused);
            return Outcome::Refused;
        }
        if (enrol) {
            WipeState(refused);
        } else {
            WipeState(state);
            state = std::move(refused);
        }
        return Outcome::StorageFailed;
    }
    if (response.status != 200 && !(response.status == 201 && enrol)) return Outcome::Unavailable;

    std::optional<State> next = AcceptedState(state, response.body);
    if (!next || !ValidState(*next)) {
        if (next) WipeState(*next);
        return Outcome::Invalid;
    }
    if (!save(*next)) {
        WipeState(*next);
        return Outcome::StorageFailed;
    }
    WipeState(state);
    state = std::move(*next);
    return Outcome::Accepted;
}

}  // namespace vorlyn::enrollment
