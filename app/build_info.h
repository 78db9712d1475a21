#pragma once

#include <cstdint>
#include <string_view>

namespace vorlyn::app {

// The build number peers and the single-instance election compare.
inline constexpr std::uint32_t kBuildNumber = 558;

// The project's version, the git revision it was built from ("unknown" outside a checkout) and when
// the build was configured (UTC), as CMake recorded them.
std::string_view BuildVersion();
std::string_view BuildRevision();
std::string_view BuildConfigureTime();

}  // namespace vorlyn::app
