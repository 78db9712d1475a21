#include "foundation/build_info.h"

// The build defines these for this file; tools that compile it on its own (the static analysis) see placeholders.
#ifndef VORLYN_VERSION
#define VORLYN_VERSION "unknown"
#define VORLYN_GIT_REVISION "unknown"
#define VORLYN_CONFIGURE_TIME "unknown"
#endif

namespace vorlyn {

const std::string_view kVersionUtf8 = VORLYN_VERSION;
const std::string_view kSourceRevision = VORLYN_GIT_REVISION;
const std::string_view kBuildTime = VORLYN_CONFIGURE_TIME;

}  // namespace vorlyn
