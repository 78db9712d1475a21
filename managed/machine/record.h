#pragma once

// The machine record: the machine-wide configuration the privileged service owns ("state.json"), and the
// small byte and text helpers the channel, the controller and the client share.

#include <optional>
#include <string>
#include <string_view>

#include "managed/enrollment/state.h"

namespace vorlyn::machine {

// The only terms version the setup accepts and sends.
inline constexpr std::string_view kTerms = "2026-10-08.1";
inline constexpr std::size_t kMaxRecordBytes = 16384;

struct Record {
    std::string key;       // the device key: 64 lower-case hexadecimal characters of 32 random bytes
    std::string salt;      // 64 hexadecimal characters, or empty with `verifier`
    std::string verifier;  // 64 hexadecimal characters, or empty with `salt`
    std::string terms;     // empty or kTerms
    bool background = false;
    bool blocked = false;
    bool keepAwake = true;
    std::string uiMode = "visible";  // "visible" or "background"
    std::optional<enrollment::State> enrollment;

    Record() = default;
    Record(const Record&) = default;
    Record& operator=(const Record&) = default;
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    ~Record();  // wipes the secrets
};

// Lower-case hexadecimal, high nibble first.
std::string Hex(std::string_view bytes);
// The bytes of a lower-case hexadecimal text of even length; empty for anything else.
std::string Bytes(std::string_view hex);
// 64 hexadecimal characters of 32 bytes from the secure generator; empty when it fails.
std::string Random();
// SHA-256 of the key's 32 bytes as hexadecimal; empty when the key is not 32 bytes of hexadecimal.
std::string Fingerprint(std::string_view keyHex);
// The 9-digit remote ID of a key, as decimal text; empty when the key is not 32 bytes of hexadecimal.
std::string RemoteId(std::string_view keyHex);

// The "state.json" text.
std::string Encode(const Record& record);
// The record when `text` obeys every rule of the file, else nothing. Never throws.
std::optional<Record> Decode(std::string_view text);

}  // namespace vorlyn::machine
