/*
 * Tracks one clipboard content at a time: Place accepts or drops a chunk, Append adds its bytes
 * and advances the expected index, and Take hands the result over.
 */
#include "host/session/clipboard_assembly.h"

#include <utility>

namespace vorlyn {

ClipboardAssembly::Placement ClipboardAssembly::Place(std::uint64_t hash, std::uint8_t type, std::uint32_t index) {
    // The type is not compared; type_ stays that of the first chunk.
    if (inProgress_ && hash == hash_ && index == nextIndex_) return Placement::kContinues;
    Reset();
    if (index != 0) return Placement::kOutOfOrder;
    inProgress_ = true;
    hash_ = hash;
    type_ = type;
    return Placement::kStarts;
}

bool ClipboardAssembly::Append(stream::RecordSource& source, std::uint64_t length) {
    // Counted before the read, so a failed read advances the index too.
    ++nextIndex_;
    ++chunks_;
    return stream::AppendPayload(source, length, bytes_);
}

void ClipboardAssembly::Reset() {
    inProgress_ = false;
    hash_ = 0;
    type_ = 0;
    nextIndex_ = 0;
    chunks_ = 0;
    bytes_ = {};
}

std::vector<std::uint8_t> ClipboardAssembly::Take() {
    std::vector<std::uint8_t> content = std::move(bytes_);
    Reset();
    return content;
}

}  // namespace vorlyn
