// libFuzzer target: the service's reading of the machine record "state.json". An accepted record keeps the
// file's rules, and its own text reads back to the same record, as the store's write relies on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "managed/enrollment/state.h"
#include "managed/machine/record.h"

namespace {

using namespace vorlyn::machine;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = Decode(text);
    if (!record) return 0;
    Require(size <= kMaxRecordBytes);
    Require(vorlyn::enrollment::ValidSecret(record->key));
    Require(record->terms.empty() || record->terms == kTerms);
    Require(record->salt.empty() == record->verifier.empty());
    Require(record->salt.empty() || (Bytes(record->salt).size() == 32 && Bytes(record->verifier).size() == 32));
    Require(record->uiMode == "visible" || record->uiMode == "background");
    if (record->enrollment) {
        Require(record->enrollment->remoteId == RemoteId(record->key));
        Require(record->enrollment->identityFingerprint == Fingerprint(record->key));
    }
    const std::string encoded = Encode(*record);
    const auto again = Decode(encoded);
    Require(again.has_value() && Encode(*again) == encoded);
    return 0;
}
