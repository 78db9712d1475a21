#pragma once

// Joins the chunks of one clipboard content as a viewer sends them, in either clipboard form (the "CLIP" record or
// the clipboard-chunk input packet): chunks of one content share its hash and come with consecutive indices from 0;
// the content is complete with the first chunk whose flags do not say that more follow.

#include <cstdint>
#include <vector>

#include "host/session/stream/record_reader.h"
#include "host/session/stream/record_sizes.h"

namespace vorlyn {

class ClipboardAssembly {
public:
    static constexpr std::uint64_t kMaxBytes = stream::kMaxClipboardBytes;
    static constexpr std::uint64_t kMaxMegabytes = kMaxBytes / (1024 * 1024);
    static constexpr std::uint32_t kMoreChunksFollow = 1;

    enum class Placement {
        kContinues,   // the next chunk of the content in progress
        kStarts,      // index 0: a new content (the one in progress, if any, is dropped)
        kOutOfOrder,  // neither: the chunk is to be dropped, and the content in progress with it
    };

    // Places a chunk and starts or drops the content as the placement says.
    Placement Place(std::uint64_t hash, std::uint8_t type, std::uint32_t index);
    // Whether appending `length` more bytes would make the content larger than kMaxBytes.
    bool WouldExceed(std::uint64_t length) const { return length > kMaxBytes - bytes_.size(); }
    // Reads the chunk's `length` bytes from `source` onto the end of the content, which grows with what arrives;
    // false when the read failed.
    bool Append(stream::RecordSource& source, std::uint64_t length);
    // After a chunk was appended: true when its flags complete the content.
    static bool Completes(std::uint32_t flags) { return flags != kMoreChunksFollow; }

    void Reset();

    std::uint64_t Hash() const { return hash_; }
    std::uint8_t Type() const { return type_; }
    std::uint32_t Chunks() const { return chunks_; }
    std::uint64_t Size() const { return bytes_.size(); }
    // The content, moved out; the assembly starts afresh.
    std::vector<std::uint8_t> Take();

private:
    bool inProgress_ = false;
    std::uint64_t hash_ = 0;
    std::uint8_t type_ = 0;
    std::uint32_t nextIndex_ = 0;
    std::uint32_t chunks_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vorlyn
