// The two actions that make or replace the machine record: "migrate" and "configure".

#include <string>

#include "foundation/json.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "managed/controller/controller.h"
#include "managed/controller/verifier.h"
#include "managed/enrollment/state.h"

namespace vorlyn::machine {
namespace {

// A request with a member outside this list is refused as a whole with 64.
constexpr std::string_view kConfigureMembers[] = {"acceptTermsVersion", "background", "keepAwake",
                                                  "uiMode",             "password",   "identityMode"};

bool Allowed(std::string_view name) {
    for (auto allowed : kConfigureMembers) {
        if (name == allowed) return true;
    }
    return false;
}

// Wipes the parsed settings, the password among them, however the action ends.
struct WipedJson {
    json::Json value;
    ~WipedJson() { WipeJson(value); }
};

}  // namespace

// Sending the record again is harmless to the stored one: with an equal key the answer is 0 and
// nothing is written, even if other fields differ. A different key gives 77 identity_conflict, so
// a stored identity is not replaced.
Reply Controller::Migrate(const std::optional<Record>& stored, std::string_view input) {
    const auto record = Decode(input);
    if (!record) return ResultLocked(kReplyDataError);
    if (stored) {
        if (stored->key == record->key) return ResultLocked(kReplyOk);
        return ResultLocked(kReplyNoPermission, "identity_conflict");
    }
    const bool blocks = record->blocked || (record->enrollment && enrollment::BlocksAccess(*record->enrollment));
    // The marker comes before the record, so a failure between the two writes leaves the machine
    // blocked instead of losing the imported block.
    if (blocks && !store_->SetBlocked(true)) return ResultLocked(kReplyIoError);
    return ResultLocked(store_->Write(*record) ? kReplyOk : kReplyIoError);
}

// Works on a copy of the stored record, so members missing from the request keep their stored
// values, and a refusal before the final write changes nothing in the store. A background or
// keepAwake that is not a boolean throws, which Execute answers with 64.
Reply Controller::Configure(const std::optional<Record>& stored, std::string_view input) {
    WipedJson settings{json::Reader{.data = input.data(), .size = input.size()}.Read()};
    const auto& members = std::get<json::Object>(settings.value);  // not an object: bad_variant_access, 64
    for (const auto& [name, value] : members) {
        if (!Allowed(name)) return ResultLocked(kReplyUsage);
    }
    const auto has = [&members](const char* name) { return members.contains(name); };

    // Required in each request, even when the stored record already carries the current terms.
    if (json::Text(settings.value, "acceptTermsVersion", 32, false) != kTerms) return ResultLocked(kReplyUsage);

    Record record = stored.value_or(Record{});
    // A first record gets a new device key only when the request says so with identityMode "new".
    // Once a record exists, identityMode is accepted but not read, and the key stays.
    if (!stored) {
        if (!has("identityMode") || json::Text(settings.value, "identityMode", 16, false) != "new") {
            return ResultLocked(kReplyConfiguration, "identity_migration_required");
        }
        record.key = Random();
        // An empty key means that no random text could be made; such a record must not be stored.
        if (record.key.empty()) return ResultLocked(kReplyIoError);
    }
    record.terms = kTerms;
    if (has("background")) record.background = std::get<bool>(settings.value.At("background"));
    if (has("keepAwake")) record.keepAwake = std::get<bool>(settings.value.At("keepAwake"));
    if (has("uiMode")) {
        const std::string mode = json::Text(settings.value, "uiMode", 16, false);
        if (mode != "visible" && mode != "background") return ResultLocked(kReplyUsage);
        record.uiMode = mode;
    }
    if (has("password")) {
        // get_if instead of get, so that a password of the wrong type is also answered with
        // invalid_password and not with the bare 64 of an exception.
        const auto* password = std::get_if<std::string>(&settings.value.At("password"));
        if (!password || !ValidPassword(*password)) return ResultLocked(kReplyUsage, "invalid_password");
        if (!SetVerifier(record, *password)) return ResultLocked(kReplyIoError);
    }
    // The configure action answers a stored configuration with 78, not 0.
    return ResultLocked(store_->Write(record) ? kReplyConfiguration : kReplyIoError);
}

}  // namespace vorlyn::machine
