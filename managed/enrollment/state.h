#pragma once

// The enrollment of this machine under a company at the account server: a plain value record with its
// validity rules and its JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_quote.h"

namespace vorlyn::enrollment {

// Why the account server refused an enrolment or heartbeat, boiled down to a closed vocabulary.
struct RejectionDetails {
    std::string format;               // "", "empty", "json", "non_json", "invalid_json" or "too_large"
    std::string reason;               // "" or one of the recognised reasons
    std::vector<std::string> fields;  // request field names, sorted, no duplicates, at most 12
};

struct State {
    std::string installationId;       // hex64, fresh for every enrolment
    std::string remoteId;             // 9 decimal digits, not all zeros
    std::string identityFingerprint;  // hex64
    std::string hostToken;            // hex64 secret: the credential of every heartbeat
    std::string deploymentCode;       // hex64 while pending, empty once registered
    std::string deviceId;             // empty while pending
    std::string companyId;
    std::string customerId;
    bool blocked = false;
    std::string deploymentCodeHash;   // hex64, kept after registration
    bool restoreAccessPending = false;
    std::uint32_t rejectionHttpStatus = 0;  // 0, 401, 403, 409, 410 or 422
    RejectionDetails rejectionDetails;
    std::string recoveryDeviceId;
    std::string recoveryCompanyId;
};

// The request field names the server may object to, in the order the request body lists them.
inline constexpr std::string_view kFields[] = {
    "schemaVersion", "installationId", "remoteId",    "identityFingerprint", "name",     "platform",
    "version",       "unattendedConfigured", "serviceReady", "hostToken", "deviceId", "deploymentCode"};

bool ValidState(const State& state);
// The state's JSON text; validity is not tested.
std::string EncodeState(const State& state);
// The state when `text` (at most 8192 bytes) obeys every rule and the result is valid; never throws.
std::optional<State> DecodeState(std::string_view text);

// Exactly 64 characters from 0-9 and a-f: the form of a deployment code and of every 32-byte secret text.
bool ValidSecret(std::string_view text);
// SHA-256 of a valid secret's 64 characters as lower-case hexadecimal; empty for anything else.
std::string CodeHash(std::string_view text);

// Blocked and registered.
bool BlocksAccess(const State& state);
// Whether an enrol (recover false) or recover (true) request replaces the stored enrollment.
bool NeedsFreshEnrollment(const State& state, bool recover);

bool ValidRejectionDetails(const RejectionDetails& details);
// {"format":…,"reason":…,"fields":[…]}, or "{}" for invalid details.
std::string RejectionDetailsJson(const RejectionDetails& details);

// The enrollment's part of the machine status: state, identifiers and the last refusal.
std::string StatusJson(const State& state);

// The enrollment writers quote their strings as the machine texts do.
using json::AppendQuoted;
using json::Quote;
using json::QuotedSize;

}  // namespace vorlyn::enrollment
