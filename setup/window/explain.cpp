/*
 * Turns a reply's code and JSON body into the sentence shown to the person, and decides whether a
 * save counts as done. Explain goes from the most specific source to the least: a known "error"
 * word, then the details of a refused enrolment, then the reply code alone. Succeeded reads the
 * same body but is stricter about it than about the text. Both parse the body through ReadBody, so
 * a malformed body becomes an absent one instead of an exception.
 */
#include "setup/window/explain.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "foundation/json.h"
#include "managed/control/reply_codes.h"
#include "managed/enrollment/state.h"

namespace vorlyn::setupwindow {
namespace {

// Searched from the top for an exact match with the body's "error" word. A word that is not listed
// is not shown to the person; Explain then goes on to the reply code.
constexpr std::pair<std::string_view, std::string_view> kErrorTexts[] = {
    {"backend_contract_unconfirmed",
     "Company registration is not available in this test build. No deployment code was submitted. You can continue "
     "and test using this computer’s device ID."},
    {"identity_conflict",
     "This installation already has a different machine identity. It has been preserved; ask your administrator to "
     "review the migration."},
    {"existing_user_identity_migration_required",
     "This installation needs its previous device ID. Open setup under the original user account to preserve it."},
    {"identity_migration_required",
     "This installation needs its previous device ID. Open setup under the original user account to preserve it."},
    {"existing_identity_unavailable",
     "Previous setup data exists, but its device ID could not be read. Check the original user account and its "
     "secret store, then try again. No ID has been replaced."},
    {"identity_state_changed",
     "The saved identity changed while setup was open. Try Save and continue again; no ID has been replaced."},
    {"unattended_password_required",
     "The existing installation has no unattended password. Enter one before enabling background access."},
    {"administrator_authorization_cancelled",
     "Administrator authorization was cancelled. You can resume setup later."},
    {"administrator_required",
     "Administrator approval could not be verified. Try again and approve the system dialog. Your setup has "
     "not been saved."},
    {"administrator_authorization_failed",
     "Administrator approval could not be verified. Try again and approve the system dialog. Your setup has "
     "not been saved."},
};

// Gives a value only when the body is a JSON object, which is what lets Member be called on the
// result without a further check. Arrays, bare strings and text that makes the reader throw a
// runtime_error all give nullopt.
std::optional<json::Json> ReadBody(std::string_view body) {
    try {
        json::Reader reader;
        reader.data = body.data();
        reader.size = body.size();
        json::Json value = reader.Read();
        if (!std::holds_alternative<json::Object>(value)) return std::nullopt;
        return value;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// `object` must hold an object, or std::get throws; callers pass ReadBody's result or a value they
// have tested. The returned pointer points into `object` and is valid only as long as that is.
const json::Json* Member(const json::Json& object, const char* name) {
    const json::Object& members = std::get<json::Object>(object);
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

std::string GenericRejection(long long status) {
    return "The server rejected company registration (HTTP " + std::to_string(status) +
           "). Ask your administrator to check the deployment code and Linux support.";
}

// The text for a refused enrolment, or none when the body does not name one.
std::optional<std::string> RejectionText(const json::Json& body) {
    // Returning nullopt up to the range check below means "not a refused enrolment", and Explain
    // falls back to the reply code. After that check the function always returns a text, at least
    // the generic one.
    const json::Json* enrollment = Member(body, "enrollment");
    if (enrollment == nullptr || !std::holds_alternative<json::Object>(*enrollment)) return std::nullopt;
    const json::Json* status = Member(*enrollment, "rejection_http_status");
    const json::Json* endpoint = Member(*enrollment, "rejection_endpoint");
    if (status == nullptr || endpoint == nullptr || !std::holds_alternative<long long>(*status) ||
        !std::holds_alternative<std::string>(*endpoint)) {
        return std::nullopt;
    }
    const long long http = std::get<long long>(*status);
    // Only HTTP error statuses of the "enrol" endpoint count: 422 goes on, while 302 or another
    // endpoint gives nullopt.
    if (std::get<std::string>(*endpoint) != "enrol" || http < 400 || http > 599) return std::nullopt;
    enrollment::RejectionDetails details;
    try {
        // The details are optional. A missing record gives the generic text, and so does a member
        // of the wrong type, because std::get throws bad_variant_access and the handler below
        // catches it.
        const json::Json* record = Member(*enrollment, "rejection_details");
        if (record == nullptr) return GenericRejection(http);
        details.format = std::get<std::string>(record->At("format"));
        details.reason = std::get<std::string>(record->At("reason"));
        for (const json::Json& field : std::get<json::Array>(record->At("fields"))) {
            details.fields.push_back(std::get<std::string>(field));
        }
    } catch (const std::exception&) {
        return GenericRejection(http);
    }
    // The field names are put into the sentence further down, so the details must pass this check
    // before any of them is shown.
    if (!enrollment::ValidRejectionDetails(details)) return GenericRejection(http);
    // Matches a list that holds "platform" and nothing else. If it is reported together with
    // another field, the text below names them all, unless the reason itself is
    // "platform_rejected".
    if (details.reason == "platform_rejected" || details.fields == std::vector<std::string>{"platform"}) {
        return "The server rejected the Linux platform field (HTTP " + std::to_string(http) +
               "). Ask your administrator to check Linux support on the company server.";
    }
    if (details.fields.empty()) return GenericRejection(http);
    std::string joined;
    // The comma goes before every name but the first, so the fields "a" and "b" become "a, b".
    for (const std::string& field : details.fields) {
        if (!joined.empty()) joined += ", ";
        joined += field;
    }
    return "The server rejected company registration (HTTP " + std::to_string(http) +
           "). Fields reported by the server: " + joined +
           ". Give this message to your administrator; keep your deployment code private.";
}

}  // namespace

std::string Explain(const machine::Reply& reply) {
    const std::optional<json::Json> body = ReadBody(reply.body);
    std::optional<std::string> error;
    if (body) {
        // A member that is not a string leaves `error` empty, as if no word had been given.
        const json::Json* word = Member(*body, "error");
        if (word != nullptr && std::holds_alternative<std::string>(*word)) error = std::get<std::string>(*word);
    }
    if (error) {
        for (const auto& [name, text] : kErrorTexts) {
            if (*error == name) return std::string(text);
        }
    }
    // Reached when the table has no text for the word, so a known error takes precedence over the
    // enrolment details. Without usable details the switch supplies the general text for this
    // code.
    if (reply.code == machine::kReplyNoPermission && body) {
        if (std::optional<std::string> text = RejectionText(*body)) return *text;
    }
    switch (reply.code) {
        case machine::kReplyOk:
            return "Saved. Review the individual readiness checks below before testing remote access.";
        case machine::kReplyUsage:
            return "Check the terms acceptance and supplied values. Use a separate password of 12–256 bytes; leave it "
                   "blank only to preserve an existing password.";
        case machine::kReplyDataError:
            return "The identity or server response did not pass validation. Existing credentials and customer "
                   "mapping have been preserved.";
        case machine::kReplyTemporaryFailure:
            return "The service or network is temporarily unavailable. Pending registration is retained for a safe "
                   "retry.";
        case machine::kReplyNoPermission:
            return "The operation was not authorized. Check the administrator approval or contact your administrator "
                   "if company access is restricted.";
        // This code can come with a saved configuration, so it reads as success only without an
        // error word. With an unlisted word it leaves the switch and gets the closing text, as
        // unknown codes do.
        case machine::kReplyConfiguration:
            if (!error) {
                return "Configuration saved. Permissions, registration and a real remote test are separate checks.";
            }
            break;
        default:
            break;
    }
    return "Setup could not complete safely. Check the installation and protected storage, then refresh. No "
           "readiness test has been marked complete.";
}

// The code is tested first, so other replies are refused without parsing their body.
bool Succeeded(const machine::Reply& reply) {
    if (reply.code != machine::kReplyOk && reply.code != machine::kReplyConfiguration) return false;
    const std::optional<json::Json> body = ReadBody(reply.body);
    // The mere presence of the member counts, whatever its type: {"error":null} is not a success,
    // although Explain finds no word in it.
    return body && Member(*body, "error") == nullptr;
}

}  // namespace vorlyn::setupwindow
