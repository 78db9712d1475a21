/*
 * Returns the version, revision and configure time from APP_BUILD_ values fixed at build time.
 */
#include "app/build_info.h"

namespace vorlyn::app {

std::string_view BuildVersion() { return APP_BUILD_VERSION; }

std::string_view BuildRevision() { return APP_BUILD_REVISION; }

std::string_view BuildConfigureTime() { return APP_BUILD_CONFIGURE_TIME; }

}  // namespace vorlyn::app
