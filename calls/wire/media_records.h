#pragma once

// The call media records of the session stream, in both directions: a 28-byte header and its payload.
//
// Camera and shared screen ("CAM ", "SHR "), one VP8 frame:
//   0  tag               4  u32 frameNumber      8  u64 captureTimeUs (sender's steady clock)
//   16 u32 payloadLength 20 u16 width            22 u16 height
//   24 u16 sender        26 u16 reserved (0)
// Microphone ("MIC "), one Opus packet:
//   0  tag               4  u32 sequence         8  u64 captureTimeUs
//   16 u32 payloadLength 20 u32 sampleRate       24 u8 channels   25 u8 frameMs   26 u16 sender
//
// A participant writes sender 0; the host writes the member id of the connection a record came from before it
// relays it. Every integer is little-endian.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "foundation/error.h"
#include "host/session/stream/record_sizes.h"

namespace vorlyn {

using MediaHeaderBytes = std::array<std::uint8_t, stream::kMediaHeaderBytes>;

struct CameraHeader {
    std::uint32_t tag = 0;  // stream::kTagCameraFrame or stream::kTagShareFrame
    std::uint32_t frameNumber = 0;
    std::uint64_t captureTimeUs = 0;
    std::uint32_t payloadLength = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t sender = 0;
    std::uint16_t reserved = 0;

    bool operator==(const CameraHeader&) const = default;
};

struct AudioPacketHeader {
    std::uint32_t sequence = 0;
    std::uint64_t captureTimeUs = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint8_t frameMs = 0;
    std::uint16_t sender = 0;

    bool operator==(const AudioPacketHeader&) const = default;
};

// The most VP8 bytes a camera or shared-screen record carries: its tag's bound, 0 for another tag.
std::uint32_t MaxPictureBytes(std::uint32_t tag);

MediaHeaderBytes EncodeCameraHeader(const CameraHeader& header);
MediaHeaderBytes EncodeAudioPacketHeader(const AudioPacketHeader& header);

// A header from a peer: exactly 28 bytes, its tag, and a payload length of 1 up to its tag's bound.
std::expected<CameraHeader, common::Error> ReadCameraHeader(std::span<const std::uint8_t> bytes);
std::expected<AudioPacketHeader, common::Error> ReadAudioPacketHeader(std::span<const std::uint8_t> bytes);

// A whole record: the header with its length set from `payload`, then the payload. An empty payload or one beyond
// the tag's bound is refused, as is a tag other than the two picture tags.
std::expected<std::vector<std::uint8_t>, common::Error> EncodeCameraRecord(CameraHeader header,
                                                                           std::span<const std::uint8_t> payload);
std::expected<std::vector<std::uint8_t>, common::Error> EncodeAudioRecord(AudioPacketHeader header,
                                                                          std::span<const std::uint8_t> payload);

}  // namespace vorlyn
