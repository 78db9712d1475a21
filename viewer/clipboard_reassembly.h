#pragma once

// Reassembles the host's clipboard records ("CLIP") into whole contents. A content travels as one
// record or as chunks of one hash with indexes counting from 0; the receive loop asks where each
// chunk goes before it reads the chunk's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlyn {

struct ClipboardChunkHead {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;   // bit 0 one chunk of several, bit 1 the last chunk
    std::uint16_t index = 0;  // meaningful only with flag bit 0
    std::uint32_t length = 0;
    std::uint64_t hash = 0;
};

// Reads the fields of a 20-byte "CLIP" header (tag included).
ClipboardChunkHead ParseClipboardChunkHead(std::span<const std::uint8_t> header);

struct RemoteClipboardContent {
    std::uint8_t type = 0;
    std::uint64_t hash = 0;
    std::vector<std::uint8_t> bytes;
};

class ClipboardReassembly {
public:
    static constexpr std::uint64_t kMaxContentBytes = 64u * 1024 * 1024;

    enum class Placement {
        Drop,      // out of order: read the chunk and forget it
        Append,    // read it and hand it to Append
        Overflow,  // the content would exceed kMaxContentBytes: the session ends
    };

    // Where the chunk goes; decides before its bytes are read. An out-of-order chunk also ends the
    // transfer in progress.
    Placement Place(const ClipboardChunkHead& head);

    // Appends the chunk placed with Append; returns the whole content once the chunk completes it.
    std::optional<RemoteClipboardContent> Append(const ClipboardChunkHead& head, std::span<const std::uint8_t> chunk);

private:
    bool inProgress_ = false;
    std::uint32_t expectedIndex_ = 0;
    std::uint64_t hash_ = 0;
    std::uint8_t type_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vorlyn
