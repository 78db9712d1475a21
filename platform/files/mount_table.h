#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform::files {

// One line of /proc/<pid>/mountinfo, its fields decoded (octal escapes such as \040 undone).
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;         // the folder of the file system that is mounted
    std::string mount_point;  // where it is mounted
    std::string fs_type;
    std::string source;       // e.g. /dev/sdb1, or a free text such as "tmpfs"
};

// Longest table read and most lines kept; a field longer than a path can be makes its line odd.
inline constexpr std::size_t kMaxMountInfoBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxMountEntries = 8192;
inline constexpr std::size_t kMaxMountFieldBytes = 4096;

// The well-formed lines of a mount table, in its order. Odd lines (too few fields, no "-" separator,
// a bad device number, a mount point or root that is not absolute, an oversized field) are skipped;
// text past kMaxMountInfoBytes and lines past kMaxMountEntries are ignored.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A field with every backslash and three octal digits (at most \377) turned into that byte; any
// other backslash stays as it is.
std::string DecodeMountField(std::string_view field);

// The mount table of this process (or the file given), at most kMaxMountInfoBytes; nullopt when it
// cannot be read.
std::optional<std::string> ReadMountInfo(const std::filesystem::path& path = "/proc/self/mountinfo");

}  // namespace vorlyn::platform::files
