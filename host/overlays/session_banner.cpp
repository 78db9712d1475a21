#include "host/overlays/session_banner.h"

namespace vorlyn::sessionbanner {

std::vector<std::uint32_t> WindowIds() { return {}; }

}  // namespace vorlyn::sessionbanner
