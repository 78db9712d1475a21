#pragma once

// Writes gzip-compressed tar packages for tests, including entries a safe unpacker must refuse.

#include <filesystem>
#include <string>
#include <vector>

namespace vorlyn::test {

struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string data;    // a file's bytes
    unsigned mode = 0644;
    std::string target;  // a link's target

    static TarEntry File(std::string path, std::string data, unsigned mode = 0644) {
        return {std::move(path), Kind::File, std::move(data), mode, {}};
    }
    static TarEntry Folder(std::string path) { return {std::move(path), Kind::Folder, {}, 0755, {}}; }
    static TarEntry Link(Kind kind, std::string path, std::string target) {
        return {std::move(path), kind, {}, 0777, std::move(target)};
    }
};

// True when the package was written.
bool WriteGzipTar(const std::filesystem::path& package, const std::vector<TarEntry>& entries);

}  // namespace vorlyn::test
