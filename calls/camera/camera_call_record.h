#pragma once

// The records of a camera call inside a remote-control session, the same in both directions: a fixed 40-byte
// header, every integer little-endian, then `payloadLength` bytes.
//
//   0  tag            the bytes "RVC1"
//   4  u16 version    1
//   6  u16 kind       a Kind
//   8  u64 session    the conversation's id, never 0
//  16  u32 payloadLength
//  20  u32 sequence   a fragment's frame number, or a voice packet's sequence
//  24  u32 offset     where a fragment's bytes sit in its frame
//  28  u32 frameSize  the whole frame's size
//  32  u16 width
//  34  u16 height
//  36  u32 flags      MediaState: camera bit 0, microphone bit 1; a fragment: 1 for a keyframe

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn::remotecamera {

inline constexpr std::uint32_t kTag = 0x31435652;  // "RVC1" read as a little-endian u32
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 40;
inline constexpr std::uint32_t kMaxPayloadBytes = 16384;
inline constexpr std::uint32_t kMaxVoiceBytes = 4000;
inline constexpr std::uint32_t kMaxFrameBytes = 2u * 1024 * 1024;
inline constexpr std::uint16_t kMinSide = 2;
inline constexpr std::uint16_t kMaxWidth = 1920;
inline constexpr std::uint16_t kMaxHeight = 1080;

inline constexpr std::uint32_t kCameraOnFlag = 1;
inline constexpr std::uint32_t kMicrophoneOnFlag = 2;
inline constexpr std::uint32_t kKeyframeFlag = 1;

enum class Kind : std::uint16_t {
    Invite = 1,
    Accept = 2,
    Decline = 3,
    End = 4,
    MediaState = 5,
    KeyframeRequest = 6,
    AlreadyInCall = 7,
    Unavailable = 8,
    VideoFragment = 9,
    Voice = 10,
};

struct Header {
    std::uint32_t tag = kTag;
    std::uint16_t version = kVersion;
    std::uint16_t kind = static_cast<std::uint16_t>(Kind::End);
    std::uint64_t session = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t sequence = 0;
    std::uint32_t offset = 0;
    std::uint32_t frameSize = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t flags = 0;

    bool Is(Kind k) const { return kind == static_cast<std::uint16_t>(k); }
    bool operator==(const Header&) const = default;
};

// What an idle frame assembly holds and what a locally made event carries; never sent (its session is 0).
inline constexpr Header emptyHeader{};

// Whether the header may be sent or accepted: the tag, version 1, a session, a payload within the record's cap and
// fields that fit its kind.
bool Valid(const Header& header);

// A control record's header (kinds 1 to 8) with `flags`.
Header ControlHeader(Kind kind, std::uint64_t session, std::uint32_t flags = 0);

// The fields of the 40 bytes, valid or not.
Header DecodeHeader(std::span<const std::uint8_t, kHeaderBytes> bytes);
void EncodeHeader(const Header& header, std::span<std::uint8_t, kHeaderBytes> out);

}  // namespace vorlyn::remotecamera
