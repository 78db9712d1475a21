#pragma once

// The host's 12-byte notice record, tag "NOTC":
//
//   0  tag
//   4  u32 notice code
//   8  u32 value (0 unless the code gives it a meaning)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::stream {

inline constexpr std::size_t kNoticeRecordBytes = 12;

// Notice codes the host writes, with the meaning of their value.
inline constexpr std::uint32_t kNoticeNotInstalled = 3;       // 0
inline constexpr std::uint32_t kNoticeSendFileData = 4;       // low 32 bits of the announced files' hash
inline constexpr std::uint32_t kNoticeHostBuild = 5;          // the host's build number
inline constexpr std::uint32_t kNoticeElevationDeclined = 6;  // 0
inline constexpr std::uint32_t kNoticeSessionEnds = 8;        // the reason the host ends the session
inline constexpr std::uint32_t kNoticeFileBrowser = 10;       // the file browser's version
inline constexpr std::uint32_t kNoticeSupportChat = 14;       // support chat's version
inline constexpr std::uint32_t kNoticeSoundStatus = 15;       // the computer sound's state
inline constexpr std::uint32_t kNoticeDisplayStatus = 16;     // 1 camera call available, or the display status

struct NoticeRecord {
    std::uint32_t code = 0;
    std::uint32_t value = 0;

    bool operator==(const NoticeRecord&) const = default;
};

using NoticeRecordBytes = std::array<std::uint8_t, kNoticeRecordBytes>;
NoticeRecordBytes EncodeNoticeRecord(const NoticeRecord& notice);
// None unless the bytes are exactly one record with the "NOTC" tag.
std::optional<NoticeRecord> ParseNoticeRecord(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::stream
