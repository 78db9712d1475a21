#pragma once

// One file, folder or drive as listings and stat replies carry it. Entries travel back to back without a count:
//
//   u8 kind, u8 flags, u64 size, u64 mtime, u64 freeBytes, wire string name, wire string label

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlyn::fx {

enum class EntryKind : std::uint8_t { kFile = 0, kFolder = 1, kDrive = 2 };

inline constexpr std::uint8_t kEntryHidden = 1u << 0;
inline constexpr std::uint8_t kEntryReadOnly = 1u << 2;

struct FxEntry {
    EntryKind kind = EntryKind::kFile;
    std::uint8_t flags = 0;
    std::uint64_t size = 0;       // 0 for folders; a drive's capacity
    std::uint64_t mtime = 0;      // FILETIME, 0 when unknown
    std::uint64_t freeBytes = 0;  // a drive's available capacity
    std::wstring name;            // a leaf name; a full wire path in a roots listing; never empty
    std::wstring label;           // a drive's volume name, a known folder's name; else empty

    bool operator==(const FxEntry&) const = default;
};

// False, with nothing written, when the name is too long to travel; a long label is cut.
[[nodiscard]] bool PackEntry(std::vector<std::uint8_t>& out, const FxEntry& entry);
// Entries until the data ends (none is a valid empty list); no value when any entry is cut short, has an unknown
// kind or an empty name.
std::optional<std::vector<FxEntry>> UnpackEntries(std::span<const std::uint8_t> data);

}  // namespace vorlyn::fx
