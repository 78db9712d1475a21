/*
 * Builds the machine status as JSON text by plain appending, without a document tree. StatusJson
 * opens the object with fixed members, and the two AppendMember overloads then add a comma and one
 * member at a time. Without a stored record, the members that depend on it fall back to false,
 * empty or default values, so the set of top-level members stays the same. The two last functions
 * work on finished object text, by position and by prefix.
 */
#include "managed/controller/status_json.h"

#include "managed/control/quote.h"
#include "managed/enrollment/state.h"

namespace vorlyn::machine {
namespace {

void AppendMember(std::string& out, std::string_view name, bool value) {
    out += ",\"";
    out += name;
    out += value ? "\":true" : "\":false";
}

// A bare string literal as the value would choose the bool overload, since pointer to bool is a
// standard conversion and wins over the one to string_view. Pass a string or string_view.
void AppendMember(std::string& out, std::string_view name, std::string_view text) {
    out += ",\"";
    out += name;
    out += "\":";
    AppendQuoted(out, text);
}

}  // namespace

std::string StatusJson(const std::optional<Record>& stored, const StatusFacts& facts) {
    const bool configured = stored.has_value();
    std::string out = R"({"scope":"machine","installed":true,"service_running":true)";
    AppendMember(out, "backend_contract_confirmed", facts.platformKnown && facts.contractConfirmed);
    AppendMember(out, "company_registration_enabled", facts.platformKnown);
    // With the platform known and the contract unconfirmed, the three members read false, true,
    // true; with the platform unknown, all three are false.
    AppendMember(out, "company_registration_testing", facts.platformKnown && !facts.contractConfirmed);
    AppendMember(out, "configured", configured);
    AppendMember(out, "terms_accepted", configured && stored->terms == kTerms);
    AppendMember(out, "remote_id", configured ? RemoteId(stored->key) : std::string());
    AppendMember(out, "background_enabled", configured && stored->background);
    AppendMember(out, "keep_awake_enabled", configured && stored->keepAwake);
    AppendMember(out, "ui_mode", configured ? std::string_view(stored->uiMode) : std::string_view("visible"));
    AppendMember(out, "unattended_configured", configured && !stored->verifier.empty());
    AppendMember(out, "access_blocked", facts.accessBlocked);
    out += ",\"enrollment\":";
    if (configured && stored->enrollment) {
        out += enrollment::StatusJson(*stored->enrollment);
    } else {
        out += R"({"state":"not_enrolled"})";
    }
    AppendMember(out, "remote_connection_tested", false);
    AppendMember(out, "restart_recovery_tested", false);
    AppendMember(out, "filevault_preboot_supported", false);
    out += '}';
    return out;
}

void InsertFirstMember(std::string& body, std::string_view member) {
    std::string text(member);
    text += ',';
    // Position 1 is just after the opening brace. The comma is added unconditionally, so `body`
    // needs a member already: "a":1 put into {"b":2} gives {"a":1,"b":2}.
    body.insert(1, text);
}

bool StartsWithError(std::string_view body) {
    // The bytes are compared exactly, so white space before the key gives false.
    return body.starts_with(R"({"error":)");
}

}  // namespace vorlyn::machine
