/*
 * Turns the service's JSON answers into a grant, credentials or an error text. The readers share
 * WithObject, which parses the body, refuses anything but an object and wipes the parsed tree. An
 * exception thrown inside a reader, as for a missing member or a wrong kind, therefore becomes an
 * empty optional and never reaches the caller.
 */
#include "managed/lease_reply.h"

#include <exception>
#include <variant>

#include "foundation/json.h"
#include "foundation/wipe.h"
#include "managed/enrollment/state.h"
#include "managed/machine/record.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::machineclient {

namespace {

constexpr std::size_t kMaxCredentialText = 64;

// Reads `body` as a JSON object and wipes the parsed strings afterwards, whatever `read` does.
template <typename Read>
auto WithObject(std::string_view body, Read read) -> decltype(read(std::declval<const json::Json&>())) {
    // Declared outside the try so that the catch block can still wipe whatever was parsed.
    json::Json value;
    try {
        json::Reader reader{.data = body.data(), .size = body.size()};
        value = reader.Read();
        if (value.index() != 4) {
            json::WipeJson(value);
            return std::nullopt;
        }
        // The result must hold its own copies, because the tree it was read from is wiped on the
        // next line.
        auto result = read(value);
        json::WipeJson(value);
        return result;
    } catch (const std::exception&) {
        json::WipeJson(value);
        return std::nullopt;
    }
}

}  // namespace

// Moving a grant copies the key array, so the moved-from object still holds the key until this
// runs.
ClaimGrant::~ClaimGrant() {
    platform::SecureWipe(key.data(), key.size());
    common::WipeText(lease);
    common::WipeText(salt);
    common::WipeText(verifier);
}

PulseCredentials::~PulseCredentials() {
    common::WipeText(salt);
    common::WipeText(verifier);
}

std::optional<ClaimGrant> ReadClaim(std::string_view body, bool background) {
    return WithObject(body, [background](const json::Json& object) -> std::optional<ClaimGrant> {
        // Built before the checks, so that each early return destroys it and wipes the fields
        // filled so far.
        std::optional<ClaimGrant> grant(std::in_place);
        grant->lease = json::Text(object, "lease", 64, false);
        if (!enrollment::ValidSecret(grant->lease)) return std::nullopt;
        // The member is a string that itself contains JSON: the record's text, which gets a full
        // parse of its own in Decode.
        const auto& credentials = std::get<std::string>(object.At("credentials"));
        auto record = machine::Decode(credentials);
        if (!record || record->blocked || (background && !record->background)) return std::nullopt;
        std::string key = machine::Bytes(record->key);
        // The loop below indexes both by the same count, so the lengths must agree first.
        if (key.size() != grant->key.size()) {
            common::WipeText(key);
            return std::nullopt;
        }
        for (std::size_t i = 0; i < key.size(); ++i) grant->key[i] = static_cast<std::uint8_t>(key[i]);
        common::WipeText(key);
        grant->salt = record->salt;
        grant->verifier = record->verifier;
        grant->background = record->background;
        grant->showDashboard = record->uiMode == "visible";
        return grant;
    });
}

std::optional<PulseCredentials> ReadPulse(std::string_view body) {
    return WithObject(body, [](const json::Json& object) -> std::optional<PulseCredentials> {
        std::optional<PulseCredentials> credentials(std::in_place);
        credentials->salt = json::Text(object, "salt", kMaxCredentialText, true);
        credentials->verifier = json::Text(object, "verifier", kMaxCredentialText, true);
        credentials->background = std::get<bool>(object.At("background"));
        return credentials;
    });
}

std::string ReplyError(std::string_view body) {
    return WithObject(body, [](const json::Json& object) -> std::optional<std::string> {
               const auto& members = std::get<json::Object>(object);
               const auto error = members.find("error");
               // A missing or non-string error yields an engaged empty string; value_or covers the
               // unreadable body, and callers see no difference.
               if (error == members.end() || error->second.index() != 3) return std::string();
               return std::get<std::string>(error->second);
           })
        .value_or(std::string());
}

}  // namespace vorlyn::machineclient
