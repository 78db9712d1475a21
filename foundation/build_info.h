#pragma once

// What this build is: the product's version and build number, and where and when it was built.

#include <cstdint>
#include <string_view>

namespace vorlyn {

inline constexpr std::uint32_t kBuildNumber = 558;

// The project's version, "2.50.58".
extern const std::string_view kVersionUtf8;
// The source revision (a short git hash), or "unknown" outside a git checkout.
extern const std::string_view kSourceRevision;
// When the build was configured, ISO 8601 in UTC.
extern const std::string_view kBuildTime;

}  // namespace vorlyn
