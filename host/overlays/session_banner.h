#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::sessionbanner {

// Windows of the session banner to leave out of capture: none, the banner stays visible to viewers.
std::vector<std::uint32_t> WindowIds();

// A viewer's recording of its session started (true) or stopped; the banner shows it. `viewerId` is the
// connection's socket.
void SetRecording(std::uint64_t viewerId, bool recording);
bool IsRecording(std::uint64_t viewerId);

// One viewer the banner shows.
struct BannerViewer {
    int socket = -1;
    std::string name;
    bool viewOnly = false;
};

// A viewer connection started or ended; the banner lists the viewers connected. Safe from any thread.
void ViewerConnected(int socket, const std::string& name, bool viewOnly);
void ViewerDisconnected(int socket);
// The viewers the banner lists, oldest first.
std::vector<BannerViewer> ConnectedViewers();

}  // namespace vorlyn::sessionbanner
