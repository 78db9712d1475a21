/*
 * Reduces a refusal body to a format, at most one reason and a list of request fields.
 * InspectRejection first sorts out bodies not worth parsing, then reads the top-level members and
 * hands error containers to InspectErrors, which calls itself for nested ones. Both pass candidate
 * texts to RecognizeReason, and field names end up in AddField, the single gate to the field list.
 * All of them write into one RejectionDetails, so what was found earlier can affect what a later
 * text may set.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "managed/enrollment/exchange.h"

namespace vorlyn::enrollment {

namespace {

constexpr std::size_t kMaxRejectionBodyBytes = 8192;
constexpr std::size_t kMaxReasonTextBytes = 160;
// InspectErrors starts at depth 0 for a top-level container, so depths 0 to 4 are read; each list
// and each of its elements uses up a level.
constexpr int kMaxErrorDepth = 5;

// The server's own wording, matched after lowering the case and dropping trailing spaces and stops.
constexpr std::array<std::string_view, 9> kPlatformPhrases = {
    "invalid_platform",          "unsupported_platform",           "platform_not_supported",
    "invalid platform",          "unsupported platform",           "the selected platform is invalid",
    "platform must be windows",  "only windows is supported",      "only windows platform is supported"};
constexpr std::array<std::string_view, 8> kValidationPhrases = {
    "invalid_request",  "invalid_payload",   "invalid request",         "invalid payload",
    "validation_error", "validation_failed", "invalid request payload", "the given data was invalid"};
constexpr std::array<std::string_view, 3> kDeploymentCodeReasons = {
    "invalid_deployment_code", "expired_deployment_code", "revoked_deployment_code"};
constexpr std::array<std::string_view, 4> kReasonKeys = {"message", "code", "error", "detail"};
constexpr std::array<std::string_view, 6> kErrorContainerKeys = {"error",   "errors",     "issues",
                                                                  "detail",  "details",    "violations"};
constexpr std::array<std::string_view, 5> kFieldPointerKeys = {"field", "propertyPath", "path", "loc", "param"};

template <std::size_t N>
bool RejectionOneOf(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::ranges::find(set, text) != set.end();
}

// Names outside kFields and repeats are dropped without notice, so callers may offer any key or
// text they meet.
void AddField(RejectionDetails& details, std::string_view name) {
    if (std::ranges::find(kFields, name) == std::end(kFields)) return;
    if (std::ranges::find(details.fields, name) != details.fields.end()) return;
    details.fields.emplace_back(name);
}

// Takes the text by value because it is normalised in place: "Invalid Platform. " becomes "invalid
// platform" and gives platform_rejected. The length limit applies before trimming, and unlisted
// wording changes nothing.
void RecognizeReason(RejectionDetails& details, std::string text) {
    if (text.size() > kMaxReasonTextBytes) return;
    for (char& c : text) {
        // Only ASCII letters are lowered, which keeps the result independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (RejectionOneOf(kPlatformPhrases, text)) {
        details.reason = "platform_rejected";
        AddField(details, "platform");
        return;
    }
    if (RejectionOneOf(kValidationPhrases, text)) {
        // The general reason only fills a gap, while the platform and deployment code reasons
        // overwrite. "invalid_request" together with "expired_deployment_code" therefore gives the
        // latter in either order.
        if (details.reason.empty()) details.reason = "request_validation_failed";
        return;
    }
    if (RejectionOneOf(kDeploymentCodeReasons, text)) {
        // The text equals a listed constant at this point, so storing it brings in no free
        // wording.
        details.reason = text;
        AddField(details, "deploymentCode");
    }
}

// Tells whether a member named after a field reports a problem: {"name":["too long"]} does,
// {"name":[]} does not. Numbers, booleans, null and objects do not count.
bool NonEmptyListOrText(const json::Json& value) {
    if (const auto* list = std::get_if<json::Array>(&value)) return !list->empty();
    if (const auto* text = std::get_if<std::string>(&value)) return !text->empty();
    return false;
}

// A field pointer: a name, or a location list of one name or of "body" and a name.
void AddPointedField(RejectionDetails& details, const json::Json& value) {
    if (const auto* name = std::get_if<std::string>(&value)) {
        AddField(details, *name);
        return;
    }
    const auto* list = std::get_if<json::Array>(&value);
    if (list == nullptr) return;
    // ["name"] and ["body","name"] both point to name. ["query","name"] and longer paths are
    // ignored, since their last part need not be a request field.
    const bool pointer = list->size() == 1 || (list->size() == 2 && std::holds_alternative<std::string>((*list)[0]) &&
                                               std::get<std::string>((*list)[0]) == "body");
    if (!pointer) return;
    if (const auto* name = std::get_if<std::string>(&list->back())) AddField(details, *name);
}

void InspectErrors(const json::Json& value, RejectionDetails& details, int depth) {
    if (depth >= kMaxErrorDepth) return;
    if (const auto* object = std::get_if<json::Object>(&value)) {
        for (const auto& [key, member] : *object) {
            // The checks in this loop are independent, as one key can play several parts: "detail"
            // holding text may give a reason, and holding a list it is walked.
            if (NonEmptyListOrText(member)) AddField(details, key);
            if (RejectionOneOf(kFieldPointerKeys, key)) AddPointedField(details, member);
            if (RejectionOneOf(kReasonKeys, key)) {
                if (const auto* text = std::get_if<std::string>(&member)) RecognizeReason(details, *text);
            }
            if (RejectionOneOf(kErrorContainerKeys, key)) InspectErrors(member, details, depth + 1);
        }
    } else if (const auto* list = std::get_if<json::Array>(&value)) {
        for (const json::Json& element : *list) InspectErrors(element, details, depth + 1);
    }
}

}  // namespace

// Only the closed vocabularies above survive: the server's free text never reaches the state.
RejectionDetails InspectRejection(std::string_view body) {
    RejectionDetails details;
    if (body.empty()) {
        details.format = "empty";
        return details;
    }
    if (body.size() > kMaxRejectionBodyBytes) {
        details.format = "too_large";
        return details;
    }
    const std::size_t start = body.find_first_not_of(" \t\n\r");
    // Setting bit 0x20 turns '[' (0x5B) into '{' (0x7B), so this one comparison lets both objects
    // and lists through to the parser.
    if (start == std::string_view::npos || (body[start] | 0x20) != '{') {
        details.format = "non_json";
        return details;
    }
    try {
        json::Reader reader{.data = body.data(), .size = body.size()};
        const json::Json document = reader.Read();
        details.format = "json";
        if (const auto* object = std::get_if<json::Object>(&document)) {
            // Top-level keys serve only as reasons or containers. Field names are taken only
            // inside an error container, because a top-level member of that name need not be a
            // complaint about it.
            for (const auto& [key, value] : *object) {
                if (RejectionOneOf(kReasonKeys, key)) {
                    if (const auto* text = std::get_if<std::string>(&value)) RecognizeReason(details, *text);
                }
                if (RejectionOneOf(kErrorContainerKeys, key)) InspectErrors(value, details, 0);
            }
        }
    } catch (...) {
        // A fresh value is returned so that nothing recorded before the exception remains.
        return RejectionDetails{.format = "invalid_json", .reason = {}, .fields = {}};
    }
    // Sorting makes the list independent of the order in which the body names the fields.
    std::ranges::sort(details.fields);
    return details;
}

}  // namespace vorlyn::enrollment
