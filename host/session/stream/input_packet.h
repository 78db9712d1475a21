#pragma once

// The viewer's 36-byte input packet, tag "INPT":
//
//   0  tag
//   4  u32 message
//   8  u64 wParam
//  16  u64 lParam
//  24  12 bytes this build neither reads nor writes (sent as zero)
//
// Some messages announce bytes that follow the packet (see the message list).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn::stream {

inline constexpr std::size_t kInputPacketBytes = 36;

// Messages an input packet carries.
inline constexpr std::uint32_t kMessageClipboardChunk = 1229;  // lParam bytes follow
inline constexpr std::uint32_t kMessageVideoWanted = 1235;
inline constexpr std::uint32_t kMessagePrivacyMode = 1240;  // one byte follows
inline constexpr std::uint32_t kMessageSessionEnd = 1244;   // wParam: the reason

struct InputPacket {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;

    bool operator==(const InputPacket&) const = default;
};

using InputPacketBytes = std::array<std::uint8_t, kInputPacketBytes>;
InputPacketBytes EncodeInputPacket(const InputPacket& packet);
// The tag is not checked: the record reader has matched it already.
InputPacket DecodeInputPacket(std::span<const std::uint8_t, kInputPacketBytes> bytes);

}  // namespace vorlyn::stream
