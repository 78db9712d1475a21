#pragma once

// Folder trees for the file-transfer end-to-end tests: one made with deterministic contents and modification
// times, and what a tree holds, item by item, to compare a copy with its source.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vorlyn::test {

struct TreeShape {
    std::uint64_t bigFileBytes = 0;
    int smallFiles = 0;           // spread over a few folders, from 1 byte to 48 KiB
    int depth = 0;                // a chain of folders this deep with a file at its end
    bool folderLoop = false;      // a link to a folder above it, which a copy leaves out
};

// The names inside every made tree that a copy leaves out: one that is not valid UTF-8, and the loop.
inline constexpr const char* kBadName = "bad-\xff\xfe-name.bin";
inline constexpr const char* kLoopName = "back-up";

// Makes `root` (which must not exist) with: a big file, the small files, an empty file, the deep chain, a file
// named kBadName, and with `folderLoop` the link kLoopName in the deepest folder pointing at `root`. Every file
// gets its own modification time with a fraction of a second. The total of the file sizes.
std::uint64_t MakeTree(const std::filesystem::path& root, const TreeShape& shape);

struct TreeItem {
    char kind = 'f';  // 'f' file, 'd' folder, 'l' link, 'o' other
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // files only
    std::string sha256;        // files only, hex
};

// Every item below `root` by its path relative to it, links not followed.
std::map<std::string, TreeItem> ReadTree(const std::filesystem::path& root);

// What differs between `copy` and `source`, one line per item; empty when they match. Items of the source named
// kBadName or kLoopName are expected to be missing from the copy.
std::string CompareTrees(const std::map<std::string, TreeItem>& source, const std::map<std::string, TreeItem>& copy);

// Paths below `root` whose names end in ".vorlyn-part".
std::string PartFilesBelow(const std::filesystem::path& root);

}  // namespace vorlyn::test
