#pragma once

// The manifest shipped beside the installer's package: what the package is and what it installs, signed by the
// publisher. A text of fixed lines, each "key value" with one blank, LF-terminated, in this order:
//   vorlyn-installer-manifest 1
//   package <Debian package name>
//   version <Debian version>
//   architecture <Debian architecture>
//   size <bytes of the .deb, decimal>
//   sha256 <64 lower-case hex digits of the .deb>
//   file <64 lower-case hex digits> <absolute path>     (1 to kMaxManifestFiles lines)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::installer {

inline constexpr std::size_t kMaxManifestBytes = 8192;
inline constexpr std::size_t kMaxManifestFiles = 32;
inline constexpr std::size_t kMaxInstalledPathBytes = 255;
inline constexpr std::uint64_t kMaxPackageBytes = 1ULL << 30;

struct InstalledFile {
    std::string sha256;  // 64 lower-case hex digits
    std::string path;    // absolute, normalised
};

struct Manifest {
    std::string package;
    std::string version;
    std::string architecture;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    std::vector<InstalledFile> files;
};

// Reads a manifest exactly as written above; anything else (a missing, extra or reordered line, a CR, a value
// out of its alphabet or bounds, a path given twice) is refused with the line it failed on.
std::expected<Manifest, common::Error> ParseManifest(std::string_view text);

// The manifest's text for `manifest`, which ParseManifest reads back unchanged.
std::string WriteManifest(const Manifest& manifest);

// 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

}  // namespace vorlyn::installer
