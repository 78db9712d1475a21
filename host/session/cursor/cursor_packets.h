#pragma once

// The packets of the pointer-shape channel (the payload of one "CURS" record each) and the record around them.

#include <cstdint>
#include <vector>

namespace vorlyn::hostcursor {

inline constexpr std::uint8_t kPacketReference = 0x30;
inline constexpr std::uint8_t kPacketFullShape = 0x31;
inline constexpr std::uint8_t kPacketPosition = 0x32;
inline constexpr std::size_t kFullShapeHeaderBytes = 25;
inline constexpr std::size_t kReferenceBytes = 14;
inline constexpr std::size_t kPositionBytes = 7;

// The pointer image as published: premultiplied B, G, R, A rows without padding, identified by the XXH3 64-bit
// hash of the pixel bytes.
struct CursorShape {
    std::uint64_t id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hotX = 0;
    std::uint16_t hotY = 0;
    std::vector<std::uint8_t> pixels{};
    bool valid = false;
};

// The id of a pointer image.
std::uint64_t ShapeId(const std::vector<std::uint8_t>& pixels);

// Bytes of the all-zero mask of a full shape: one bit per pixel, rows padded to 16 bits.
std::size_t MaskBytes(std::uint16_t width, std::uint16_t height);

std::vector<std::uint8_t> FullShapePacket(const CursorShape& shape);
std::vector<std::uint8_t> ReferencePacket(std::uint64_t id, std::uint16_t hotX, std::uint16_t hotY);
std::vector<std::uint8_t> PositionPacket(bool onDisplay, std::int16_t x, std::int16_t y, bool movedAtHost);

// The 8-byte "CURS" header followed by the packet.
std::vector<std::uint8_t> CursorRecord(const std::vector<std::uint8_t>& packet);

}  // namespace vorlyn::hostcursor
