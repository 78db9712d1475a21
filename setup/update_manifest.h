#pragma once

// The manifest at the top of an update package, beside the "Vorlyn-Remote" tree it describes:
//
//   identifier=com.vorlyn.remote
//   build=559
//   architecture=x86_64
//
// key=value lines as the deployment files, each key exactly once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorlyn::updates {

inline constexpr std::size_t kMaxManifestBytes = 1024;

struct PackageManifest {
    std::string identifier;
    std::uint32_t build = 0;
    std::string architecture;
};

// The manifest, or which line is wrong and how.
std::expected<PackageManifest, std::string> ParsePackageManifest(std::string_view text);

// The machine name of the architecture this executable was built for ("x86_64", "aarch64", ...).
std::string_view RunningArchitecture();

}  // namespace vorlyn::updates
