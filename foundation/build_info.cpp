#include "foundation/build_info.h"

namespace vorlyn {

const std::string_view kVersionUtf8 = VORLYN_VERSION;
const std::string_view kSourceRevision = VORLYN_GIT_REVISION;
const std::string_view kBuildTime = VORLYN_CONFIGURE_TIME;

}  // namespace vorlyn
