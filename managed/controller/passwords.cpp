// The unattended-access password of the machine record: its rules, its verifier and the two actions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/utf8.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "managed/controller/controller.h"
#include "managed/controller/verifier.h"
#include "net/auth/unattended_auth_manager.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::machine {
namespace {

constexpr std::size_t kSaltBytes = 32;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The record keeps the salt as the text Random() gave, while the key derivation takes the bytes
// decoded from it. A decoded length other than 32 ends the work before the record is touched.
bool SetVerifier(Record& record, std::string_view password) {
    std::string salt = Random();
    std::string saltBytes = Bytes(salt);
    if (saltBytes.size() != kSaltBytes) return false;
    std::vector<std::uint8_t> verifier = auth::UnattendedAuthManager::DeriveKey(password, AsBytes(saltBytes));
    const bool usable = auth::UnattendedAuthManager::IsUsableVerifier(AsBytes(saltBytes), verifier);
    if (usable) {
        // Salt and verifier are replaced together, because a verifier can only be checked with the
        // salt it was derived from.
        record.salt = std::move(salt);
        record.verifier = Hex({reinterpret_cast<const char*>(verifier.data()), verifier.size()});
    }
    // The raw key and salt bytes are wiped whether or not they were usable; the record holds its
    // own text forms.
    platform::SecureWipe(verifier);
    WipeText(saltBytes);
    return usable;
}

Reply Controller::SetPassword(const Record& stored, std::string_view password) {
    if (stored.terms != kTerms) return ResultLocked(kReplyConfiguration, "configure_or_migrate_first");
    if (!ValidPassword(password)) return ResultLocked(kReplyUsage, "invalid_password");
    // The change is made on a copy, so a failed derivation or write leaves the caller's record as
    // it was.
    Record record = stored;
    if (!SetVerifier(record, password) || !store_->Write(record)) return ResultLocked(kReplyIoError);
    return Reply(kReplyOk, kEmptyBody);
}

Reply Controller::RemovePassword(const Record& stored, std::string_view input) {
    // Removal takes no input, so even one byte is a usage error, reported ahead of any problem
    // with the record.
    if (!input.empty()) return ResultLocked(kReplyUsage);
    if (stored.terms != kTerms) return ResultLocked(kReplyConfiguration, "configure_or_migrate_first");
    // While background is on, the password stays; the caller has to turn background off first.
    if (stored.background) return ResultLocked(kReplyConfiguration, "disable_background_first");
    Record record = stored;
    WipeText(record.salt);
    WipeText(record.verifier);
    if (!store_->Write(record)) return ResultLocked(kReplyIoError);
    return Reply(kReplyOk, kEmptyBody);
}

}  // namespace vorlyn::machine
