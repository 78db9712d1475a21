// libFuzzer target: the installer's reading of its manifest. A manifest the reader accepts keeps every rule of
// the format and is written back to exactly the bytes read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/manifest.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > vorlyn::installer::kMaxManifestBytes + 1) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = vorlyn::installer::ParseManifest(text);
    if (!manifest) {
        Require(!manifest.error().message.empty());
        return 0;
    }
    Require(vorlyn::installer::IsSha256Hex(manifest->sha256));
    Require(manifest->size >= 1 && manifest->size <= vorlyn::installer::kMaxPackageBytes);
    Require(!manifest->files.empty() && manifest->files.size() <= vorlyn::installer::kMaxManifestFiles);
    for (const auto& file : manifest->files) {
        Require(vorlyn::installer::IsSha256Hex(file.sha256));
        Require(file.path.front() == '/' && file.path.find("/../") == std::string::npos);
    }
    Require(vorlyn::installer::WriteManifest(*manifest) == text);
    return 0;
}
