#pragma once

// The records host and viewer exchange right after the secure handshake, before any session
// traffic: the host's authorisation hello, the host check, the viewer's identity and password
// records and the host's verdict. All travel inside the secure channel, little-endian behind a
// four-byte ASCII tag; lengths are compared with fixed caps before any payload is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/build_info.h"
#include "foundation/byte_reader.h"

namespace vorlyn {

// A tag compared as a 32-bit integer: the little-endian value of its four bytes in reading order.
constexpr std::uint32_t TagValue(std::string_view tag) { return LittleEndianTag(tag); }

inline constexpr std::uint32_t kTagAuth = TagValue("AUTH");
inline constexpr std::uint32_t kTagHostCheck = TagValue("HCHK");
inline constexpr std::uint32_t kTagIdentity = TagValue("IDNT");
inline constexpr std::size_t kTagSize = 4;

inline constexpr std::uint32_t kHostBuild = kBuildNumber;
inline constexpr std::uint8_t kPlatformPc = 1;
inline constexpr std::uint8_t kPlatformMac = 2;
// Hosts from this build on answer the host check.
inline constexpr std::uint32_t kMinHostCheckBuild = 527;

// Capability bits of AuthHello. This host offers all of them, except session recording at the
// login window.
inline constexpr std::uint8_t kCapabilitiesAll = 0xFF;
inline constexpr std::uint8_t kCapabilitySessionRecording = 0x40;
inline constexpr std::uint8_t kCapabilitiesLoginWindow = kCapabilitiesAll & ~kCapabilitySessionRecording;

inline constexpr std::size_t kMaxIdentityTextBytes = 192;
inline constexpr std::size_t kMaxPasswordBytes = 256;

// Purpose bits of IdentityHeader; the host reads only the low four.
inline constexpr std::uint32_t kPurposeMeeting = 0x1;
inline constexpr std::uint32_t kPurposeCall = 0x2;
inline constexpr std::uint32_t kPurposeVideo = 0x4;
inline constexpr std::uint32_t kPurposeCallRemote = 0x8;
inline constexpr std::uint32_t kPurposeMask = 0xF;

// The combinations the host accepts: a desktop session (0), a meeting (1), a voice or video call
// (2, 6) and remote access within a call (8).
constexpr bool IsAcceptedPurpose(std::uint32_t purpose) {
    switch (purpose & kPurposeMask) {
        case 0:
        case kPurposeMeeting:
        case kPurposeCall:
        case kPurposeCall | kPurposeVideo:
        case kPurposeCallRemote:
            return true;
        default:
            return false;
    }
}

// Flag bits of AuthVerdict.
inline constexpr std::uint8_t kVerdictStillWaiting = 0x1;  // refused, but another password may follow
inline constexpr std::uint8_t kVerdictCallAccepted = 0x2;
inline constexpr std::uint8_t kVerdictCallRemoteAccepted = 0x4;

// Refusal reasons of AuthVerdict.
enum AuthReason : std::uint8_t {
    kReasonNone = 0,
    kReasonDeclined = 1,
    kReasonWrongPassword = 2,  // also: no usable unattended password where only the password counts
    kReasonTooManyAttempts = 3,
    kReasonNoAnswer = 4,
    kReasonNoMeeting = 5,  // also a meeting join at the login window
    kReasonBannedFromMeeting = 6,
    kReasonCallBusy = 7,
    kReasonCallUnavailable = 8,  // also a call or remote access within a call at the login window
    kReasonNoScreenRecording = 9,
};

// Host to viewer, the first record after the handshake.
struct AuthHello {
    static constexpr std::size_t kSize = 12;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint8_t authRequired = 0;
    std::uint8_t capabilities = 0;
    std::uint8_t platform = 0;
    std::uint8_t approvalAvailable = 0;
    std::uint32_t build = 0;

    Bytes Encode() const;
    // Empty when the tag is not "AUTH".
    static std::optional<AuthHello> Decode(std::span<const std::uint8_t, kSize> bytes);
};

// Both directions: the ID the viewer dialled, answered by the host's own ID.
struct HostCheckRecord {
    static constexpr std::size_t kSize = 8;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint32_t deviceId = 0;

    Bytes Encode() const;
    static std::optional<HostCheckRecord> Decode(std::span<const std::uint8_t, kSize> bytes);
};

// Viewer to host, followed by the name and the organisation (UTF-8, no terminators).
struct IdentityHeader {
    static constexpr std::size_t kSize = 12;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint16_t nameLength = 0;
    std::uint16_t organisationLength = 0;
    std::uint32_t purpose = 0;

    Bytes Encode() const;
    static std::optional<IdentityHeader> Decode(std::span<const std::uint8_t, kSize> bytes);
};

// Viewer to host, followed by `length` bytes of password. Length 0: no password now, the viewer
// shows its password box.
struct AuthPasswordHeader {
    static constexpr std::size_t kSize = 8;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint32_t length = 0;

    Bytes Encode() const;
    static std::optional<AuthPasswordHeader> Decode(std::span<const std::uint8_t, kSize> bytes);
};

// Host to viewer.
struct AuthVerdict {
    static constexpr std::size_t kSize = 8;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint8_t accepted = 0;
    std::uint8_t reason = kReasonNone;
    std::uint8_t viewOnly = 0;
    std::uint8_t flags = 0;

    Bytes Encode() const;
    static std::optional<AuthVerdict> Decode(std::span<const std::uint8_t, kSize> bytes);
};

// Whole records with their texts, each sent in one piece. Texts beyond their caps are cut at a
// character boundary; the password record wipes nothing itself, so the caller wipes the result.
std::vector<std::uint8_t> EncodeIdentityRecord(std::string_view name, std::string_view organisation,
                                               std::uint32_t purpose);
std::vector<std::uint8_t> EncodePasswordRecord(std::string_view password);

namespace sessionauth {

// Reads the tag of the next session-stream record into `magic`. Clears drainLatePassword; when it
// was set, a password record that arrives first (the viewer's password box was still open when
// the person at this Mac approved) is read, wiped and skipped. False when the session must end:
// a failed read, or a password record inside an authorised session.
bool ReadSessionMagic(int fd, bool& drainLatePassword, std::uint32_t& magic);

}  // namespace sessionauth

}  // namespace vorlyn
