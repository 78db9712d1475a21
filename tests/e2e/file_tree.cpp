/*
 * Builds a reproducible folder tree on disk, reads any tree back into a sorted map, and reports
 * how two such maps differ. Contents and modification times derive from fixed seeds and a running
 * file index, so the same shape gives the same file bytes and times on each run. A test makes the
 * source, lets the transfer copy it, then reads both sides and compares them; an empty result
 * string means they match. The walks report errors through an error code and end there with what
 * they have gathered.
 */
#include "tests/e2e/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/crypto/hash.h"

namespace vorlyn::test {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Lies well in the past, so a copy that got the time of writing instead of the source's time shows
// up as different.
constexpr std::int64_t kBaseSeconds = 1'600'000'000;

// Incompressible, reproducible bytes: xorshift64 seeded per file.
void Fill(std::vector<std::uint8_t>& buffer, std::uint64_t& state) {
    // Writes whole 8-byte words only, so up to seven bytes at the buffer's end stay untouched. The
    // caller's state moves on, which keeps successive chunks from repeating.
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(buffer.data() + i, &state, 8);
    }
}

void WriteFile(const fs::path& path, std::uint64_t size, std::uint64_t seed, int index) {
    std::ofstream out(path, std::ios::binary);
    // The 8 spare bytes make sure each byte written out was generated: for size 1 the buffer holds
    // 9 bytes, Fill sets the first 8 and one is written.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)) + 8);
    // Xorshift never leaves a state of zero; the added 1 keeps even seed 0 away from it.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t left = size; left > 0;) {
        Fill(buffer, state);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Closing flushes the last bytes; a write after the time is set would replace it. Index 2, for
    // example, gets base + 122 s and 530,864,200 ns.
    out.close();
    // Whole seconds plus a fraction in 100 ns steps, which the wire's file times carry exactly.
    const timespec times[2] = {{kBaseSeconds + index * 61, (index * 7'654'321L % 10'000'000L) * 100},
                               {kBaseSeconds + index * 61, (index * 7'654'321L % 10'000'000L) * 100}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Sha256Hex(const fs::path& path, std::vector<std::uint8_t>& buffer) {
    platform::Sha256Hasher hasher;
    std::ifstream in(path, std::ios::binary);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and ends the loop, so gcount, not the buffer size,
        // says how much to hash.
        hasher.Update(std::span(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    std::array<std::uint8_t, platform::kSha256Size> digest{};
    if (!hasher.Finish(digest)) return "unhashable";
    std::string hex;
    char pair[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string Describe(const TreeItem& item) {
    // Serves as both the equality test and the message text in CompareTrees, so a field added here
    // is also compared.
    return std::string(1, item.kind) + " size " + std::to_string(item.size) + " mtime " +
           std::to_string(item.mtimeNs) + " sha256 " + item.sha256;
}

}  // namespace

std::uint64_t MakeTree(const fs::path& root, const TreeShape& shape) {
    fs::create_directories(root);
    std::uint64_t total = 0;
    int index = 0;
    WriteFile(root / "big.bin", shape.bigFileBytes, 1, index++);
    total += shape.bigFileBytes;
    WriteFile(root / "empty.txt", 0, 2, index++);
    for (int i = 0; i < shape.smallFiles; ++i) {
        const fs::path folder = root / ("small-" + std::to_string(i % 8));
        fs::create_directories(folder);
        // Sizes run from 1 to 49,152 bytes: i = 0 gives 1, i = 7 gives 55,433 % 49,152 + 1 =
        // 6,282.
        const std::uint64_t size = 1 + (static_cast<std::uint64_t>(i) * 7919) % (48 * 1024);
        WriteFile(folder / ("file-" + std::to_string(i) + ".dat"), size, 100 + i, index++);
        total += size;
    }
    fs::path deep = root;
    // With depth 0 the path stays at the root, and bottom.txt lands there.
    for (int level = 1; level <= shape.depth; ++level) deep /= "level-" + std::to_string(level);
    fs::create_directories(deep);
    WriteFile(deep / "bottom.txt", 4096, 3, index++);
    total += 4096;
    // Its 1000 bytes are not added to the total, as a copy is expected to leave this file out.
    WriteFile(root / kBadName, 1000, 4, index++);
    if (shape.folderLoop) fs::create_directory_symlink(root, deep / kLoopName);
    return total;
}

std::map<std::string, TreeItem> ReadTree(const fs::path& root) {
    std::map<std::string, TreeItem> items;
    std::vector<std::uint8_t> buffer(kChunk);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        // lstat describes a link itself, and the iterator does not descend into linked folders by
        // default, so the loop back to the root cannot trap the walk.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        TreeItem item;
        if (S_ISREG(info.st_mode)) {
            item.size = static_cast<std::uint64_t>(info.st_size);
            item.mtimeNs = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
            item.sha256 = Sha256Hex(it->path(), buffer);
        } else {
            item.kind = S_ISDIR(info.st_mode) ? 'd' : S_ISLNK(info.st_mode) ? 'l' : 'o';
        }
        // Purely textual, so links are not resolved, and trees under different roots get the same
        // keys.
        items[it->path().lexically_relative(root).string()] = item;
    }
    return items;
}

std::string CompareTrees(const std::map<std::string, TreeItem>& source, const std::map<std::string, TreeItem>& copy) {
    std::string differences;
    for (const auto& [path, item] : source) {
        const std::string leaf = fs::path(path).filename().string();
        const bool leftOut = leaf == kBadName || leaf == kLoopName;
        const auto found = copy.find(path);
        if (found == copy.end()) {
            if (!leftOut) differences += "missing " + path + "\n";
        } else if (leftOut) {
            // Being present is the failure here, whatever the content.
            differences += "copied although it should be left out: " + path + "\n";
        } else if (item.kind == 'd' ? found->second.kind != 'd'
                                    : Describe(found->second) != Describe(item)) {
            differences += "differs " + path + ": " + Describe(found->second) + " instead of " + Describe(item) + "\n";
        }
    }
    for (const auto& [path, item] : copy) {
        if (!source.contains(path)) differences += "extra " + path + "\n";
    }
    return differences;
}

std::string PartFilesBelow(const fs::path& root) {
    std::string found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().ends_with(".vorlyn-part")) found += it->path().string() + "\n";
    }
    return found;
}

}  // namespace vorlyn::test
