#pragma once

#include <cstdint>
#include <vector>

namespace vorlyn::sessionbanner {

// Windows of the session banner to leave out of capture: none, the banner stays visible to viewers.
std::vector<std::uint32_t> WindowIds();

}  // namespace vorlyn::sessionbanner
