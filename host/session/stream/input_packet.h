#pragma once

// The viewer's 36-byte input packet, tag "INPT", no payload of its own:
//
//   0  tag
//   4  u32 message
//   8  u64 wParam
//  16  u64 lParam
//  24  u32 extra0
//  28  u32 extra1
//  32  u32 extra2
//
// A field the message does not use is zero. Some messages announce bytes that follow the packet
// (input_messages.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn::stream {

inline constexpr std::size_t kInputPacketBytes = 36;

struct InputPacket {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    std::uint32_t extra0 = 0;
    std::uint32_t extra1 = 0;
    std::uint32_t extra2 = 0;

    bool operator==(const InputPacket&) const = default;
};

using InputPacketBytes = std::array<std::uint8_t, kInputPacketBytes>;
InputPacketBytes EncodeInputPacket(const InputPacket& packet);
// The tag is not checked: the record reader has matched it already.
InputPacket DecodeInputPacket(std::span<const std::uint8_t, kInputPacketBytes> bytes);

}  // namespace vorlyn::stream
