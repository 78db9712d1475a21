/*
 * Packs and reads the tag and target path that open each upload request, on top of the wire string
 * functions.
 */
#include "filexfer/fx_upload_prefix.h"

#include "filexfer/fx_wire_strings.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::fx {

bool PackUploadPrefix(std::vector<std::uint8_t>& out, const UploadPrefix& prefix) {
    const std::size_t start = out.size();
    ByteWriter(out).U32(prefix.tag);
    if (PackPath(out, prefix.path)) return true;
    // The tag is already in `out` when the path is refused, so it is taken off again.
    out.resize(start);
    return false;
}

std::optional<UploadPrefix> ReadUploadPrefix(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos > data.size() || data.size() - pos < 4) return std::nullopt;
    const std::uint32_t tag = LoadLittleEndian<std::uint32_t>(data.data() + pos);
    // `pos` stays past the tag even if the path then fails to read.
    pos += 4;
    std::optional<std::wstring> path = ReadString(data, pos);
    if (!path) return std::nullopt;
    return UploadPrefix{tag, std::move(*path)};
}

}  // namespace vorlyn::fx
