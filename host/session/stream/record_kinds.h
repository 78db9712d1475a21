#pragma once

// The framing of every session-stream record kind, one table per direction: the fixed header's size (tag
// included), the length fields in it that announce the payload behind it, and the bounds on that length. Every
// integer of a header is little-endian. The session stream has no outer length prefix, so a record of a kind not
// listed cannot be read past. A new kind is one row in its direction's table (record_kinds.cpp).

#include <cstddef>
#include <cstdint>
#include <span>

#include <spdlog/common.h>

#include "host/session/stream/record_sizes.h"

namespace vorlyn::stream {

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
    // The bounds on the announced length, in units of `unitBytes` payload bytes (the roster counts entries).
    std::uint64_t minLength = 0;
    std::uint64_t maxLength = 0;
    std::uint64_t unitBytes = 1;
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
