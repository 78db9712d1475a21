#pragma once

// The client's reading of the service's lease answers. Each answer is read whole and checked before the
// caller applies any of it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::machineclient {

using MachineKey = std::array<std::uint8_t, 32>;

// What a usable claim answer grants. The destructor wipes the secrets.
struct ClaimGrant {
    std::string lease;     // 64 lower-case hexadecimal characters
    MachineKey key{};      // the machine's device key
    std::string salt;      // the record's password salt and verifier as hexadecimal text, or empty
    std::string verifier;
    bool background = false;     // the record's background hosting
    bool showDashboard = false;  // the record's UI mode is "visible"

    ClaimGrant() = default;
    ClaimGrant(const ClaimGrant&) = delete;
    ClaimGrant& operator=(const ClaimGrant&) = delete;
    ClaimGrant(ClaimGrant&&) noexcept = default;
    ClaimGrant& operator=(ClaimGrant&&) noexcept = default;
    ~ClaimGrant();
};

// The body of a claim answered 0: {"lease":…,"credentials":<machine record text>}. Nothing when the lease
// is not 64 lower-case hexadecimal characters, the record does not decode, is blocked, lacks background
// hosting for a background claim (`background`), or its key is not 32 bytes.
std::optional<ClaimGrant> ReadClaim(std::string_view body, bool background);

// The credentials a pulse answered 0 carries. The destructor wipes them.
struct PulseCredentials {
    std::string salt;  // at most 64 bytes each, no control characters
    std::string verifier;
    bool background = false;

    PulseCredentials() = default;
    PulseCredentials(const PulseCredentials&) = delete;
    PulseCredentials& operator=(const PulseCredentials&) = delete;
    PulseCredentials(PulseCredentials&&) noexcept = default;
    PulseCredentials& operator=(PulseCredentials&&) noexcept = default;
    ~PulseCredentials();
};

// The body of a pulse answered 0: {"salt":…,"verifier":…,"background":…}; nothing for anything else.
std::optional<PulseCredentials> ReadPulse(std::string_view body);

// The "error" member of a reply body that is a JSON object; empty when there is none or the body does not read.
std::string ReplyError(std::string_view body);

}  // namespace vorlyn::machineclient
