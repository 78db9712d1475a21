#pragma once

// Clipboard content in transit between this machine and a peer.

#include <cstdint>
#include <vector>

namespace vorlyn {

enum class ClipboardPayloadType : std::uint8_t {
    kText = 1,          // UTF-8, no byte-order mark, no terminator
    kImage = 2,         // u32 bitmap size, then one LZ4 block of the bitmap
    kFiles = 3,         // a file pack
    kFileManifest = 5,  // names and sizes only, announced by a peer
};

struct ClipboardPayload {
    std::uint8_t type = static_cast<std::uint8_t>(ClipboardPayloadType::kText);
    std::uint64_t hash = 0;  // 64-bit FNV-1a of the content
    std::uint32_t fileCount = 0;
    std::vector<std::uint8_t> bytes{};
};

}  // namespace vorlyn
