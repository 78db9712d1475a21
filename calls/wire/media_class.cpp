/*
 * Reads class, sender and keyframe mark straight from a record's bytes, with no state and no
 * copies. ClassifyMessage goes first: its result is handed to SenderOf and MessageStartsKeyframe,
 * which rely on it and do not look at the tag again.
 */
#include "calls/wire/media_class.h"

#include "foundation/byte_reader.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::hostcall {

namespace {

// The frame tag (3 bytes) and the key-frame start code (3 bytes), then the two 16-bit sizes.
constexpr std::size_t kMinVp8KeyframeBytes = 10;

}  // namespace

MediaClass ClassifyMessage(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < stream::kTagBytes) return MediaClass::kControl;
    switch (LoadLittleEndian<std::uint32_t>(bytes)) {
        case stream::kTagCameraFrame: return MediaClass::kCamera;
        case stream::kTagMicrophone: return MediaClass::kAudio;
        case stream::kTagShareFrame: return MediaClass::kShare;
        default: return MediaClass::kControl;
    }
}

std::uint16_t SenderOf(const std::uint8_t* bytes, std::size_t length, MediaClass mediaClass, std::uint16_t fallback) {
    const bool picture = mediaClass == MediaClass::kShare || mediaClass == MediaClass::kCamera;
    // The id occupies bytes 24 and 25, yet a whole header is asked for, so a cut-off record gives
    // the fallback.
    if (!picture || bytes == nullptr || length < stream::kMediaHeaderBytes) return fallback;
    return LoadLittleEndian<std::uint16_t>(bytes + kPictureSenderOffset);
}

bool IsVp8Keyframe(const std::uint8_t* frame, std::size_t length) {
    // The length test guards the indexing. Bit 0 of the first byte is clear in a key frame: 0x10
    // goes on to the start code, 0x11 is refused.
    return frame != nullptr && length >= kMinVp8KeyframeBytes && (frame[0] & 0x01) == 0 && frame[3] == 0x9D &&
           frame[4] == 0x01 && frame[5] == 0x2A;
}

bool MessageStartsKeyframe(const std::uint8_t* bytes, std::size_t length, MediaClass mediaClass) {
    const bool picture = mediaClass == MediaClass::kShare || mediaClass == MediaClass::kCamera;
    if (!picture || bytes == nullptr || length < stream::kMediaHeaderBytes) return false;
    // The check above keeps this subtraction from wrapping; a bare header leaves 0 payload bytes
    // and gives false.
    return IsVp8Keyframe(bytes + stream::kMediaHeaderBytes, length - stream::kMediaHeaderBytes);
}

}  // namespace vorlyn::hostcall
