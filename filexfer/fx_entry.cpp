/*
 * Packs listing entries into a growing byte buffer and reads such a buffer back. PackEntry appends
 * after whatever the buffer holds, so repeated calls build a page; UnpackEntries walks the page
 * with one position shared by the fixed fields and the two strings. Both must keep the same field
 * order, as nothing in the bytes names a field.
 */
#include "filexfer/fx_entry.h"

#include "filexfer/fx_wire_strings.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::fx {

namespace {

// kind, flags, size, mtime and freeBytes: 26 bytes ahead of the strings.
constexpr std::size_t kFixedBytes = 1 + 1 + 8 + 8 + 8;

}  // namespace

bool PackEntry(std::vector<std::uint8_t>& out, const FxEntry& entry) {
    const std::size_t start = out.size();
    ByteWriter(out)
        .U8(static_cast<std::uint8_t>(entry.kind))
        .U8(entry.flags)
        .U64(entry.size)
        .U64(entry.mtime)
        .U64(entry.freeBytes);
    if (!PackPath(out, entry.name)) {
        // Drops what this call appended, so entries packed earlier stay whole.
        out.resize(start);
        return false;
    }
    PackString(out, entry.label);
    return true;
}

std::optional<std::vector<FxEntry>> UnpackEntries(std::span<const std::uint8_t> data) {
    std::vector<FxEntry> entries;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // The subspan below needs all 26 bytes; a tail of 25 fails the whole list.
        if (data.size() - pos < kFixedBytes) return std::nullopt;
        ByteReader in(data.subspan(pos, kFixedBytes));
        const std::uint8_t kind = in.U8();
        if (kind > static_cast<std::uint8_t>(EntryKind::kDrive)) return std::nullopt;
        FxEntry entry;
        entry.kind = static_cast<EntryKind>(kind);
        entry.flags = in.U8();
        entry.size = in.U64();
        entry.mtime = in.U64();
        entry.freeBytes = in.U64();
        pos += kFixedBytes;
        std::optional<std::wstring> name = ReadString(data, pos);
        if (!name || name->empty()) return std::nullopt;
        std::optional<std::wstring> label = ReadString(data, pos);
        if (!label) return std::nullopt;
        entry.name = std::move(*name);
        entry.label = std::move(*label);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vorlyn::fx
