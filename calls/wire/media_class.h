#pragma once

// The class a relay and a send queue give each call record, and the pure reads of a whole record that they share:
// which class it is, whose picture it carries and whether it opens a VP8 keyframe.

#include <cstddef>
#include <cstdint>

namespace vorlyn::hostcall {

enum class MediaClass : std::uint8_t {
    kControl = 0,  // rosters, chat, control records: everything but the three below
    kAudio = 1,    // "MIC "
    kShare = 2,    // "SHR "
    kCamera = 3,   // "CAM "
};

// Where a relaying host writes the member id of the record's source.
inline constexpr std::size_t kPictureSenderOffset = 24;  // "CAM ", "SHR "
inline constexpr std::size_t kAudioSenderOffset = 26;    // "MIC "

// Control for a null pointer, fewer than 4 bytes or any tag but the three media tags.
MediaClass ClassifyMessage(const std::uint8_t* bytes, std::size_t length);

// The member id a camera or shared-screen record names at offset 24; `fallback` (the connection the record came
// from, 0 for the host's own) for every other record, audio included.
std::uint16_t SenderOf(const std::uint8_t* bytes, std::size_t length, MediaClass mediaClass, std::uint16_t fallback);

// A VP8 frame whose tag marks a key frame and whose start code follows it.
bool IsVp8Keyframe(const std::uint8_t* frame, std::size_t length);

// A camera or shared-screen record whose payload is a VP8 keyframe.
bool MessageStartsKeyframe(const std::uint8_t* bytes, std::size_t length, MediaClass mediaClass);

}  // namespace vorlyn::hostcall
