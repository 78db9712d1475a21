#pragma once

// The roster record "CALL" the host sends each member of its call or meeting: a 12-byte header, then one 56-byte
// entry per party, the host's first and the members in the order they joined.
//
// Header:  0 tag   4 u16 count (1-16, the host's entry counted)   6 u16 recipient (0: built for the host itself)
//          8 u32 flags: bits 0-15 the presenter's member id (65535 nobody), then the kRoster* bits
// Entry:   0 u16 id   2 u8 mic   3 u8 camera   4 u8 cameraAllowed   5 u8 flags (the kEntry* bits)
//          6 u16 shareRequest (a direct call's share request sequence, else 0)
//          8 48 bytes name: UTF-8 cut to 48 bytes regardless of characters, 0-filled, no terminator when full
// Every integer is little-endian.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "host/session/stream/record_sizes.h"

namespace vorlyn {

// The host and up to 15 members.
inline constexpr std::size_t kMaxCallParticipants = 16;
static_assert(kMaxCallParticipants == stream::kMaxRosterEntries);

inline constexpr std::uint16_t kRosterHostId = 0;
inline constexpr std::uint16_t kRosterNobody = 65535;
inline constexpr std::size_t kRosterNameBytes = 48;

// Header flags.
inline constexpr std::uint32_t kRosterPresenterMask = 0x0000FFFF;
inline constexpr std::uint32_t kRosterChatHostOnly = 0x00010000;
inline constexpr std::uint32_t kRosterDirectCall = 0x00020000;
inline constexpr std::uint32_t kRosterRemoteAttached = 0x00040000;  // only with kRosterDirectCall
// What a member of the remote-session group always gets: nobody presents, no other bit.
inline constexpr std::uint32_t kRosterRemoteSessionFlags = kRosterNobody;

// Entry flags.
inline constexpr std::uint8_t kEntryVideoWithheld = 0x01;   // the host does not forward this party's camera
inline constexpr std::uint8_t kEntryCameraKeyframe = 0x02;  // own entry: make the next camera frame a keyframe
inline constexpr std::uint8_t kEntryMayShare = 0x04;
inline constexpr std::uint8_t kEntryShareRequested = 0x08;
inline constexpr std::uint8_t kEntryChatBlocked = 0x10;
inline constexpr std::uint8_t kEntryShareKeyframe = 0x20;   // own entry: make the next shared frame a keyframe

struct CallRosterHeader {
    std::uint16_t count = 0;
    std::uint16_t recipient = 0;
    std::uint32_t flags = 0;
};

// One party as the host writes it.
struct CallRosterEntry {
    std::uint16_t id = 0;
    std::uint8_t mic = 0;
    std::uint8_t camera = 0;
    std::uint8_t cameraAllowed = 0;
    std::uint8_t flags = 0;
    std::uint16_t shareRequest = 0;
    std::string name;  // UTF-8; cut to kRosterNameBytes on the wire
};

// A whole roster record; refused without entries or with more than kMaxCallParticipants.
std::expected<std::vector<std::uint8_t>, common::Error> EncodeRoster(std::uint16_t recipient, std::uint32_t flags,
                                                                      std::span<const CallRosterEntry> entries);

// A roster header from a peer: exactly 12 bytes, the tag and a count of 1 to kMaxCallParticipants.
std::expected<CallRosterHeader, common::Error> ReadRosterHeader(std::span<const std::uint8_t> header);

// One party as a reader takes it.
struct RosterParty {
    std::uint16_t id = 0;
    bool mic = false;
    bool camera = false;
    bool cameraAllowed = false;
    std::uint8_t flags = 0;          // kEntryMayShare always set for the host
    std::uint16_t shareRequest = 0;  // 0 unless the roster is of a direct call
    std::wstring name;
    bool self = false;  // the entry of the roster's recipient
};

struct CallRoster {
    std::uint16_t recipient = 0;
    std::uint16_t presenter = kRosterNobody;
    bool chatHostOnly = false;
    bool directCall = false;      // clear: a meeting
    bool remoteAttached = false;  // only ever set for a direct call
    std::vector<RosterParty> parties;
};

// A roster from a peer: `header` its 12 bytes, `entries` the bytes behind them, which must be exactly `count`
// entries. Names end at their first 0 byte and are read leniently.
std::expected<CallRoster, common::Error> ReadRoster(std::span<const std::uint8_t> header,
                                                   std::span<const std::uint8_t> entries);

}  // namespace vorlyn
