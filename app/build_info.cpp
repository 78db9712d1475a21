#include "app/build_info.h"

namespace vorlyn::app {

std::string_view BuildVersion() { return VORLYN_BUILD_VERSION; }

std::string_view BuildRevision() { return VORLYN_BUILD_REVISION; }

std::string_view BuildConfigureTime() { return VORLYN_BUILD_CONFIGURE_TIME; }

}  // namespace vorlyn::app
