/*
 * Turns JSON text back into an enrollment. The parser builds a document, Read copies its members
 * into a State, and ValidState then judges the record as a whole. Failures on the way, thrown or
 * returned, end as an empty optional, so a caller cannot tell them apart. The parsed document is
 * wiped on success as well as on failure, because it holds the same secrets as the state.
 */
#include <optional>
#include <string>
#include <variant>

#include "foundation/json.h"
#include "managed/enrollment/state.h"
#include "managed/enrollment/wipe.h"

namespace vorlyn::enrollment {
namespace {

constexpr std::size_t kMaxStateBytes = 8192;
constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr long long kMaxHttpStatus = 599;
constexpr std::size_t kMaxFormatBytes = 16;
constexpr std::size_t kMaxReasonBytes = 40;

// std::get throws for a value of another kind, so a number such as 1 does not pass as a flag.
bool Flag(const json::Json& value) { return std::get<bool>(value); }

RejectionDetails ReadDetails(const json::Json& value) {
    RejectionDetails details;
    details.format = json::Text(value, "format", kMaxFormatBytes, true);
    details.reason = json::Text(value, "reason", kMaxReasonBytes, true);
    // Neither the count nor the spelling of the names is tested here; ValidRejectionDetails does
    // both later.
    for (const json::Json& field : std::get<json::Array>(value.At("fields"))) {
        details.fields.push_back(std::get<std::string>(field));
    }
    return details;
}

// Fills `state` from `document`; throws for a missing member, a wrong kind or a broken limit.
void Read(const json::Json& document, State& state) {
    const json::Json& version = document.At("schemaVersion");
    if (std::get<long long>(version) != 1) json::Invalid();

    // These sizes only bound what is read; exact lengths, alphabets and the links between members
    // are left to ValidState.
    state.installationId = json::Text(document, "installationId", 64, false);
    state.remoteId = json::Text(document, "remoteId", 9, false);
    state.identityFingerprint = json::Text(document, "identityFingerprint", 64, false);
    state.hostToken = json::Text(document, "hostToken", 64, false);
    state.deploymentCode = json::Text(document, "deploymentCode", 64, true);
    state.deviceId = json::Text(document, "deviceId", kMaxIdentifierBytes, true);
    state.companyId = json::Text(document, "companyId", kMaxIdentifierBytes, true);
    state.customerId = json::Text(document, "customerId", kMaxIdentifierBytes, true);
    state.blocked = Flag(document.At("blocked"));
    state.deploymentCodeHash = json::Text(document, "deploymentCodeHash", 64, false);

    // The members from here on may be absent and then keep the defaults of State: without
    // rejectionHttpStatus the status stays 0.
    const auto& members = std::get<json::Object>(document);
    if (members.contains("recoveryDeviceId")) {
        state.recoveryDeviceId = json::Text(document, "recoveryDeviceId", kMaxIdentifierBytes, true);
    }
    if (members.contains("recoveryCompanyId")) {
        state.recoveryCompanyId = json::Text(document, "recoveryCompanyId", kMaxIdentifierBytes, true);
    }
    if (members.contains("restoreAccessPending")) {
        state.restoreAccessPending = Flag(document.At("restoreAccessPending"));
    }
    if (members.contains("rejectionHttpStatus")) {
        const long long status = std::get<long long>(document.At("rejectionHttpStatus"));
        // The range is tested before the cast to 32 bits, where 4294967697 would wrap round to an
        // acceptable 401.
        if (status < 0 || status > kMaxHttpStatus) json::Invalid();
        state.rejectionHttpStatus = static_cast<std::uint32_t>(status);
    }
    if (members.contains("rejectionDetails")) state.rejectionDetails = ReadDetails(document.At("rejectionDetails"));
}

}  // namespace

std::optional<State> DecodeState(std::string_view text) {
    if (text.size() > kMaxStateBytes) return std::nullopt;
    // Both objects live outside the try block so that the wiping below still reaches them when
    // Read throws halfway through.
    json::Json document;
    State state;
    bool read = false;
    try {
        json::Reader reader{.data = text.data(), .size = text.size()};
        document = reader.Read();
        Read(document, state);
        read = true;
    } catch (...) {
        // A malformed text, a missing member or a wrong kind: no state.
    }
    WipeJson(document);
    if (!read || !ValidState(state)) {
        WipeState(state);
        return std::nullopt;
    }
    return state;
}

}  // namespace vorlyn::enrollment
