/*
 * Writes the machine record as JSON text and reads it back under strict rules. Decode parses the
 * text, DecodeDocument checks members and values, and an enrollment is turned back into text for
 * its own decoder, then compared with the record's key. A single broken rule refuses the whole
 * record; nothing is repaired or partly returned. Buffers that held secrets are wiped on the way
 * out, and Encode sizes its output beforehand for the same reason.
 */
#include "managed/machine/record.h"

#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "foundation/json.h"
#include "managed/control/quote.h"
#include "managed/control/wipe.h"
#include "managed/enrollment/wipe.h"
#include "foundation/json_compact.h"
#include "net/auth/unattended_auth_manager.h"

namespace vorlyn::machine {

namespace {

std::span<const std::uint8_t> AsBytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Both 32 bytes of hexadecimal and a usable password verifier.
bool UsableVerifier(std::string_view saltHex, std::string_view verifierHex) {
    std::string salt = Bytes(saltHex);
    std::string verifier = Bytes(verifierHex);
    // The sizes are tested first, so the verifier check is only reached with two 32-byte values.
    const bool usable = salt.size() == 32 && verifier.size() == 32 &&
                        auth::UnattendedAuthManager::IsUsableVerifier(AsBytes(salt), AsBytes(verifier));
    WipeText(salt);
    WipeText(verifier);
    return usable;
}

bool Flag(const json::Json& object, const char* name) { return std::get<bool>(object.At(name)); }

// The enrollment member as its own text, decoded; nothing when it is not a valid state of this key.
std::optional<enrollment::State> DecodeEnrollment(const json::Json& value, std::string_view key,
                                                  std::size_t sourceSize) {
    std::string text;
    text.reserve(3 * sourceSize);  // an escape grows at most threefold ("\n" to "\u000a"): no reallocation
    json::AppendCompact(text, value);
    auto state = enrollment::DecodeState(text);
    WipeText(text);
    // Ties the enrollment to this key: its stored ID and fingerprint must equal those derived from
    // the key. A record whose key was exchanged while the old enrollment stayed is refused.
    if (state && (state->remoteId != RemoteId(key) || state->identityFingerprint != Fingerprint(key))) {
        // The wipe needs the live object, so it comes before the reset.
        enrollment::WipeState(*state);
        state.reset();
    }
    return state;
}

// Every rule of the file over the parsed document; throws for a missing member or a wrong kind.
std::optional<Record> DecodeDocument(const json::Json& document, std::size_t sourceSize) {
    const auto& object = std::get<json::Object>(document);
    const auto& schema = document.At("schema");
    // The kind is tested before the value, so a schema given as text is refused here without an
    // exception.
    if (schema.index() != 2 || std::get<long long>(schema) != 1) return std::nullopt;
    const bool hasKeepAwake = object.contains("keepAwake");
    const bool hasUiMode = object.contains("uiMode");
    // Eight members are required and two optional. With only keepAwake present the count must be
    // 9; an unknown member raises it and is refused, while a missing required one cannot be hidden
    // by an extra, since reading it throws.
    if (object.size() != 8u + hasKeepAwake + hasUiMode) return std::nullopt;

    Record record;
    record.key = json::Text(document, "key", 64, false);
    record.salt = json::Text(document, "salt", 64, true);
    record.verifier = json::Text(document, "verifier", 64, true);
    record.terms = json::Text(document, "terms", 32, true);
    record.background = Flag(document, "background");
    record.blocked = Flag(document, "blocked");
    // An absent keepAwake reads as false and an absent uiMode as "background", not as the true and
    // "visible" that a new Record starts with.
    record.keepAwake = hasKeepAwake && Flag(document, "keepAwake");
    record.uiMode = hasUiMode ? json::Text(document, "uiMode", 16, false) : "background";
    const auto& enrollmentValue = document.At("enrollment");

    if (record.uiMode != "visible" && record.uiMode != "background") return std::nullopt;
    if (!enrollment::ValidSecret(record.key)) return std::nullopt;
    if (!record.terms.empty() && record.terms != kTerms) return std::nullopt;
    // Salt and verifier come as a pair. Both empty is valid and skips the verifier check below.
    if (record.salt.empty() != record.verifier.empty()) return std::nullopt;
    if (!record.salt.empty() && !UsableVerifier(record.salt, record.verifier)) return std::nullopt;
    // Only an object or null is accepted. An object that does not decode fails the record instead
    // of being treated as no enrollment.
    if (enrollmentValue.index() == 4) {
        record.enrollment = DecodeEnrollment(enrollmentValue, record.key, sourceSize);
        if (!record.enrollment) return std::nullopt;
    } else if (enrollmentValue.index() != 0) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

// Runs for temporaries and moved-from records too, so short-lived copies of a record are also
// wiped.
Record::~Record() {
    WipeText(key);
    WipeText(salt);
    WipeText(verifier);
    if (enrollment) enrollment::WipeState(*enrollment);
}

std::string Encode(const Record& record) {
    std::string enrollmentText = record.enrollment ? enrollment::EncodeState(*record.enrollment) : "null";
    // Sized once, so that no reallocation leaves a copy of the secrets behind.
    constexpr std::size_t kFixed = sizeof R"({"schema":1,"key":,"salt":,"verifier":,"terms":,"background":false,)"
                                   R"("blocked":false,"keepAwake":false,"uiMode":,"enrollment":})";
    std::string out;
    // An upper bound: kFixed counts each flag as "false", the longer word, and includes the
    // literal's terminating zero.
    out.reserve(kFixed + QuotedSize(record.key) + QuotedSize(record.salt) + QuotedSize(record.verifier) +
                QuotedSize(record.terms) + QuotedSize(record.uiMode) + enrollmentText.size());
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    out += R"({"schema":1,"key":)";
    AppendQuoted(out, record.key);
    out += R"(,"salt":)";
    AppendQuoted(out, record.salt);
    out += R"(,"verifier":)";
    AppendQuoted(out, record.verifier);
    out += R"(,"terms":)";
    AppendQuoted(out, record.terms);
    out += R"(,"background":)";
    out += flag(record.background);
    out += R"(,"blocked":)";
    out += flag(record.blocked);
    out += R"(,"keepAwake":)";
    out += flag(record.keepAwake);
    out += R"(,"uiMode":)";
    AppendQuoted(out, record.uiMode);
    out += R"(,"enrollment":)";
    out += enrollmentText;
    out += '}';
    // The enrollment text is a second copy of data now in the output, which the caller must wipe.
    WipeText(enrollmentText);
    return out;
}

std::optional<Record> Decode(std::string_view text) {
    // Checked before parsing; it also limits the threefold buffer in DecodeEnrollment to 49152
    // bytes.
    if (text.size() > kMaxRecordBytes) return std::nullopt;
    // Both live outside the try, so the parsed tree is wiped on success and failure alike.
    json::Json document;
    std::optional<Record> record;
    try {
        json::Reader reader{text.data(), text.size()};
        document = reader.Read();
        record = DecodeDocument(document, text.size());
    } catch (...) {
        // Any exception, including a failed allocation, ends as an empty result, which keeps the
        // promise that Decode does not throw.
        record.reset();
    }
    WipeJson(document);
    return record;
}

}  // namespace vorlyn::machine
