#pragma once

// The 32-byte header of every file-transfer record, behind the byte tag "FXFR":
//
//   0  tag
//   4  u16 op      the request or reply (FxOp)
//   6  u16 flags   MorePages, Compressed, Replace (meaning per op)
//   8  u32 id      chosen by the client; a reply carries the id of its request
//  12  u32 length  payload bytes that follow
//  16  u64 a       first argument
//  24  u64 b       second argument

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "filexfer/fx_errors.h"

namespace vorlyn::fx {

inline constexpr std::size_t kFxHeaderBytes = 32;
// The session stream closes a connection that announces a longer payload.
inline constexpr std::uint32_t kMaxFxPayloadBytes = 262144;

enum class FxOp : std::uint16_t {
    // Requests, viewer to host.
    kListRoots = 1,
    kListDir = 2,
    kReadChunk = 3,
    kWriteChunk = 4,
    kQueryPartial = 5,
    kCommit = 6,
    kAbort = 7,
    kMakeDir = 8,
    kRename = 9,
    kDelete = 10,
    kStat = 11,
    // Replies, host to viewer.
    kOk = 100,
    kError = 101,
    kEntries = 102,
    kChunkData = 103,
    kPartialSize = 104,
};

inline constexpr std::uint16_t kFlagMorePages = 1u << 0;   // Entries: another page follows
inline constexpr std::uint16_t kFlagCompressed = 1u << 1;  // WriteChunk, ChunkData: the bytes are a zstd frame
inline constexpr std::uint16_t kFlagReplace = 1u << 2;     // Commit, Rename: overwrite an existing target

struct FxHeader {
    std::uint16_t op = 0;
    std::uint16_t flags = 0;
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;

    bool operator==(const FxHeader&) const = default;
};

// None unless at least 32 bytes starting with "FXFR" are given.
std::optional<FxHeader> ParseFxHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kFxHeaderBytes> EncodeFxHeader(const FxHeader& header);

// A whole Error reply to the request `id`: the code, then the message as UTF-8 filling the payload.
std::vector<std::uint8_t> ErrorReply(std::uint32_t id, std::uint32_t code, std::string_view message);

}  // namespace vorlyn::fx
