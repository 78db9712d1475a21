#pragma once

#include <cstdint>
#include <vector>

namespace vorlyn::sessionbanner {

// Windows of the session banner to leave out of capture: none, the banner stays visible to viewers.
std::vector<std::uint32_t> WindowIds();

// A viewer's recording of its session started (true) or stopped; the banner shows it. `viewerId` is the
// connection's socket.
void SetRecording(std::uint64_t viewerId, bool recording);
bool IsRecording(std::uint64_t viewerId);

}  // namespace vorlyn::sessionbanner
