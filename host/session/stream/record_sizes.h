#pragma once

// The sizes of the session stream's fixed headers and the caps on the lengths a peer announces in them.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vorlyn::stream {

// Caps on the lengths a peer announces.
inline constexpr std::uint32_t kMaxTileFramePayloadBytes = 64u * 1024 * 1024;
inline constexpr std::uint32_t kMaxAccessUnitBytes = 64u * 1024 * 1024;
inline constexpr std::uint64_t kMaxVideoConfigBytes = 0xFFFF;
inline constexpr std::uint64_t kMaxAudioBytes = 8192;
inline constexpr std::uint64_t kMaxCursorBytes = 524288;
inline constexpr std::uint64_t kMaxClipboardBytes = 64u * 1024 * 1024;
inline constexpr std::uint64_t kMaxFileMessageBytes = 262144;
inline constexpr std::uint16_t kMaxPlaneDigestRows = 256;
inline constexpr std::uint64_t kMaxIdentityTextBytes = 2 * 0xFFFF;  // both 16-bit text lengths at their largest
inline constexpr std::uint64_t kMaxRosterEntries = 16;
inline constexpr std::uint64_t kMaxCallCameraFrameBytes = 524288;
inline constexpr std::uint64_t kMaxCallShareFrameBytes = 2097152;
inline constexpr std::uint64_t kMaxCameraCallPayloadBytes = 16384;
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
inline constexpr std::size_t kCallRosterHeaderBytes = 12;
inline constexpr std::size_t kCallRosterEntryBytes = 56;
inline constexpr std::size_t kCameraCallHeaderBytes = 40;
inline constexpr std::size_t kLargestFixedHeader = 56;

}  // namespace vorlyn::stream
