#pragma once

// The framing of every session-stream record kind, one table per direction: the fixed header's size (tag
// included), the length fields in it that announce the payload behind it, and the bounds on that length. The
// session stream has no outer length prefix, so a record of a kind not listed cannot be read past. A new kind is
// one row in its direction's table (record_kinds.cpp).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include <spdlog/common.h>

namespace vorlyn::stream {

// Caps on the lengths a peer announces.
inline constexpr std::uint64_t kMaxPictureBytes = 64u * 1024 * 1024;  // tile frame and video access unit payloads
inline constexpr std::uint64_t kMaxVideoConfigBytes = 0xFFFF;
inline constexpr std::uint64_t kMaxAudioBytes = 8192;
inline constexpr std::uint64_t kMaxCursorBytes = 524288;
inline constexpr std::uint64_t kMaxClipboardBytes = 64u * 1024 * 1024;
inline constexpr std::uint64_t kMaxFileMessageBytes = 262144;
inline constexpr std::uint64_t kMaxPlaneDigestRows = 256;
inline constexpr std::uint64_t kMaxIdentityTextBytes = 2 * 0xFFFF;  // both 16-bit text lengths at their largest
inline constexpr std::uint64_t kAnyLength = std::numeric_limits<std::uint32_t>::max();

// Fixed header sizes, tag included.
inline constexpr std::size_t kTileFrameHeaderBytes = 56;
inline constexpr std::size_t kVideoConfigHeaderBytes = 22;
inline constexpr std::size_t kVideoFrameHeaderBytes = 32;
inline constexpr std::size_t kVideoFeedbackBytes = 16;
inline constexpr std::size_t kKeepAliveBytes = 4;
inline constexpr std::size_t kNoticeBytes = 12;
inline constexpr std::size_t kMediaHeaderBytes = 28;  // audio, microphone, camera and share frames
inline constexpr std::size_t kCursorHeaderBytes = 8;
inline constexpr std::size_t kClipboardHeaderBytes = 20;
inline constexpr std::size_t kChatHeaderBytes = 20;
inline constexpr std::size_t kIdentityHeaderBytes = 12;
inline constexpr std::size_t kFileHeaderBytes = 32;
inline constexpr std::size_t kPlaneDigestHeaderBytes = 36;
inline constexpr std::size_t kLegacyPlaneDigestHeaderBytes = 28;
inline constexpr std::size_t kLargestFixedHeader = 56;

// An unsigned little-endian field of the fixed header; width 0: no such field.
struct LengthField {
    std::uint8_t offset = 0;
    std::uint8_t width = 0;  // 0, 1, 2, 4 or 8
};

struct RecordKind {
    std::uint32_t tag = 0;
    std::size_t headerBytes = 0;
    LengthField length = {};
    LengthField secondLength = {};  // added to the first ("IDNT" carries two texts)
    std::uint64_t minLength = 0;
    std::uint64_t maxLength = 0;
    // The line the reading side logs when the length is out of bounds (null: it ends without one), formatted
    // with the side's arguments; and its level.
    const char* limitLog = nullptr;
    spdlog::level::level_enum limitLevel = spdlog::level::warn;
};

// What the viewer reads from the host, and what the host reads from the viewer.
std::span<const RecordKind> HostToViewerKinds();
std::span<const RecordKind> ViewerToHostKinds();

// The row of `tag` in `kinds`, or null.
const RecordKind* FindRecordKind(std::span<const RecordKind> kinds, std::uint32_t tag);

}  // namespace vorlyn::stream
