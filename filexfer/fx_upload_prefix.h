#pragma once

// The prefix of every upload request (WriteChunk, QueryPartial, Commit, Abort): u32 tag, then the target path as a
// wire string. The tag names the source version being uploaded (see SourceTag); the host keeps the upload's bytes
// in a part file named after target and tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlyn::fx {

struct UploadPrefix {
    std::uint32_t tag = 0;
    std::wstring path;

    bool operator==(const UploadPrefix&) const = default;
};

// False, with nothing written, when the path is too long to travel.
[[nodiscard]] bool PackUploadPrefix(std::vector<std::uint8_t>& out, const UploadPrefix& prefix);
// None unless 4 + 2 + the path's length bytes are there; `pos` ends past the prefix.
std::optional<UploadPrefix> ReadUploadPrefix(std::span<const std::uint8_t> data, std::size_t& pos);

}  // namespace vorlyn::fx
